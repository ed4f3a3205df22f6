// Paints the main window's pictures at build time: the graphic buttons' state images, the two
// pictures of the settings panel, the default site icon, the favorites page's delete image
// and the program's own icon at the menu's sizes.  Usage: marlinview_paint_images OUTPUT_FOLDER
//
// Only shapes are drawn (no text), so the tool needs no fonts and no display.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>
#include <cstdio>
#include <functional>

namespace {

const QColor kInk(0x2f, 0x6f, 0xb5);
const QColor kInkHot(0x1d, 0x4f, 0x8a);
const QColor kHotBack(0xd8, 0xe6, 0xf6);

QImage Canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  return image;
}

void Antialias(QPainter& p) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
}

QPen Stroke(const QColor& c, double width) {
  return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// ---- Button glyphs, drawn with the painter's pen and brush colour ----

void Home(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 2));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(QPolygonF({QPointF(3.5, 12), QPointF(12, 4), QPointF(20.5, 12)}));
  p.drawPolyline(QPolygonF({QPointF(6, 10.5), QPointF(6, 20), QPointF(18, 20), QPointF(18, 10.5)}));
  p.setBrush(c);
  p.setPen(Qt::NoPen);
  p.drawRect(QRectF(10.5, 14, 3, 6));
}

void Arrow(QPainter& p, const QColor& c, bool left) {
  p.setPen(Stroke(c, 2.4));
  p.setBrush(Qt::NoBrush);
  const double tip = left ? 5 : 19, tail = left ? 19 : 5, wing = left ? 11 : 13;
  p.drawLine(QPointF(tail, 12), QPointF(tip, 12));
  p.drawPolyline(QPolygonF({QPointF(wing, 6), QPointF(tip, 12), QPointF(wing, 18)}));
}

void Refresh(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 2.2));
  p.setBrush(Qt::NoBrush);
  const QRectF ring(5, 5, 14, 14);
  p.drawArc(ring, 60 * 16, 290 * 16);
  // Arrowhead at the arc's start (60 degrees), pointing along the turn.
  const double a = qDegreesToRadians(60.0);
  const QPointF end(12 + 7 * qCos(a), 12 - 7 * qSin(a));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(QPolygonF({end + QPointF(-5, -2.5), end + QPointF(2.5, -3), end + QPointF(0, 4)}));
}

void Go(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 2));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(3, 3, 18, 18));
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawPolygon(QPolygonF({QPointF(10, 7.5), QPointF(16.5, 12), QPointF(10, 16.5)}));
}

QPolygonF Star(QPointF centre, double outer, double inner) {
  QPolygonF star;
  for (int i = 0; i < 10; ++i) {
    const double r = (i % 2) ? inner : outer;
    const double a = qDegreesToRadians(-90.0 + 36.0 * i);
    star << centre + QPointF(r * qCos(a), r * qSin(a));
  }
  return star;
}

void Favorite(QPainter& p, const QColor& c) {
  p.setPen(Stroke(c, 1.6));
  p.setBrush(QColor(0xf3, 0xb6, 0x13));
  p.drawPolygon(Star(QPointF(12, 12.8), 9.5, 4));
}

// The two state images of a graphic button: [0] normal, [1] pointer over it or pressed.
QImage ButtonImage(const std::function<void(QPainter&, const QColor&)>& glyph, bool hot) {
  QImage image = Canvas(24, 24);
  QPainter p(&image);
  Antialias(p);
  if (hot) {
    p.setPen(QPen(kInk.lighter(150), 1));
    p.setBrush(kHotBack);
    p.drawRoundedRect(QRectF(0.5, 0.5, 23, 23), 4, 4);
  }
  glyph(p, hot ? kInkHot : kInk);
  return image;
}

// ---- Pictures ----

// A square picture `size` pixels wide: a card with rounded corners `inset` from its edges,
// framed 3 pixels wide, its face running from `top` at (0, 0) to `bottom` at `faceEnd`; then
// `drawOn` paints what lies on the card.
QImage Card(int size, QPointF faceEnd, const QColor& top, const QColor& bottom, const QColor& frame,
            double inset, double radius, const std::function<void(QPainter&)>& drawOn) {
  QImage image = Canvas(size, size);
  QPainter p(&image);
  Antialias(p);
  QLinearGradient face(QPointF(0, 0), faceEnd);
  face.setColorAt(0, top);
  face.setColorAt(1, bottom);
  p.setPen(QPen(frame, 3));
  p.setBrush(face);
  p.drawRoundedRect(QRectF(inset, inset, size - 2 * inset, size - 2 * inset), radius, radius);
  drawOn(p);
  return image;
}

// The settings panel's left picture (287 x 287): a heart on a warm card.
void Heart(QPainter& p) {
  QPainterPath heart;
  heart.moveTo(143.5, 222);
  heart.cubicTo(40, 150, 55, 62, 110, 68);
  heart.cubicTo(130, 70, 140, 86, 143.5, 98);
  heart.cubicTo(147, 86, 157, 70, 177, 68);
  heart.cubicTo(232, 62, 247, 150, 143.5, 222);
  p.setPen(QPen(QColor(0xc8, 0x2c, 0x4a), 4));
  p.setBrush(QColor(0xf2, 0x4e, 0x6a));
  p.drawPath(heart);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 255, 255, 150));
  p.drawEllipse(QRectF(96, 92, 26, 18));
}

QImage HeartCard() {
  return Card(287, QPointF(287, 287), QColor(0xff, 0xf1, 0xe6), QColor(0xff, 0xd9, 0xc7),
              QColor(0xf0, 0xa0, 0x80), 4, 24, Heart);
}

// The settings panel's right picture (218 x 218): a steaming cup on a cool card.
void SteamingCup(QPainter& p) {
  const QColor brown(0x8a, 0x5a, 0x3c);
  p.setPen(QPen(brown, 4));
  p.setBrush(QColor(0xff, 0xff, 0xff));
  QPainterPath cup;
  cup.moveTo(52, 92);
  cup.lineTo(146, 92);
  cup.cubicTo(146, 150, 124, 172, 99, 172);
  cup.cubicTo(74, 172, 52, 150, 52, 92);
  p.drawPath(cup);
  p.setBrush(Qt::NoBrush);
  p.drawArc(QRectF(134, 104, 34, 34), -100 * 16, 200 * 16);
  p.drawLine(QPointF(40, 182), QPointF(158, 182));
  p.setPen(QPen(QColor(0xb0, 0xb8, 0xc4), 4, Qt::SolidLine, Qt::RoundCap));
  for (int i = 0; i < 3; ++i) {
    QPainterPath steam;
    const double x = 76 + 23 * i;
    steam.moveTo(x, 80);
    steam.cubicTo(x - 10, 66, x + 10, 56, x, 40);
    p.drawPath(steam);
  }
}

QImage CupCard() {
  return Card(218, QPointF(0, 218), QColor(0xe8, 0xf4, 0xff), QColor(0xc9, 0xe2, 0xfa),
              QColor(0x7f, 0xae, 0xdc), 3, 20, SteamingCup);
}

// The default site icon: a globe, drawn for one size.
QImage Globe(int size) {
  QImage image = Canvas(size, size);
  QPainter p(&image);
  Antialias(p);
  p.scale(size / 64.0, size / 64.0);
  QRadialGradient sea(QPointF(24, 22), 40);
  sea.setColorAt(0, QColor(0x6c, 0xb8, 0xf0));
  sea.setColorAt(1, QColor(0x1f, 0x6f, 0xc0));
  p.setPen(QPen(QColor(0x17, 0x55, 0x96), 2.5));
  p.setBrush(sea);
  p.drawEllipse(QRectF(4, 4, 56, 56));
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(255, 255, 255, 200), 2.2));
  p.drawEllipse(QRectF(20, 4, 24, 56));
  p.drawLine(QPointF(32, 4), QPointF(32, 60));
  p.drawLine(QPointF(4, 32), QPointF(60, 32));
  p.drawArc(QRectF(9, -8, 46, 30), 200 * 16, 140 * 16);
  p.drawArc(QRectF(9, 42, 46, 30), 20 * 16, 140 * 16);
  return image;
}

// The favorites page's delete image (200 x 200): a white cross on a red disc.
QImage DeleteImage() {
  QImage image = Canvas(200, 200);
  QPainter p(&image);
  Antialias(p);
  p.setPen(QPen(QColor(0xb0, 0x1c, 0x2e), 8));
  p.setBrush(QColor(0xe5, 0x39, 0x4a));
  p.drawEllipse(QRectF(8, 8, 184, 184));
  p.setPen(QPen(Qt::white, 26, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(64, 64), QPointF(136, 136));
  p.drawLine(QPointF(136, 64), QPointF(64, 136));
  return image;
}

// The program's own icon (menu entry, window): a leaping marlin, its bill raised, on a blue
// rounded square; drawn on a 64-unit grid for one size.
QImage AppIcon(int size) {
  QImage image = Canvas(size, size);
  QPainter p(&image);
  Antialias(p);
  p.scale(size / 64.0, size / 64.0);
  QLinearGradient sea(QPointF(0, 2), QPointF(0, 62));
  sea.setColorAt(0, QColor(0x4a, 0x9c, 0xe6));
  sea.setColorAt(1, QColor(0x1d, 0x4f, 0x8a));
  p.setPen(Qt::NoPen);
  p.setBrush(sea);
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 13, 13);
  p.translate(32, 34);
  p.rotate(-28);
  p.setBrush(Qt::white);
  QPainterPath body;  // the body from the tail's root to the head
  body.moveTo(-17, 0);
  body.cubicTo(-8, -9, 8, -9, 15, -1.5);
  body.lineTo(15, 1.5);
  body.cubicTo(8, 8, -8, 7, -17, 0);
  p.drawPath(body);
  p.drawPolygon(
      QPolygonF({QPointF(-15, 0), QPointF(-25, -10), QPointF(-21, 0), QPointF(-25, 10)}));  // tail
  p.drawPolygon(QPolygonF({QPointF(-8, -5), QPointF(-2, -16), QPointF(6, -5)}));            // sail
  p.setPen(Stroke(Qt::white, 2.2));
  p.drawLine(QPointF(14, 0), QPointF(29, 0));  // bill
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1d, 0x4f, 0x8a));
  p.drawEllipse(QPointF(9, -1.5), 1.6, 1.6);  // eye
  return image;
}

// ---- Files ----

QByteArray Png(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

void PutLe16(QByteArray& out, unsigned v) {
  out.append(char(v & 0xff));
  out.append(char((v >> 8) & 0xff));
}
void PutLe32(QByteArray& out, quint32 v) {
  PutLe16(out, v & 0xffff);
  PutLe16(out, v >> 16);
}

// One icon image as a 32-bit DIB: the header (height doubled for the mask), the BGRA rows
// bottom-up, then the AND mask (1 = transparent), rows padded to 32 bits.
QByteArray Dib(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32);
  const int w = image.width(), h = image.height();
  const int maskStride = ((w + 31) / 32) * 4;
  QByteArray out;
  PutLe32(out, 40);
  PutLe32(out, w);
  PutLe32(out, 2 * h);
  PutLe16(out, 1);
  PutLe16(out, 32);
  PutLe32(out, 0);
  PutLe32(out, w * h * 4 + maskStride * h);
  for (int i = 0; i < 4; ++i) PutLe32(out, 0);
  for (int y = h - 1; y >= 0; --y) {
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x) {
      out.append(char(qBlue(row[x])));
      out.append(char(qGreen(row[x])));
      out.append(char(qRed(row[x])));
      out.append(char(qAlpha(row[x])));
    }
  }
  for (int y = h - 1; y >= 0; --y) {
    QByteArray mask(maskStride, '\0');
    const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < w; ++x)
      if (qAlpha(row[x]) == 0) mask[x / 8] = char(mask[x / 8] | (0x80 >> (x % 8)));
    out.append(mask);
  }
  return out;
}

// An ICO file of 32-bit images; the 256-pixel image is stored as PNG, the others as DIBs.
QByteArray Ico(const QList<QImage>& images) {
  QList<QByteArray> data;
  for (const QImage& image : images) data << (image.width() >= 256 ? Png(image) : Dib(image));
  QByteArray out;
  PutLe16(out, 0);
  PutLe16(out, 1);
  PutLe16(out, images.size());
  quint32 offset = 6 + 16 * images.size();
  for (int i = 0; i < images.size(); ++i) {
    out.append(char(images[i].width() >= 256 ? 0 : images[i].width()));
    out.append(char(images[i].height() >= 256 ? 0 : images[i].height()));
    out.append('\0');  // no palette
    out.append('\0');
    PutLe16(out, 1);   // planes
    PutLe16(out, 32);  // bits per pixel
    PutLe32(out, data[i].size());
    PutLe32(out, offset);
    offset += data[i].size();
  }
  for (const QByteArray& d : data) out.append(d);
  return out;
}

bool Write(const QDir& dir, const QString& name, const QByteArray& bytes) {
  QFile file(dir.filePath(name));
  if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "paint_images: cannot write %s\n", qPrintable(file.fileName()));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  QDir dir(QString::fromLocal8Bit(argv[1]));
  if (!dir.mkpath(".")) return 1;

  const struct {
    const char* name;
    std::function<void(QPainter&, const QColor&)> glyph;
  } buttons[] = {
      {"home", Home},
      {"back", [](QPainter& p, const QColor& c) { Arrow(p, c, true); }},
      {"forward", [](QPainter& p, const QColor& c) { Arrow(p, c, false); }},
      {"refresh", Refresh},
      {"go", Go},
      {"favorite", Favorite},
  };
  bool ok = true;
  for (const auto& b : buttons) {
    for (int state = 0; state < 2; ++state) {
      ok = Write(dir, QString("%1_%2.png").arg(b.name).arg(state),
                 Png(ButtonImage(b.glyph, state == 1))) &&
           ok;
    }
  }
  ok = Write(dir, "tip_left.png", Png(HeartCard())) && ok;
  ok = Write(dir, "tip_right.png", Png(CupCard())) && ok;
  ok = Write(dir, "favicon.ico", Ico({Globe(16), Globe(32), Globe(64), Globe(256)})) && ok;
  ok = Write(dir, "gb.png", Png(DeleteImage())) && ok;
  for (int size : {16, 32, 48, 64, 128, 256}) {
    ok = Write(dir, QString("marlinview_%1.png").arg(size), Png(AppIcon(size))) && ok;
  }
  return ok ? 0 : 1;
}
