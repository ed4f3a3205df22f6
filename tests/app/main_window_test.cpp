// The main window in this process (offscreen or on the test's X display): its controls as
// the layout gives them, the layout and settings-panel rules, the navigation bar's wiring,
// the browser-event handlers and the start-up sequence.
#include "app/window/main_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/shell/assistant_settings.h"
#include "app/shell/startup.h"
#include "app/shell_fakes.h"
#include "app/window/controls.h"
#include "app/window/picture.h"
#include "app/window/ui_thread.h"
#include "app/window/window_images.h"
#include "app/window_in_folder.h"
#include "base/codepage.h"
#include "base/view_protocol.h"
#include "browser/browser_view.h"
#include "chat/chat_assistant.h"
#include "support/case_name.h"
#include "support/recording_server.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace {

using mvtest::CallLog;
using Lines = std::vector<std::string>;

// Global gtest environment whose SetUp runs once, before the first test of the program, so that
// every window built below works under the installed picture limits.
class PictureLimits : public ::testing::Environment {
 public:
  void SetUp() override { mv::InstallPictureLimits(); }
};
// Registering at static-initialisation time is what makes the environment take effect; gtest owns
// the object from here on, and the variable exists only so that the call is made.
const auto* const kPictureLimits = ::testing::AddGlobalTestEnvironment(new PictureLimits);

// Object names and captions in this file are UTF-8 literals; every lookup and comparison against
// Qt goes through this conversion, so a literal passed without it would be read in another
// encoding and match nothing.
QString Q(const char* utf8) { return QString::fromUtf8(utf8); }

using mvtest::PumpUntil;

// Runs the Qt loop until every UI change posted so far has been applied.
void Settle(mv::MainWindow& w) {
  // The flag is set by a callback queued behind every UI change already posted, so once it flips
  // those changes have been applied; if it never flips, PumpUntil gives up and the ASSERT ends the
  // calling test.
  bool done = false;
  w.AfterPendingUiChanges([&] { done = true; });
  ASSERT_TRUE(PumpUntil([&] { return done; }));
}

// Sends only a press, with no release, straight to the widget at its centre; sendEvent is
// synchronous, so whatever acts on a press has acted by the time this returns, without running the
// event loop.
void LeftPress(QWidget* widget) {
  const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
}

// A right-button press two pixels in from the top-left corner, used to show that only the left
// button triggers anything.
void RightPress(QWidget* widget) {
  const QPointF at(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
}

using mvtest::TempDir;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string, so an empty
// result can mean either a missing or an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Each test gets a new window whose program folder is a fresh temporary directory, whose view
// commands go to view_ (and so show as lines in log_) and whose announcement fetch returns an
// empty Announcement without touching the network.
class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mv::MainWindowOptions options;
    options.programDir = dir_.path();
    options.viewCommands = &view_;
    options.fetchAnnouncement = [] { return mv::Announcement(); };
    // Everything the window touches on disk or in the browser view is set in options before
    // construction, so the window sees the temporary folder and view_ from its first moment.
    window_ = std::make_unique<mv::MainWindow>(options);
    window_->show();
    // show() only requests showing; the loop is pumped until the window is really visible, so
    // geometry and visibility checks see the final state.
    ASSERT_TRUE(PumpUntil([&] { return window_->isVisible(); }));
  }
  // The window goes first, while dir_, view_ and log_ are still whole, so nothing it does as it
  // ends touches a destroyed member.
  void TearDown() override { window_.reset(); }

  // Looks a descendant up by object name and type; when it is missing, records a non-fatal failure
  // naming it and returns null, so callers that need the widget follow with an ASSERT.
  template <class T = QWidget>
  T* Find(const char* name) {
    T* w = window_->findChild<T*>(Q(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // Resizes the client area and waits until the window has taken the size.
  void ResizeTo(int w, int h) {
    // The wait compares both dimensions with what was asked for, so a size the window refuses to
    // take makes PumpUntil time out and the assertion fail.
    window_->resize(w, h);
    ASSERT_TRUE(PumpUntil([&] { return window_->width() == w && window_->height() == h; }));
  }

  // Temporary folder used as the program directory; files the window writes there can be read back
  // by the tests.
  TempDir dir_;
  // Collects one text line per view command, in the order they were sent; tests compare it with
  // Lines.
  CallLog log_;
  // Declared after log_, which it needs at construction; view commands from the window arrive
  // here.
  mvtest::FakeView view_{log_};
  std::unique_ptr<mv::MainWindow> window_;
};

// ---- The controls ----

// Each control of the layout's table, named by its role.
struct ControlCase {
  // The row's role, used as the readable case name.
  const char* name;
  // Points into the static table kMainWindowControls, so it stays valid for the whole run.
  const mv::ControlRow* row;
};
MV_PRINT_CASE(ControlCase)

std::vector<ControlCase> ControlCases() {
  // One case per row of the layout table, in table order, so adding a row to the table adds a test
  // case without touching this file.
  std::vector<ControlCase> cases;
  for (const mv::ControlRow& row : mv::kMainWindowControls) cases.push_back({row.role, &row});
  return cases;
}

// The class a control of each kind is (or inherits).
const char* ClassOf(mv::ControlKind kind) {
  // The check below uses QObject::inherits, so a subclass of the named class passes too; a kind
  // missing from the switch returns "?", which no class inherits, and its case fails.
  switch (kind) {
    case mv::ControlKind::kButton:
      return "QPushButton";
    case mv::ControlKind::kEditBox:
      return "QLineEdit";
    case mv::ControlKind::kMultiLineEditBox:
      return "QPlainTextEdit";
    case mv::ControlKind::kLabel:
      return "QLabel";
    case mv::ControlKind::kPressableLabel:
      return "mv::PressableLabel";
    case mv::ControlKind::kColumnLabel:
      return "mv::ColumnLabel";
    case mv::ControlKind::kTransLabel:
      return "mv::TransLabel";
    case mv::ControlKind::kCheckBox:
      return "QCheckBox";
    case mv::ControlKind::kShapeBox:
      return "mv::ShapeBox";
    case mv::ControlKind::kPictureBox:
      return "mv::PictureBox";
    case mv::ControlKind::kGraphicButton:
      return "mv::GraphicButton";
    case mv::ControlKind::kStatusBar:
      return "mv::StatusBar";
    case mv::ControlKind::kBrowserView:
      return "mv::BrowserView";
  }
  return "?";
}

QString TextOf(QWidget* w) {
  // QAbstractButton comes first and covers push buttons and check boxes; a widget of none of these
  // classes yields an empty string, which compares equal to an empty caption.
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* p = qobject_cast<QPlainTextEdit*>(w)) return p->toPlainText();
  return QString();
}

// Parameterised over ControlCases, with the window fixture's set-up and tear-down for each row.
class ControlTable : public MainWindowTest, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlTable, AsTheLayoutGivesIt) {
  // One row of the table checked against the live widget: class, parent, geometry, visibility,
  // enabled state, caption and, where the row gives them, font size and text colour.
  const mv::ControlRow& row = *GetParam().row;
  QWidget* w = Find(row.name);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->inherits(ClassOf(row.kind))) << w->metaObject()->className();
  ASSERT_NE(w->parentWidget(), nullptr);
  // A row with no parent sits directly on the window, whose object name is "MainWindow".
  EXPECT_EQ(w->parentWidget()->objectName(), Q(row.parent ? row.parent : "MainWindow"));
  // The expected rectangle comes from the same size rules applied to the window's current size, so
  // the test ties the widget to the rules rather than to fixed numbers.
  const mv::ControlRect r = mv::ApplySizeRules(row, row.rect, window_->CurrentSize());
  EXPECT_EQ(w->geometry(), QRect(r.left, r.top, r.width, r.height));
  EXPECT_EQ(w->isHidden(), row.hidden);
  EXPECT_EQ(w->isEnabled(), !row.disabled);
  EXPECT_EQ(TextOf(w), Q(row.caption));
  // A fontPixels of zero or less means the row leaves the font as it is, so there is nothing to
  // compare.
  if (row.fontPixels > 0) {
    EXPECT_EQ(w->font().pixelSize(), row.fontPixels);
  }
  // A negative textRgb means the row sets no colour; otherwise the value is read as a QRgb and
  // must be the palette's WindowText colour.
  if (row.textRgb >= 0) {
    EXPECT_EQ(w->palette().color(QPalette::WindowText), QColor::fromRgb(QRgb(row.textRgb)));
  }
}

// CaseName turns each row's role into the test name, so a failure names the control.
INSTANTIATE_TEST_SUITE_P(Table, ControlTable, ::testing::ValuesIn(ControlCases()),
                         mvtest::CaseName());

// Spot checks that the table does not express: the window title, single font sizes and colours,
// the scroll-bar policy, the opening text of the notice label, the initial check state and the
// status bar's first part.
TEST_F(MainWindowTest, TitleSizeAndFonts) {
  EXPECT_EQ(window_->windowTitle(), Q("Marlinview1.0（内部版）"));
  EXPECT_EQ(Find<QLineEdit>("编辑框地址")->font().pixelSize(), 16);
  EXPECT_EQ(Find<QLabel>("标签2")->font().pixelSize(), 12);
  EXPECT_EQ(Find<QLabel>("标签4")->font().pixelSize(), 16);
  EXPECT_EQ(Find<QLabel>("透明标签免费看")->palette().color(QPalette::WindowText),
            QColor(255, 0, 255));
  EXPECT_EQ(Find<QPlainTextEdit>("编辑框2")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_TRUE(Find<QLabel>("标签1")->text().startsWith(Q("本软件完全免费！严禁倒卖！")));
  EXPECT_FALSE(Find<QCheckBox>("选择框1")->isChecked());
  auto* status = Find<mv::StatusBar>("状态条1");
  // Part 0 of the status bar is 300 pixels wide and starts empty; the event tests below write into
  // this same part.
  EXPECT_EQ(status->part(0)->width(), 300);
  EXPECT_EQ(status->PartText(0), QString());
}

TEST_F(MainWindowTest, EveryGraphicButtonHasTwoStateImages) {
  // The six navigation buttons; each must carry two 24×24 state images that differ from each
  // other, otherwise the pressed and normal looks could not be told apart.
  for (const char* name : {"图形按钮收藏", "图形按钮转到", "图形按钮刷新", "图形按钮前进",
                           "图形按钮后退", "图形按钮主页"}) {
    auto* b = Find<mv::GraphicButton>(name);
    ASSERT_NE(b, nullptr);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(b->stateImage(i).size(), QSize(24, 24)) << name << i;
    EXPECT_NE(b->stateImage(0), b->stateImage(1)) << name;
  }
}

TEST_F(MainWindowTest, TippingPicturesAreShown) {
  // The two tipping pictures are shown at fixed sizes from start-up, while 图片框1 stays empty until
  // a site icon arrives (see the site-icon tests below).
  EXPECT_EQ(Find<mv::PictureBox>("图片框2")->picture().size(), QSize(287, 287));
  EXPECT_EQ(Find<mv::PictureBox>("图片框3")->picture().size(), QSize(218, 218));
  EXPECT_TRUE(Find<mv::PictureBox>("图片框1")->picture().isNull());
}

// ---- Layout and the settings panel ----

TEST_F(MainWindowTest, ResizeMovesWhatTheRulesMoveAndNothingElse) {
  // Three client sizes, so the rules are checked when growing and shrinking and at sizes that are
  // not round numbers.
  for (QSize client : {QSize(1000, 700), QSize(1733, 811), QSize(1600, 900)}) {
    ResizeTo(client.width(), client.height());
    const mv::WindowSize size = window_->CurrentSize();
    for (const mv::ControlRow& row : mv::kMainWindowControls) {
      const mv::ControlRect r = mv::ApplySizeRules(row, row.rect, size);
      // Every row is checked at every size, which also catches controls that move when the rules
      // say they should stay put.
      EXPECT_EQ(Find(row.name)->geometry(), QRect(r.left, r.top, r.width, r.height))
          << row.name << " at " << client.width() << "x" << client.height();
    }
    // The browser view fills the client area between the navigation row and the status bar.
    EXPECT_EQ(Find("CEF视图1")->geometry().bottom() + 1, Find("状态条1")->y());
    EXPECT_EQ(Find("状态条1")->geometry().bottom() + 1, client.height());
    EXPECT_EQ(Find("CEF视图1")->width(), client.width());
  }
}

// Fixed numbers for one window size, as a readable check on the rules: with an outer width of
// 1000, 图形按钮收藏 at 764, 图形按钮转到 at 792 and 透明标签免费看 at 820 are 28 apart, the same pitch as the first
// four buttons at 8, 36, 64 and 92 in the start-up test.
TEST_F(MainWindowTest, WorkedExampleOfAWindow1000Wide) {
  ResizeTo(1000, 700);
  // The numbers hold only when the outer width equals the client width; a window manager frame
  // changes the width the rules see, so the test is skipped rather than failed.
  if (window_->CurrentSize().outerWidth != 1000) GTEST_SKIP() << "the window has a frame";
  EXPECT_EQ(Find("编辑框地址")->width(), 640);
  EXPECT_EQ(Find("图形按钮转到")->x(), 792);
  EXPECT_EQ(Find("图形按钮收藏")->x(), 764);
  EXPECT_EQ(Find("透明标签免费看")->x(), 820);
  EXPECT_EQ(Find("透明标签免费看1")->x(), 950);
}

TEST_F(MainWindowTest, SettingsShowsThePanelCentredAndCloseHidesIt) {
  // Pressing 透明标签免费看1 opens the settings panel 外形框1 at the position SettingsPanelPosition computes
  // for the current size; pressing 透明标签1 inside the panel hides it again.
  auto* panel = Find("外形框1");
  LeftPress(Find("透明标签免费看1"));
  const mv::PanelPosition p = mv::SettingsPanelPosition(window_->CurrentSize());
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(panel->pos(), QPoint(p.left, p.top));
  LeftPress(Find("透明标签1"));
  EXPECT_FALSE(panel->isVisible());
}

TEST_F(MainWindowTest, PanelPositionsTruncatedAndNegativeKept) {
  // At each size the panel must sit where SettingsPanelPosition says; the fixed points are checked
  // only when the outer width is exactly the one asked for, that is when the window has no frame.
  auto* panel = Find("外形框1");
  // (Smaller windows than the minimum size are not to be had; the arithmetic of negative
  // positions is the layout's own test.)
  for (QSize size : {QSize(1001, 455), QSize(800, 460)}) {
    ResizeTo(size.width(), size.height());
    LeftPress(Find("透明标签免费看1"));
    const mv::PanelPosition p = mv::SettingsPanelPosition(window_->CurrentSize());
    EXPECT_EQ(panel->pos(), QPoint(p.left, p.top));
    if (window_->CurrentSize().outerWidth == 1001) {
      EXPECT_EQ(panel->pos(), QPoint(236, 0));
    }
    if (window_->CurrentSize().outerWidth == 800) {
      EXPECT_EQ(panel->pos(), QPoint(136, 2));
    }
    // Closing the panel at the end of each pass makes the next press open it from hidden at the
    // next size.
    LeftPress(Find("透明标签1"));
  }
}

TEST_F(MainWindowTest, EachLevelBoxTakesItsOwnClicksAndTab) {
  // The panel must be open, or childAt would find nothing on it.
  LeftPress(Find("透明标签免费看1"));
  auto* panel = Find("外形框1");
  for (const char* name : {"编辑框等级", "编辑框机器人"}) {
    QWidget* box = Find(name);
    // Every point of the box, its left and right ends included, belongs to it.
    for (QPoint at : {box->rect().center(), QPoint(1, 10), QPoint(box->width() - 2, 10)})
      EXPECT_EQ(panel->childAt(box->mapToParent(at)), box) << name << " " << at.x();
  }
  // The check box keeps the rest of its place.
  EXPECT_EQ(panel->childAt(QPoint(30, 288)), Find("选择框斗鱼"));
  EXPECT_EQ(panel->childAt(QPoint(150, 288)), Find("选择框斗鱼"));
  // Tab: each level box right after its check box.
  EXPECT_EQ(Find("选择框斗鱼")->nextInFocusChain(), Find("编辑框等级"));
  EXPECT_EQ(Find("编辑框等级")->nextInFocusChain(), Find("选择框机器人"));
  EXPECT_EQ(Find("选择框机器人")->nextInFocusChain(), Find("编辑框机器人"));
  // Tab from the send button comes back to the first option.
  QWidget* next = Find("按钮1")->nextInFocusChain();
  while (!(next->focusPolicy() & Qt::TabFocus) || !next->isVisible() || !next->isEnabled())
    next = next->nextInFocusChain();
  EXPECT_EQ(next, Find("选择框斗鱼"));
}

TEST_F(MainWindowTest, TippingCaptionFitsItsColumn) {
  auto* caption = Find<mv::ColumnLabel>("标签2");
  ASSERT_NE(caption, nullptr);
  ASSERT_EQ(caption->font().pixelSize(), 12);
  // CharacterRects gives one rectangle per drawn character, in text order, in the label's own
  // coordinates.
  const QList<QRect> rects = caption->CharacterRects();
  // Every character of "扫码打赏 你说多少就多少 感谢" but the two blanks, in order, inside
  // the label and clear of each other.
  ASSERT_EQ(rects.size(), 13);
  for (int i = 0; i < rects.size(); ++i) {
    EXPECT_TRUE(caption->rect().contains(rects[i]))
        << i << ": " << rects[i].y() << "+" << rects[i].height() << " of " << caption->height();
    if (i > 0) {
      // Each top must lie strictly below the previous bottom; since bottom() is inclusive, this
      // means the characters run down the column without touching.
      EXPECT_GT(rects[i].top(), rects[i - 1].bottom()) << i;
    }
  }
}

TEST_F(MainWindowTest, NarrowWindowKeepsTheNavigationRowWhole) {
  // 400×300 is below the minimum; the window must clamp to kMinimumWindowWidth ×
  // kMinimumWindowHeight instead of taking it.
  window_->resize(400, 300);
  ASSERT_TRUE(PumpUntil([&] { return window_->width() < 1600; }));
  EXPECT_EQ(window_->size(), QSize(mv::kMinimumWindowWidth, mv::kMinimumWindowHeight));
  Find("透明标签免费看")->show();  // shown on video pages
  // The controls above the browser view.
  std::vector<const mv::ControlRow*> row;
  // The navigation row: controls directly on the window, other than the status bar, that end at or
  // above the top of the browser view's rectangle in the table; the table gives ten of them.
  for (const mv::ControlRow& r : mv::kMainWindowControls)
    if (!r.parent && r.kind != mv::ControlKind::kStatusBar &&
        r.rect.bottom() <= mv::FindControlRow(mv::kBrowserViewName)->rect.top)
      row.push_back(&r);
  ASSERT_EQ(row.size(), 10u);
  for (const mv::ControlRow* a : row) {
    QWidget* w = Find(a->name);
    EXPECT_TRUE(w->isVisible()) << a->name;
    EXPECT_TRUE(window_->rect().contains(w->geometry())) << a->name;
    // The middle of each control takes the clicks there (the favorites button lies over the
    // address bar's right end, as the layout wants).
    EXPECT_EQ(window_->childAt(w->geometry().center()), w) << a->name;
    for (const mv::ControlRow* b : row) {
      const std::string pair = std::string(a->name) + "+" + b->name;
      // Each pair is checked in both orders; only the favourites button and the address bar may
      // overlap, and that pair is skipped in either order.
      if (a == b || pair == "编辑框地址+图形按钮收藏" || pair == "图形按钮收藏+编辑框地址")
        continue;
      EXPECT_FALSE(w->geometry().intersects(Find(b->name)->geometry())) << pair;
    }
  }
  // "设置" opens the panel, with "关闭" inside the window.
  LeftPress(Find("透明标签免费看1"));
  auto* panel = Find("外形框1");
  EXPECT_TRUE(panel->isVisible());
  // The close label's geometry is relative to the panel; translating by the panel's position puts
  // it in window coordinates before checking that it lies inside the window.
  EXPECT_TRUE(window_->rect().contains(Find("透明标签1")->geometry().translated(panel->pos())));
}

TEST_F(MainWindowTest, OnlyALeftPressActs) {
  // A right press on the label that opens the panel on a left press must leave the panel hidden.
  RightPress(Find("透明标签免费看1"));
  EXPECT_FALSE(Find("外形框1")->isVisible());
}

// ---- The navigation bar ----

TEST_F(MainWindowTest, EnterInTheAddressBarLoadsTheTextUnchanged) {
  // Loads go to the current view, here 42, which is why each logged load starts with "42:".
  window_->state().SetCurrentViewId(42);
  auto* address = Find<QLineEdit>("编辑框地址");
  address->setText("www.example.com");
  // Return sent straight to the address bar loads its text; the second load goes through 图形按钮转到
  // instead.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
  QCoreApplication::sendEvent(address, &enter);
  address->setText(Q("  中文 地址 "));
  Find<QAbstractButton>("图形按钮转到")->click();
  // Neither path trims the text: the leading and trailing spaces reach the view unchanged,
  // converted to GBK, while plain ASCII comes through byte for byte.
  EXPECT_EQ(log_.Lines(),
            (Lines{"load 42:www.example.com", "load 42:" + mv::Utf8ToGbk("  中文 地址 ")}));
}

TEST_F(MainWindowTest, OtherKeysOnlyEdit) {
  // Any key other than Return only edits the box: 'a' lands in the text and no view command is
  // sent.
  auto* address = Find<QLineEdit>("编辑框地址");
  address->setFocus();
  QKeyEvent a(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
  QCoreApplication::sendEvent(address, &a);
  EXPECT_EQ(address->text(), "a");
  EXPECT_TRUE(log_.Lines().empty());
}

TEST_F(MainWindowTest, HistoryButtonsSetTheFlagAndActOnTheCurrentView) {
  // Back, forward and refresh act on view 5; the back button raises the history-navigation flag,
  // and after it has been taken the flag is up again once forward and refresh have been clicked.
  window_->state().SetCurrentViewId(5);
  Find<QAbstractButton>("图形按钮后退")->click();
  EXPECT_TRUE(window_->state().TakeHistoryNavFlag());
  Find<QAbstractButton>("图形按钮前进")->click();
  Find<QAbstractButton>("图形按钮刷新")->click();
  EXPECT_TRUE(window_->state().HistoryNavFlag());
  EXPECT_EQ(log_.Lines(), (Lines{"go back 5", "go forward 5", "reload 5"}));
}

TEST_F(MainWindowTest, FreeWatchUsesTheAddressBarText) {
  ::setenv("MARLINVIEW_PARSE_HOST", "jx.example.test", 1);
  Find<QLineEdit>("编辑框地址")->setText("https://v.qq.com/x/1.html");
  LeftPress(Find("透明标签免费看"));
  ::unsetenv("MARLINVIEW_PARSE_HOST");
  // With no current view set the load goes to view 0; the address bar text is appended unchanged
  // after "?url=".
  EXPECT_EQ(log_.Lines(), (Lines{"load 0:https://jx.example.test/?url=https://v.qq.com/x/1.html"}));
}

TEST_F(MainWindowTest, OptionControlsFeedTheChatOptions) {
  // 选择框斗鱼 maps to welcome and 选择框机器人 to robot; the two boxes left unticked stay false.
  Find<QCheckBox>("选择框斗鱼")->setChecked(true);
  Find<QCheckBox>("选择框机器人")->setChecked(true);
  Find<QLineEdit>("编辑框等级")->setText("15");
  Find<QLineEdit>("编辑框机器人")->setText(Q("三"));
  const mv::ChatOptions o = window_->chatOptions().Get();
  EXPECT_TRUE(o.welcome);
  EXPECT_FALSE(o.thankGifts);
  EXPECT_TRUE(o.robot);
  EXPECT_FALSE(o.englishTail);
  // The level boxes are passed on as text, not numbers; the robot level is given in GBK, so a
  // non-ASCII entry keeps its bytes.
  EXPECT_EQ(o.welcomeLevel, "15");
  EXPECT_EQ(o.robotLevel, mv::Utf8ToGbk("三"));
}

// ---- Browser-view events ----

// Fires the events from a thread of its own, as the browser view does.
void FromEventThread(const std::function<void()>& fire) { std::thread(fire).join(); }

TEST_F(MainWindowTest, TitleAndStatusComeThroughInDeliveryOrder) {
  // The handler set is copied out of the browser view and called directly, as the browser view
  // would call it.
  mv::BrowserViewHandlers h = window_->browserView()->Handlers();
  FromEventThread([&] {
    // 200 title changes from one thread: only the last one may remain, which shows that the posted
    // changes are applied in the order they were delivered.
    for (int i = 0; i < 200; ++i) {
      const std::u16string title = u"标题 " + QString::number(i).toStdU16String();
      h.titleChanged(1, title.c_str());
    }
    h.statusTextChanged(1, u"status");
    // Status text and console messages both write part 0 of the status bar; the console message
    // came last, so it is the one shown.
    h.consoleMessage(1, u"console");
  });
  Settle(*window_);
  EXPECT_EQ(window_->windowTitle(), Q("标题 199"));
  EXPECT_EQ(Find<mv::StatusBar>("状态条1")->PartText(0), "console");
  // An empty status text clears part 0 rather than being ignored.
  FromEventThread([&] { h.statusTextChanged(1, u""); });
  Settle(*window_);
  EXPECT_EQ(Find<mv::StatusBar>("状态条1")->PartText(0), "");
}

struct PageTroubleCase {
  // Case name; it also names the test.
  const char* name;
  // A trouble code from the view protocol, passed as the handler's signed 32-bit argument.
  uint32_t trouble;
  const char* status;  // what the status bar then says
};
MV_PRINT_CASE(PageTroubleCase)

const PageTroubleCase kPageTroubleCases[] = {
    {"RendererEnded", mv::viewproto::kTroubleRendererEnded, "页面进程意外结束，正在重新载入页面"},
    {"PageHung", mv::viewproto::kTroubleHung, "页面长时间无响应，已结束页面进程并重新载入"},
    {"GivenUp", mv::viewproto::kTroubleGaveUp,
     "页面多次意外结束，已停止自动重新载入；点刷新按钮重新载入"},
};

class PageTroubleShows : public MainWindowTest,
                         public ::testing::WithParamInterface<PageTroubleCase> {};

TEST_P(PageTroubleShows, InTheStatusBar) {
  // Each kind of page trouble, reported for view 7, puts its own fixed message into part 0 of the
  // status bar.
  const PageTroubleCase& c = GetParam();
  mv::BrowserViewHandlers h = window_->browserView()->Handlers();
  // The handler is optional in the handler set, so its presence is checked before calling it.
  ASSERT_TRUE(h.pageTrouble);
  FromEventThread([&] { h.pageTrouble(7, int32_t(c.trouble)); });
  Settle(*window_);
  EXPECT_EQ(Find<mv::StatusBar>("状态条1")->PartText(0), Q(c.status));
}

INSTANTIATE_TEST_SUITE_P(Table, PageTroubleShows, ::testing::ValuesIn(kPageTroubleCases),
                         mvtest::CaseName());

TEST_F(MainWindowTest, LoadEventsSetTheNavigationButtons) {
  // view_ will answer that view 9 can go back; the load events then read this back to set the back
  // button.
  view_.canGoBack[9] = 1;
  mv::BrowserViewHandlers h = window_->browserView()->Handlers();
  // While a load runs, back, forward and refresh are disabled; home stays usable.
  FromEventThread([&] { h.loadStarted(9, u""); });
  Settle(*window_);
  EXPECT_FALSE(Find("图形按钮后退")->isEnabled());
  EXPECT_FALSE(Find("图形按钮前进")->isEnabled());
  EXPECT_FALSE(Find("图形按钮刷新")->isEnabled());
  EXPECT_TRUE(Find("图形按钮主页")->isEnabled());
  // After the load finishes, back follows what view_ answered (enabled), forward stays off and
  // refresh comes back on.
  FromEventThread([&] { h.loadFinished(9, u"", 200); });
  Settle(*window_);
  EXPECT_TRUE(Find("图形按钮后退")->isEnabled());
  EXPECT_FALSE(Find("图形按钮前进")->isEnabled());
  EXPECT_TRUE(Find("图形按钮刷新")->isEnabled());
  // A load-state event brings its own flags, which replace what view_ answered: back goes off and
  // forward comes on.
  FromEventThread([&] { h.loadStateChanged(9, true, false, true); });
  Settle(*window_);
  EXPECT_FALSE(Find("图形按钮后退")->isEnabled());
  EXPECT_TRUE(Find("图形按钮前进")->isEnabled());
}

TEST_F(MainWindowTest, ViewEventsTrackTheCurrentView) {
  // The current-view id changes on the event thread itself: it is checked right after the join,
  // without Settle.
  mv::BrowserViewHandlers h = window_->browserView()->Handlers();
  FromEventThread([&] {
    h.viewCreated(31);
    // Closing view 30, which is not current, leaves 31 current; closing 31 resets the id to 0.
    h.viewClosing(30);
  });
  EXPECT_EQ(window_->state().CurrentViewId(), 31);
  FromEventThread([&] { h.viewClosing(31); });
  EXPECT_EQ(window_->state().CurrentViewId(), 0);
  Settle(*window_);
  // Across creating and closing, the only command that reaches the view is a single "fit".
  EXPECT_EQ(log_.Lines(), (Lines{"fit"}));
}

TEST_F(MainWindowTest, NewWindowLoadsInTheSameViewAndAnswersTrue) {
  mv::BrowserViewHandlers h = window_->browserView()->Handlers();
  // Called on the test thread and answered synchronously: the new window's address is loaded in
  // the requesting view 4, converted to GBK, and true is returned.
  const std::optional<bool> answer = h.newWindowRequested(4, u"https://www.example.com/新", u"", 3);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(*answer);
  EXPECT_EQ(log_.Lines(), (Lines{"load 4:" + mv::Utf8ToGbk("https://www.example.com/新")}));
}

TEST_F(MainWindowTest, CloseDuringANewWindowRequestWaitsUntilItHasReturned) {
  mv::BrowserViewHandlers h = window_->browserView()->Handlers();
  bool viewAliveAfterClose = false;
  // onLoad runs inside the load that the request triggers, so the window is closed while the
  // handler is still running.
  view_.onLoad = [&] {
    window_->close();  // as if the user closed the window while the request is served
    // The browser view must survive the close for as long as the request has not returned.
    viewAliveAfterClose = window_->browserView() != nullptr;
  };
  EXPECT_TRUE(h.newWindowRequested(4, u"https://www.example.com/", u"", 3).value_or(false));
  EXPECT_TRUE(viewAliveAfterClose);
  // Only after the handler has returned does the event loop take the browser view down and hide
  // the window.
  ASSERT_TRUE(PumpUntil([&] { return window_->browserView() == nullptr; }));
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(MainWindowTest, AddressChangeFillsTheBarAndShowsFreeWatch) {
  ::setenv("MARLINVIEW_PARSE_HOST", "127.0.0.1:1", 1);
  mv::BrowserViewHandlers h = window_->browserView()->Handlers();
  FromEventThread(
      [&] { h.addressChanged(1, u"https://127.0.0.1:1/?url=https://v.qq.com/a.html"); });
  ::unsetenv("MARLINVIEW_PARSE_HOST");
  Settle(*window_);
  EXPECT_EQ(Find<QLineEdit>("编辑框地址")->text(), "https://v.qq.com/a.html");
  EXPECT_TRUE(Find("透明标签免费看")->isVisible());
  // A local file address clears the bar and hides the free-watch label.
  FromEventThread([&] { h.addressChanged(1, u"file:///x/sc.html"); });
  Settle(*window_);
  EXPECT_EQ(Find<QLineEdit>("编辑框地址")->text(), "");
  EXPECT_FALSE(Find("透明标签免费看")->isVisible());
}

TEST_F(MainWindowTest, SiteIconFromALocalServerReachesThePictureBox) {
  // A 16×16 solid-green PNG built in memory, served as the answer to every request.
  QImage icon(16, 16, QImage::Format_ARGB32);
  icon.fill(QColor(0, 128, 0));
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  icon.save(&buffer, "PNG");
  mvtest::RecordingServer server(
      [&](const mvtest::RecordedRequest&) { return mvtest::Reply::Ok(png.toStdString()); });
  mv::BrowserViewHandlers h = window_->browserView()->Handlers();
  // The page address points at the local server; the icon request goes to that same server.
  const std::u16string url = QString::fromStdString(server.Url("/page")).toStdU16String();
  FromEventThread([&] { h.addressChanged(1, url.c_str()); });
  auto* box = Find<mv::PictureBox>("图片框1");
  // The icon is fetched and decoded asynchronously, so the test pumps until the picture box is no
  // longer empty.
  ASSERT_TRUE(PumpUntil([&] { return !box->picture().isNull(); }));
  EXPECT_EQ(box->picture().size(), QSize(16, 16));
  // Checking a pixel's colour proves the shown picture was decoded from the served bytes rather
  // than taken from the default icon.
  EXPECT_EQ(box->picture().pixelColor(3, 3), QColor(0, 128, 0));
}

// A site without an icon of its own: the icon slot shows the program's default icon.
struct IconAnswerCase {
  // Case name; it also names the test.
  const char* name;
  // HTTP status the server answers with.
  int status;
  // Body sent in place of an icon.
  std::string body;
};
MV_PRINT_CASE(IconAnswerCase)

const IconAnswerCase kIconAnswerCases[] = {
    {"not_found_page", 404, "<html><body>Not Found</body></html>"},
    {"page_in_place_of_the_icon", 200, "<!DOCTYPE html><html></html>"},
    {"broken_picture", 200, "\x89PNG\r\n\x1A\nbroken"},
};

class SiteIconFallback : public MainWindowTest,
                         public ::testing::WithParamInterface<IconAnswerCase> {};

TEST_P(SiteIconFallback, ShowsTheDefaultIcon) {
  // Each answer is something that cannot be used as an icon — an error page, an HTML page, or
  // bytes that start like a PNG and then break off — and in every case the box must show the
  // built-in favicon.ico.
  const IconAnswerCase& c = GetParam();
  mvtest::RecordingServer server(
      [&c](const mvtest::RecordedRequest&) { return mvtest::Reply::Make(c.status, {}, c.body); });
  mv::BrowserViewHandlers h = window_->browserView()->Handlers();
  const std::u16string url = QString::fromStdString(server.Url("/page")).toStdU16String();
  FromEventThread([&] { h.addressChanged(1, url.c_str()); });
  auto* box = Find<mv::PictureBox>("图片框1");
  ASSERT_TRUE(PumpUntil([&] { return !box->picture().isNull(); }));
  EXPECT_EQ(box->picture(), mv::WindowImage("favicon.ico"));
  // Exactly one request: a bad answer leads straight to the default icon, with no second attempt.
  EXPECT_EQ(server.RequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Answers, SiteIconFallback, ::testing::ValuesIn(kIconAnswerCases),
                         mvtest::CaseName());

TEST_F(MainWindowTest, AddressWithoutAHostShowsTheDefaultIcon) {
  mv::BrowserViewHandlers h = window_->browserView()->Handlers();
  // With no server behind this address, the box still ends up with the built-in default icon.
  FromEventThread([&] { h.addressChanged(1, u"https://www.example.com"); });
  auto* box = Find<mv::PictureBox>("图片框1");
  ASSERT_TRUE(PumpUntil([&] { return !box->picture().isNull(); }));
  EXPECT_EQ(box->picture(), mv::WindowImage("favicon.ico"));
  // A local page clears it.
  FromEventThread([&] { h.addressChanged(1, u"file:///x/sc.html"); });
  Settle(*window_);
  EXPECT_TRUE(box->picture().isNull());
}

TEST_F(MainWindowTest, EventsAfterShutdownAreDropped) {
  mv::BrowserViewHandlers h = window_->browserView()->Handlers();
  // Shutdown removes the browser view; the handlers copied beforehand can still be called, as a
  // late event from the view would be.
  window_->Shutdown();
  EXPECT_EQ(window_->browserView(), nullptr);
  FromEventThread([&] {
    h.titleChanged(1, u"late");
    h.viewCreated(77);
  });
  // One pass of the event loop lets anything that might have been posted run; neither the title
  // nor the current view may change.
  QCoreApplication::processEvents();
  EXPECT_EQ(window_->windowTitle(), Q("Marlinview1.0（内部版）"));
  EXPECT_EQ(window_->state().CurrentViewId(), 0);
}

TEST(MainWindowCreation, RefusedBrowserViewBlockFailsTheWindow) {
  // No fixture and no program folder: only the browser-view block in the options is under test.
  mv::MainWindowOptions options;
  // A block the window refuses makes construction throw WindowCreationError instead of producing a
  // half-made window.
  options.browserViewBlock = std::string("\x02\x00\x00\x00\x00\x00", 6);  // version 2
  EXPECT_THROW(mv::MainWindow window(options), mv::WindowCreationError);
  // A block the window accepts; the cache folder it names is the one the browser view reports.
  options.browserViewBlock = std::string(
      "\x01\x00\x00\x00\x03"
      "abc"
      "\x00",
      9);
  mv::MainWindow window(options);
  EXPECT_EQ(window.browserView()->cache(), "abc");
}

// ---- Start-up ----

// Started from its own folder, which holds no engine: no companion is started.
using StartupTest = mvtest::WindowInFolderTest;

TEST_F(StartupTest, WithoutAnnouncementServerOrCollectionTheWindowComesUp) {
  // Start comes from WindowInFolderTest and brings the window up from its own folder; with no
  // announcement server and no Collection.ini, the window must still come up, with an empty
  // announcement, an empty favourites list, no current view and the chat assistant running.
  Start();
  EXPECT_EQ(window_->state().ProgramDir(), dir_.path());
  EXPECT_EQ(window_->findChild<QLabel*>(Q("标签5"))->text(), "");
  EXPECT_EQ(window_->state().GetAnnouncement().title, "");
  ASSERT_NE(window_->state().GetFavorites(), nullptr);
  EXPECT_TRUE(window_->state().GetFavorites()->Entries().empty());
  EXPECT_EQ(window_->state().CurrentViewId(), 0);
  ASSERT_NE(window_->chatAssistant(), nullptr);
  EXPECT_TRUE(window_->chatAssistant()->Running());
  // Tooltips and the first four buttons' places.
  const struct {
    // Object name of the button.
    const char* name;
    // Expected tooltip.
    const char* tip;
    // Expected x position; -1 means not checked, since those buttons move with the window width.
    int left;
  } buttons[] = {{"图形按钮主页", "主页", 8},  {"图形按钮后退", "后退", 36},
                 {"图形按钮前进", "前进", 64}, {"图形按钮刷新", "刷新", 92},
                 {"图形按钮转到", "转到", -1}, {"图形按钮收藏", "收藏", -1}};
  for (const auto& b : buttons) {
    QWidget* w = window_->findChild<QWidget*>(Q(b.name));
    EXPECT_EQ(w->toolTip(), Q(b.tip)) << b.name;
    if (b.left >= 0) {
      // The first four buttons sit on one row at y = 2, 28 pixels apart starting at x = 8.
      EXPECT_EQ(w->pos(), QPoint(b.left, 2)) << b.name;
    }
  }
  // The engine's cache folder beside the program.
  EXPECT_EQ(window_->browserView()->cache(), dir_.path() + "/User Data");
  // Shutdown stops the chat threads before the browser view goes.
  mv::ChatAssistant* chat = window_->chatAssistant();
  // The pointer is taken before Shutdown so that the assistant's state can still be read
  // afterwards; Shutdown stops the assistant and removes the browser view.
  window_->Shutdown();
  EXPECT_FALSE(chat->Running());
  EXPECT_EQ(window_->browserView(), nullptr);
}

// Same as ReadFile; the {} argument is the default end iterator, deduced from the first, and a
// file that cannot be opened gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The options ticked in one run are ticked in the next, and the status bar says which post.
TEST_F(StartupTest, TickedOptionsComeBackInTheNextRun) {
  ::setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
  // XDG_STATE_HOME points at the program folder, so settings.json is written directly in dir_,
  // where the test looks for it.
  Start();
  window_->findChild<QCheckBox*>(Q("选择框斗鱼"))->setChecked(true);
  window_->findChild<QCheckBox*>(Q("选择框机器人"))->setChecked(true);
  window_->findChild<QLineEdit*>(Q("编辑框等级"))->setText("15");
  // Shutdown and destruction before the second Start, so the first run has finished writing before
  // the next one reads.
  window_->Shutdown();
  window_.reset();
  EXPECT_TRUE(std::filesystem::exists(dir_.path() + "/settings.json"));

  Start();
  EXPECT_TRUE(window_->findChild<QCheckBox*>(Q("选择框斗鱼"))->isChecked());
  EXPECT_TRUE(window_->findChild<QCheckBox*>(Q("选择框机器人"))->isChecked());
  EXPECT_FALSE(window_->findChild<QCheckBox*>(Q("选择框斗鱼礼物感谢"))->isChecked());
  EXPECT_EQ(window_->findChild<QLineEdit*>(Q("编辑框等级"))->text(), "15");
  const mv::ChatOptions o = window_->chatOptions().Get();
  EXPECT_TRUE(o.welcome && o.robot && !o.thankGifts);
  EXPECT_EQ(o.welcomeLevel, "15");
  auto* status = window_->findChild<mv::StatusBar*>(Q("状态条1"));
  // The restore message is posted after start-up, so the test pumps until it appears; it names the
  // two ticked options.
  EXPECT_TRUE(PumpUntil([&] {
    return status->PartText(0) == Q("已恢复设置，开启的选项：开启进房欢迎、开启聊天机器人");
  })) << status->PartText(0).toStdString();
  ::unsetenv("XDG_STATE_HOME");
}

// A settings file that does not parse: the defaults, the file set aside (not lost, never
// overwritten), and the status bar and the activity log say so.
TEST_F(StartupTest, BrokenSettingsFileIsSetAsideAndTheDefaultsUsed) {
  ::setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
  // A truncated JSON document that cannot be parsed.
  std::ofstream(dir_.path() + "/settings.json") << "{\"welcome\": tru";
  Start();
  EXPECT_FALSE(window_->findChild<QCheckBox*>(Q("选择框斗鱼"))->isChecked());
  EXPECT_EQ(window_->chatOptions().Get(), mv::ChatOptions{});
  // The broken file no longer goes by its name; it has been renamed rather than deleted.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() + "/settings.json"));
  std::string aside;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    // rfind at position 0 is a starts-with test, matching any name that begins with
    // settings.json.bad-.
    if (e.path().filename().string().rfind("settings.json.bad-", 0) == 0) aside = e.path();
  }
  ASSERT_FALSE(aside.empty());
  // The set-aside copy holds the broken bytes unchanged.
  EXPECT_EQ(ReadAll(aside), "{\"welcome\": tru");
  auto* status = window_->findChild<mv::StatusBar*>(Q("状态条1"));
  EXPECT_TRUE(PumpUntil([&] {
    const QString text = status->PartText(0);
    return text.startsWith("settings.json ") && text.contains("set aside as settings.json.bad-");
  })) << status->PartText(0).toStdString();
  const std::string log = dir_.path() + "/marlinview-activity.log";
  // The activity log is written asynchronously, so the test pumps until the set-aside entry
  // appears.
  EXPECT_TRUE(PumpUntil([&] { return ReadAll(log).find("set aside") != std::string::npos; }));
  // Ticking an option now writes a fresh settings file; the set-aside one stays.
  window_->findChild<QCheckBox*>(Q("选择框斗鱼礼物感谢"))->setChecked(true);
  mv::ChatOptions saved;
  ASSERT_TRUE(mv::ParseChatOptions(ReadAll(dir_.path() + "/settings.json"), saved, nullptr));
  EXPECT_TRUE(saved.thankGifts);
  EXPECT_EQ(ReadAll(aside), "{\"welcome\": tru");
  ::unsetenv("XDG_STATE_HOME");
}

// A companion that ends during its start: the program starts it again within the allowance,
// then says in a message box (that does not block) that the engine keeps ending; refresh
// tries again.  Every step shows in the status bar and the activity log.
TEST_F(StartupTest, CompanionDyingDuringItsStartIsRetriedThenReported) {
  const std::string runtime = dir_.path() + "/Runtime";
  const std::string starts = dir_.path() + "/starts";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0755), 0);
  const std::string program = runtime + "/cefview(e_pair)";
  // A script placed at the companion's path that appends one line "start" to the starts file and
  // exits with status 3 each time it runs, so every line in the file is one start.
  std::ofstream(program) << "#!/bin/sh\necho start >> '" << starts << "'\nexit 3\n";
  ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
  ::setenv("XDG_STATE_HOME", dir_.path().c_str(), 1);
  // The variable is removed right after Start; the activity log still lands in dir_ afterwards, so
  // its location is fixed during start-up.
  Start();
  ::unsetenv("XDG_STATE_HOME");
  // Counts the lines in the starts file, one per start; a missing file counts as zero.
  auto startCount = [&] {
    std::ifstream in(starts);
    int n = 0;
    std::string line;
    while (std::getline(in, line)) ++n;
    return n;
  };
  // The message box that does not block is shown once the retries are used up; the test waits for
  // it to become visible.
  ASSERT_TRUE(PumpUntil(
      [&] { return window_->keepsEndingBox() && window_->keepsEndingBox()->isVisible(); }));
  EXPECT_EQ(window_->keepsEndingBox()->text(), Q(mv::kEngineKeepsEndingUtf8));
  // The first start and three more, then no more.
  EXPECT_EQ(startCount(), 1 + mv::kEngineRestartsAllowed);
  EXPECT_TRUE(window_->engineRecovery()->GivenUp());
  Settle(*window_);
  EXPECT_EQ(window_->findChild<mv::StatusBar*>(Q("状态条1"))->PartText(0),
            Q(mv::kEngineGivenUpUtf8));
  // Having given up is the decision: the events run since brought no further start.
  EXPECT_EQ(startCount(), 1 + mv::kEngineRestartsAllowed);
  // The window is still in use behind the box: refresh tries again.
  window_->findChild<QAbstractButton*>(Q("图形按钮刷新"))->click();
  // Read right after the click with no pumping, so refresh performs a whole new round of
  // kEngineRestartsAllowed starts inside the click.
  EXPECT_EQ(startCount(), 1 + 2 * mv::kEngineRestartsAllowed);
  // The activity log has each step.
  const std::string log = dir_.path() + "/marlinview-activity.log";
  EXPECT_TRUE(PumpUntil([&] {
    const std::string text = ReadFile(log);
    // Log lines are tab-separated; an engine step appears as the field engine, four empty fields,
    // then the message. The retry entry is waited for, and the start-failed and given-up entries
    // are then checked in the same text.
    return text.find(std::string("\tengine\t\t\t\t") + mv::kEngineRetryUtf8) != std::string::npos;
  })) << ReadFile(log);
  const std::string text = ReadFile(log);
  EXPECT_NE(text.find(std::string("\tengine\t\t\t\t") + mv::kEngineStartFailedUtf8),
            std::string::npos);
  EXPECT_NE(text.find(std::string("\tengine\t\t\t\t") + mv::kEngineGivenUpUtf8), std::string::npos);
}

TEST_F(StartupTest, DefaultIconAndDeleteImageWrittenWhenMissing) {
  // With neither file present, Start writes favicon.ico and gb.png from the built-in bytes; the
  // bytes must not be empty, otherwise an empty file would pass the comparison.
  Start();
  const std::string icon = ReadFile(dir_.path() + "/favicon.ico");
  const std::string del = ReadFile(dir_.path() + "/gb.png");
  EXPECT_EQ(icon, mv::WindowImageBytes("favicon.ico"));
  EXPECT_EQ(del, mv::WindowImageBytes("gb.png"));
  EXPECT_FALSE(icon.empty());
  EXPECT_FALSE(del.empty());
}

TEST_F(StartupTest, ExistingIconAndDeleteImageUntouched) {
  // Files that are already there are left as they are, not replaced by the built-in images.
  std::ofstream(dir_.path() + "/favicon.ico", std::ios::binary) << "my icon";
  std::ofstream(dir_.path() + "/gb.png", std::ios::binary) << "my image";
  Start();
  EXPECT_EQ(ReadFile(dir_.path() + "/favicon.ico"), "my icon");
  EXPECT_EQ(ReadFile(dir_.path() + "/gb.png"), "my image");
}

TEST_F(StartupTest, FavoritesAndAnnouncementAreLoaded) {
  // One favourite in the Collection.ini format: name, '|', address, CRLF line end.
  std::ofstream(dir_.path() + "/Collection.ini", std::ios::binary)
      << "One|http://127.0.0.1:1/a\r\n";
  // The announcement server returns the same text for every request; MARLINVIEW_ANNOUNCE_HOST
  // points start-up at it, and the title it sends appears in 标签5.
  mvtest::RecordingServer server([](const mvtest::RecordedRequest&) {
    return mvtest::Reply::Ok("标题【公告】链接【http://l/】版本【1.0】");
  });
  ::setenv("MARLINVIEW_ANNOUNCE_HOST", server.HostPort().c_str(), 1);
  Start();
  EXPECT_EQ(window_->findChild<QLabel*>(Q("标签5"))->text(), Q("公告"));
  ASSERT_EQ(window_->state().GetFavorites()->Entries().size(), 1u);
  // The loaded entry uses the program folder's favicon.ico as its icon.
  EXPECT_EQ(window_->state().GetFavorites()->Entries()[0].icon, dir_.path() + "/favicon.ico");
}

TEST_F(StartupTest, FavoritesButtonAddsThePageAndShowsTheNotice) {
  Start();
  // The window title becomes the favourite's name; '|' separates fields in Collection.ini, so it
  // is dropped: "Some | page" is stored as "Some  page", with both spaces kept.
  window_->setWindowTitle(Q("Some | page"));
  window_->findChild<QLineEdit*>(Q("编辑框地址"))->setText("http://127.0.0.1:1/page");
  auto* notice = window_->findChild<QWidget*>(Q("外形框2"));
  window_->findChild<QAbstractButton*>(Q("图形按钮收藏"))->click();
  EXPECT_EQ(ReadFile(dir_.path() + "/Collection.ini"), "Some  page|http://127.0.0.1:1/page\r\n");
  // The notice 外形框2 is shown at FavoritesNoticePosition's left, at the top of the window, and
  // hides itself later, which the pump waits for.
  EXPECT_TRUE(notice->isVisible());
  const mv::PanelPosition p = mv::FavoritesNoticePosition(window_->CurrentSize());
  EXPECT_EQ(notice->pos(), QPoint(p.left, 0));
  ASSERT_TRUE(PumpUntil([&] { return !notice->isVisible(); }));
  // Once more: already there, nothing added, the notice again.
  window_->findChild<QAbstractButton*>(Q("图形按钮收藏"))->click();
  EXPECT_TRUE(notice->isVisible());
  EXPECT_EQ(ReadFile(dir_.path() + "/Collection.ini"), "Some  page|http://127.0.0.1:1/page\r\n");
}

// A favorite that cannot be stored: no "已收藏", a plain message in the status bar.
struct FavoriteFailureCase {
  // Case name; it also names the test.
  const char* name;
  // Prepares the program folder before Start so that Collection.ini cannot be used.
  void (*prepare)(const std::string& dir);
  // Exact status-bar text expected.
  const char* message;
};
MV_PRINT_CASE(FavoriteFailureCase)

const FavoriteFailureCase kFavoriteFailureCases[] = {
    {"collection_cannot_be_read",
     [](const std::string& dir) { std::filesystem::create_directory(dir + "/Collection.ini"); },
     "收藏失败：无法读取 Collection.ini"},
    {"collection_cannot_be_written",
     [](const std::string& dir) {
       // A link into a folder that is not there: nothing to read, nowhere to write.
       std::filesystem::create_symlink("missing/Collection.ini", dir + "/Collection.ini");
     },
     "收藏失败：无法写入 Collection.ini"},
};

class FavoriteFailure : public StartupTest,
                        public ::testing::WithParamInterface<FavoriteFailureCase> {};

TEST_P(FavoriteFailure, StatusBarSaysSoAndNoNotice) {
  // Preparing before Start means start-up meets the broken Collection.ini as well.
  GetParam().prepare(dir_.path());
  Start();
  window_->findChild<QLineEdit*>(Q("编辑框地址"))->setText("http://127.0.0.1:1/page");
  window_->findChild<QAbstractButton*>(Q("图形按钮收藏"))->click();
  // No notice, the case's message in part 0 of the status bar, and nothing added to the favourites
  // in memory.
  EXPECT_FALSE(window_->findChild<QWidget*>(Q("外形框2"))->isVisible());
  EXPECT_EQ(window_->findChild<mv::StatusBar*>(Q("状态条1"))->PartText(0), Q(GetParam().message));
  EXPECT_TRUE(window_->state().GetFavorites()->Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Folders, FavoriteFailure, ::testing::ValuesIn(kFavoriteFailureCases),
                         mvtest::CaseName());

TEST_F(StartupTest, FavoritesButtonOnALocalPageDoesNothing) {
  // A file: address is not stored as a favourite: no notice, and Collection.ini stays empty or
  // absent, which ReadFile reports alike as an empty string.
  Start();
  window_->findChild<QLineEdit*>(Q("编辑框地址"))->setText("file:///x/sc.html");
  window_->findChild<QAbstractButton*>(Q("图形按钮收藏"))->click();
  EXPECT_FALSE(window_->findChild<QWidget*>(Q("外形框2"))->isVisible());
  EXPECT_EQ(ReadFile(dir_.path() + "/Collection.ini"), "");
}

TEST_F(StartupTest, HomeShowsTheFavoritesPage) {
  std::ofstream(dir_.path() + "/Collection.ini", std::ios::binary)
      << "One|http://127.0.0.1:1/a\r\n";
  Start();
  // Home writes sc.html into the program folder; the stored favourite's address must appear in it.
  window_->findChild<QAbstractButton*>(Q("图形按钮主页"))->click();
  const std::string page = ReadFile(dir_.path() + "/sc.html");
  EXPECT_NE(page.find("http://127.0.0.1:1/a"), std::string::npos);
  EXPECT_NE(page.find("dddddd.html1i"), std::string::npos);
}

// No companion here: the page answers nothing, so the message was not posted.
TEST_F(StartupTest, SendToAPageThatDoesNotAnswerKeepsTheMessageAndSaysWhy) {
  // With no companion the send gets no answer: the text stays in the box for another try, and the
  // status bar says why.
  Start();
  auto* box = window_->findChild<QPlainTextEdit*>(Q("编辑框2"));
  box->setPlainText(Q("你好\n大家"));
  window_->findChild<QAbstractButton*>(Q("按钮1"))->click();
  EXPECT_EQ(box->toPlainText(), Q("你好\n大家"));
  auto* status = window_->findChild<mv::StatusBar*>(Q("状态条1"));
  EXPECT_TRUE(PumpUntil([&] { return status->PartText(0) == Q("未发送：页面没有回应"); }))
      << status->PartText(0).toStdString();
}

// ---- The UI thread ----

TEST(UiQueue, RunsPostsFromManyThreadsInEachThreadsOrder) {
  // Four threads post 500 tasks each; every task must run on the UI thread.
  auto queue = mv::UiQueue::Create();
  std::vector<std::vector<int>> seen(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i)
        queue->Post([&, t, i] {
          EXPECT_TRUE(mv::OnUiThread());
          seen[t].push_back(i);
        });
    });
  }
  for (std::thread& t : threads) t.join();
  // 4 × 500 = 2000 tasks in all; the loop is pumped until each has run.
  ASSERT_TRUE(PumpUntil([&] {
    size_t n = 0;
    for (auto& s : seen) n += s.size();
    return n == 2000;
  }));
  // Tasks from different threads may interleave, but each thread's own tasks run in the order it
  // posted them.
  for (auto& s : seen) EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
}

TEST(UiQueue, ClosingDropsWhatIsNotYetRun) {
  auto queue = mv::UiQueue::Create();
  int runs = 0;
  // Both the post before Close and the post after it are dropped: nothing runs, even after several
  // passes of the loop.
  queue->Post([&] { ++runs; });
  queue->Close();
  queue->Post([&] { ++runs; });
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(queue->Closed());
}

TEST(UiQueue, LastOwnerOnAnotherThreadDropsWhatIsQueued) {
  auto queue = mv::UiQueue::Create();
  int runs = 0;
  // The queue is moved into the thread, so the last reference is dropped there right after a post.
  std::thread([q = std::move(queue), &runs]() mutable {
    q->Post([&] { ++runs; });
    q.reset();  // the receiver is released on the UI thread, never here
  }).join();
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // Delivers pending deferred deletions, so the receiver is really gone before the check; the
  // queued task must not have run.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(runs, 0);
}

TEST(UiThreadDeathTest, WidgetEntryPointOffTheUiThreadStopsTheProgram) {
  // Threadsafe style runs the death test in a freshly started copy of the test binary, so the
  // threads and windows of this process do not get in the way.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Calling the check off the UI thread must end the program with a message that names the entry
  // point.
  EXPECT_DEATH(std::thread([] { mv::AssertUiThread("SetTitle"); }).join(),
               "SetTitle called off the UI thread");
}

}  // namespace
