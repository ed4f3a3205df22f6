/*
 * Widget classes for the layout table's control kinds, each drawn with QPainter. GraphicButton
 * switches between two images on hover or press. ColumnLabel stacks its text one character per
 * line. PressableLabel and TransLabel report left presses. PictureBox shows one image, scaled down
 * to fit. ShapeBox is a framed native panel, and StatusBar carries a single part.
 */
#include "app/window/controls.h"

#include <QApplication>
#include <QEnterEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>

#include "app/window/picture.h"

namespace mv {

// ---- GraphicButton ----

GraphicButton::GraphicButton(const QImage& normal, const QImage& hot, QWidget* parent)
    : QAbstractButton(parent), normal_(normal), hot_(hot) {
  setAttribute(Qt::WA_Hover);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
}

void GraphicButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRect target = rect();
  if (!isEnabled()) {
    QStyleOption option;
    option.initFrom(this);
    // A disabled button shows the style's greyed form of the normal image, whatever the hover
    // state.
    const QPixmap grey =
        style()->generatedIconPixmap(QIcon::Disabled, QPixmap::fromImage(normal_), &option);
    p.drawPixmap(target, grey);
    return;
  }
  const bool hot = isDown() || hover_;
  p.drawImage(target, hot ? hot_ : normal_);
}

void GraphicButton::enterEvent(QEnterEvent* event) {
  hover_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void GraphicButton::leaveEvent(QEvent* event) {
  hover_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

// ---- Labels ----

ColumnLabel::ColumnLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setTextFormat(Qt::PlainText);
}

std::vector<ColumnLabel::Cell> ColumnLabel::LayOut() const {
  const QFontMetricsF fm(font());
  std::vector<Cell> cells;
  double units = 0;
  for (char32_t c : text().toUcs4()) {
    const QString character = QString::fromUcs4(&c, 1);
    cells.push_back({character, 0});
    // Blank characters take half a line and the others a whole one, and units counts lines on that
    // scale. For example, 13 characters and 2 blanks make 14 units.
    units += character.trimmed().isEmpty() ? 0.5 : 1.0;
  }
  if (cells.empty()) return cells;
  // A line's step: the font's line spacing, or less when that would run out of the label,
  // but at least the height of the characters' ink.
  double inkHeight = 0;
  for (const Cell& cell : cells)
    inkHeight = std::max(inkHeight, fm.tightBoundingRect(cell.character).height());
  // With 14 units in a 220-pixel label the step is at most about 15.7. It never falls below the
  // tallest ink, so characters may run past the bottom rather than overlap.
  const double step = std::max(std::min(fm.lineSpacing(), height() / units), inkHeight);
  // Each character's cell is one step high; the font's ascent and descent sit centred in it.
  const double toBaseline = (step - (fm.ascent() + fm.descent())) / 2 + fm.ascent();
  double top = 0;
  for (Cell& cell : cells) {
    const bool blank = cell.character.trimmed().isEmpty();
    cell.baseline = top + toBaseline;
    top += blank ? step / 2 : step;
  }
  return cells;
}

QList<QRect> ColumnLabel::CharacterRects() const {
  const QFontMetricsF fm(font());
  QList<QRect> rects;
  // This uses the same layout and centring as paintEvent, so the rects are where the ink is drawn.
  // Blanks have no ink and get no rect.
  for (const Cell& cell : LayOut()) {
    if (cell.character.trimmed().isEmpty()) continue;
    const double left = (width() - fm.horizontalAdvance(cell.character)) / 2;
    rects.append(
        fm.tightBoundingRect(cell.character).translated(left, cell.baseline).toAlignedRect());
  }
  return rects;
}

void ColumnLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  const QFontMetricsF fm(font());
  for (const Cell& cell : LayOut()) {
    // Blanks are not drawn, because LayOut has already given them their half step.
    if (cell.character.trimmed().isEmpty()) continue;
    const double left = (width() - fm.horizontalAdvance(cell.character)) / 2;
    p.drawText(QPointF(left, cell.baseline), cell.character);
  }
}

PressableLabel::PressableLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void PressableLabel::mousePressEvent(QMouseEvent* event) {
  // The press is still passed on to QLabel after the signal.
  if (event->button() == Qt::LeftButton) emit leftPressed();
  QLabel::mousePressEvent(event);
}

TransLabel::TransLabel(const QString& text, QWidget* parent) : PressableLabel(text, parent) {
  // A child label draws nothing behind its text, so whatever lies below shows through.
  setAutoFillBackground(false);
  setCursor(Qt::PointingHandCursor);
}

// ---- PictureBox ----

PictureBox::PictureBox(QWidget* parent) : QWidget(parent) {}

void PictureBox::SetPictureBytes(const Bytes& bytes) { SetPicture(DecodePicture(bytes)); }

void PictureBox::SetPicture(const QImage& image) {
  image_ = image;
  update();
}

void PictureBox::ClearPicture() { SetPicture(QImage()); }

void PictureBox::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  QSize size = image_.size();
  if (size.width() > width() || size.height() > height())
    size.scale(this->size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  p.drawImage(target, image_);
}

// ---- ShapeBox ----

ShapeBox::ShapeBox(QWidget* parent) : QFrame(parent) {
  setFrameShape(QFrame::Box);
  setAutoFillBackground(true);
  // The box gets its own native window. With WA_DontCreateNativeAncestors, its parents stay
  // non-native.
  setAttribute(Qt::WA_NativeWindow);
  // Its children draw into the box's own native window.
  setAttribute(Qt::WA_DontCreateNativeAncestors);
}

void ShapeBox::ShowOnTop() {
  show();
  // raise() after show() puts the box over all its siblings, the browser view included.
  raise();
}

// ---- StatusBar ----

StatusBar::StatusBar(QWidget* parent) : QStatusBar(parent), part0_(new QLabel(this)) {
  setSizeGripEnabled(false);
  part0_->setObjectName("part0");
  part0_->setFixedWidth(kPartWidth);
  part0_->setTextFormat(Qt::PlainText);
  addWidget(part0_);
}

void StatusBar::SetPartText(int part, const QString& text) {
  // Only part 0 exists: other indexes are ignored here and read back empty.
  if (part == 0) part0_->setText(text);
}

QString StatusBar::PartText(int part) const { return part == 0 ? part0_->text() : QString(); }

}  // namespace mv
