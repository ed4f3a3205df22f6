// The control kinds of the main window: graphic buttons, transparent labels that react to a
// left press, picture boxes, shape boxes and the one-part status bar.
#pragma once

#include <QAbstractButton>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QStatusBar>
#include <vector>

#include "base/text.h"

namespace mv {

// PicBtn: a button drawn by two state images (24 x 24): [0] normal, [1] pointer over it or
// pressed.  Disabled, it shows the normal image greyed.
class GraphicButton : public QAbstractButton {
  Q_OBJECT

 public:
  GraphicButton(const QImage& normal, const QImage& hot, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(24, 24); }
  const QImage& stateImage(int index) const { return index == 0 ? normal_ : hot_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QImage normal_, hot_;
  bool hover_ = false;
};

// A Label that also reports a left press (标签5 opens the announcement's link).
class PressableLabel : public QLabel {
  Q_OBJECT

 public:
  explicit PressableLabel(const QString& text, QWidget* parent = nullptr);

 signals:
  void leftPressed();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
};

// TransLabel: a pressable label without a background of its own, under a pointing hand.
class TransLabel : public PressableLabel {
  Q_OBJECT

 public:
  explicit TransLabel(const QString& text, QWidget* parent = nullptr);
};

// A Label whose text stands in one column, each character under the one before, centred
// across.  A blank leaves half a line free.  When the column at the font's line spacing is
// taller than the label, the lines move closer together (never closer than the characters'
// own height) so the whole text shows in the label.
class ColumnLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ColumnLabel(const QString& text, QWidget* parent = nullptr);
  // Where the ink of each character other than a blank lands, from the font's metrics, in
  // the label's coordinates, top to bottom.
  QList<QRect> CharacterRects() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  struct Cell {
    QString character;
    double baseline;  // y of the character's baseline
  };
  std::vector<Cell> LayOut() const;
};

// PicBox: shows one decoded picture, shrunk to fit when it is larger than the box (never
// enlarged), centred.  Undecodable bytes show nothing.
class PictureBox : public QWidget {
  Q_OBJECT

 public:
  explicit PictureBox(QWidget* parent = nullptr);
  void SetPictureBytes(const Bytes& bytes);
  void SetPicture(const QImage& image);
  void ClearPicture();
  const QImage& picture() const { return image_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
};

// ShapeBox: a framed panel that holds other controls.  It is a native window of its own, so
// that raised it shows above the browser view's page, which another process draws into a
// native window of the view.
class ShapeBox : public QFrame {
  Q_OBJECT

 public:
  explicit ShapeBox(QWidget* parent = nullptr);
  // Shows the box above its siblings, the browser view's page included.
  void ShowOnTop();
};

// StatusBar: one part, 300 pixels wide, docked by its owner at the window's bottom edge.
class StatusBar : public QStatusBar {
  Q_OBJECT

 public:
  static constexpr int kPartWidth = 300;
  explicit StatusBar(QWidget* parent = nullptr);
  void SetPartText(int part, const QString& text);
  QString PartText(int part) const;
  QLabel* part(int index) const { return index == 0 ? part0_ : nullptr; }

 private:
  QLabel* part0_;
};

}  // namespace mv
