// The real program on a private X server, looked at the way a user sees it: screenshots of the
// whole screen, checked where the window's layout puts the navigation row, the browser view
// with the start page, the status bar and the settings panel.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QRect>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "support/program_run.h"
#include "support/recording_server.h"
#include "support/wait_until.h"

namespace {

const QColor kPage(0x1e, 0x90, 0xff);           // the start page's background
const QColor kIcon(0, 160, 0);                  // the start page's site icon
const QColor kSecond(0xff, 0xa5, 0x00);         // the page the start page's link opens
const QColor kFavoritesPage(0xee, 0xee, 0xee);  // the favorites page's background
const QColor kFirstTile(0x36, 0xa1, 0xdb);      // its first tile

std::string PngBytes(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

int Distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
         std::abs(a.blue() - b.blue());
}

class WindowScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    QImage icon(16, 16, QImage::Format_RGB32);
    icon.fill(kIcon);
    iconPng_ = new std::string(PngBytes(icon));
  }
  static void TearDownTestSuite() { delete iconPng_; }

  void SetUp() override {
    ASSERT_TRUE(x_.Start(1920, 1080));
    ASSERT_TRUE(folder_.ok());
    // One favorite, shown as the first (blue) tile of the favorites page.
    std::ofstream(folder_.path() + "/Collection.ini", std::ios::binary)
        << "Tile|http://127.0.0.1:1/x\r\n";
    const std::string announce = "127.0.0.1:" + std::to_string(mvtest::UnusedPort());
    ASSERT_TRUE(program_.Start(folder_,
                               {{"DISPLAY", x_.display()},
                                {"QT_QPA_PLATFORM", "xcb"},
                                {"MARLINVIEW_START_URL", server_.Url("/start")},
                                {"MARLINVIEW_ANNOUNCE_HOST", announce},
                                {"MARLINVIEW_PARSE_HOST", announce},
                                // The shell's traces, which some tests wait for.
                                {"QT_LOGGING_RULES", "mv.app.debug=true"}},
                               folder_.path() + "/stderr.txt"));
    shot_ = folder_.path() + "/shot.png";
  }

  // The window's top-left corner on the screen (client area; no window manager runs).
  bool FindWindow() {
    return mvtest::WaitUntil(
        [&] {
          const std::string out = folder_.path() + "/geometry.txt";
          // The program is alone on this display: any visible window with a name is its.
          const std::string cmd =
              "DISPLAY=" + x_.display() +
              " xdotool search --onlyvisible --name . getwindowgeometry --shell %@"
              " > " +
              out + " 2>/dev/null";
          if (std::system(cmd.c_str()) != 0) return false;
          std::ifstream in(out);
          std::string line;
          int x = -1, y = -1, w = 0;
          while (std::getline(in, line)) {
            if (line.rfind("X=", 0) == 0) x = std::atoi(line.c_str() + 2);
            if (line.rfind("Y=", 0) == 0) y = std::atoi(line.c_str() + 2);
            if (line.rfind("WIDTH=", 0) == 0) w = std::atoi(line.c_str() + 6);
            if (line.rfind("HEIGHT=", 0) == 0 && w >= 1000) {
              origin_ = QPoint(x, y);
              return true;
            }
          }
          return false;
        },
        mvtest::kWaitLimitMs, mvtest::Every(100));
  }

  // Takes screenshots until `ready` holds for one (or the bound passes); keeps the last.
  bool ShotUntil(const std::function<bool()>& ready, int ms = mvtest::kWaitLimitMs) {
    return mvtest::WaitUntil(
        [&] {
          image_ = x_.Screenshot(shot_);
          return !image_.isNull() && ready();
        },
        ms, mvtest::Every(200));
  }

  // Colour at a point of the window's client area.
  QColor At(int x, int y) const { return image_.pixelColor(origin_ + QPoint(x, y)); }
  bool IsPage(int x, int y) const { return Distance(At(x, y), kPage) < 12; }
  // How many pixels of `r` (window coordinates) differ clearly from `background`.
  int Drawn(const QRect& r, const QColor& background, int threshold = 60) const {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x) n += Distance(At(x, y), background) > threshold;
    return n;
  }
  void Click(int x, int y) {
    x_.XDoTool("mousemove " + std::to_string(origin_.x() + x) + " " +
               std::to_string(origin_.y() + y) + " click 1");
  }
  // Clicks the start page's link until the page it opens shows.  A page can be painted before
  // the engine takes input: click again while nothing opened.
  bool OpenTheLinkedPage() {
    for (int attempt = 0; attempt < 5; ++attempt) {
      Click(800, 450);
      if (ShotUntil([&] { return Distance(At(800, 450), kSecond) < 12; }, 3000)) return true;
    }
    return false;
  }
  std::string Diagnostics() {
    std::ifstream in(folder_.path() + "/stderr.txt");
    std::stringstream s;
    s << in.rdbuf();
    return "screenshot " + shot_ + "\nprogram stderr:\n" + s.str();
  }
  // Waits until the program's stderr holds `needle`.
  bool WaitForStderr(const std::string& needle, int ms) {
    return mvtest::WaitUntil(
        [&] {
          std::ifstream in(folder_.path() + "/stderr.txt");
          std::stringstream s;
          s << in.rdbuf();
          return s.str().find(needle) != std::string::npos;
        },
        ms);
  }
  // The screen's pixels in `r` (window coordinates).
  QImage Region(const QRect& r) const { return image_.copy(r.translated(origin_)); }
  // Output of a command run on this display.
  std::string Run(const std::string& cmd) {
    const std::string out = folder_.path() + "/run.txt";
    std::system(("DISPLAY=" + x_.display() + " " + cmd + " > " + out + " 2>/dev/null").c_str());
    std::ifstream in(out);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void KeepScreenshot(const char* name) {
    if (const char* dir = std::getenv("MV_SCREENSHOT_DIR")) image_.save(QString(dir) + "/" + name);
  }

  static std::string* iconPng_;
  mvtest::RecordingServer server_{[](const mvtest::RecordedRequest& r) {
    if (r.requestLine.rfind("GET /favicon.ico ", 0) == 0)
      return mvtest::Reply::Make(200, {"Content-Type: image/png"}, *iconPng_);
    if (r.requestLine.rfind("GET /second ", 0) == 0)
      return mvtest::Reply::Make(200, {"Content-Type: text/html; charset=utf-8"},
                                 "<!doctype html><html><head><title>Second</title></head>"
                                 "<body style=\"margin:0;background:#ffa500\"></body></html>");
    // The whole start page is a link that asks for a new window.
    return mvtest::Reply::Make(
        200, {"Content-Type: text/html; charset=utf-8"},
        "<!doctype html><html><head><title>Start page</title></head>"
        "<body style=\"margin:0;background:#1e90ff\"><a href=\"/second\" target=\"_blank\" "
        "style=\"display:block;width:100vw;height:100vh\"></a></body></html>");
  }};
  mvtest::PrivateX x_;
  mvtest::ProgramFolder folder_{MV_PROGRAM_PATH, MV_RUNTIME_DIR};
  mvtest::ProgramProcess program_;
  std::string shot_;
  QImage image_;
  QPoint origin_;
};

std::string* WindowScreenTest::iconPng_ = nullptr;

TEST_F(WindowScreenTest, NavigationRowPageAndStatusBarWhereTheLayoutPutsThem) {
  ASSERT_TRUE(FindWindow()) << Diagnostics();
  // The page fills the browser view, between the navigation row and the status bar, and the
  // site icon has arrived.
  const bool shown = ShotUntil([&] {
    return IsPage(800, 450) && IsPage(1, 30) && IsPage(1598, 879) &&
           Distance(At(136, 14), kIcon) < 12;
  });
  KeepScreenshot("window.png");
  ASSERT_TRUE(shown) << Diagnostics();

  // Browser view: x 0..1599, y 30..879 (the client height 900 less 50).
  for (QPoint p : {QPoint(0, 30), QPoint(1599, 30), QPoint(0, 879), QPoint(1599, 879)})
    EXPECT_TRUE(IsPage(p.x(), p.y())) << p.x() << "," << p.y();
  // Just above it the navigation row, just below it the status bar: not the page.
  for (QPoint p : {QPoint(700, 29), QPoint(700, 880), QPoint(5, 899), QPoint(1595, 899)})
    EXPECT_FALSE(IsPage(p.x(), p.y())) << p.x() << "," << p.y();

  const QColor row = At(1300, 14);  // the window's own background, right of "免费看"'s place
  // The six graphic buttons, each drawn in its place after start-up.
  for (QRect r : {QRect(8, 2, 24, 24), QRect(36, 2, 24, 24), QRect(64, 2, 24, 24),
                  QRect(92, 2, 24, 24), QRect(1176, 2, 24, 24), QRect(1148, 3, 23, 23)})
    EXPECT_GT(Drawn(r, row), 15) << r.x();
  // Nothing between the refresh button and the site icon.
  EXPECT_EQ(Drawn(QRect(117, 4, 6, 20), row), 0);
  // The site icon (a 16-pixel green square, centred in 图片框1).
  EXPECT_LT(Distance(At(136, 14), kIcon), 12);
  // The address bar: a white field from 148 to 1171 holding the start address.
  EXPECT_EQ(At(1100, 14), QColor(Qt::white));
  EXPECT_GT(Drawn(QRect(150, 6, 200, 18), QColor(Qt::white)), 40);
  // "设置" at W - 50.
  EXPECT_GT(Drawn(QRect(1550, 2, 24, 24), row), 10);
  // The status bar's background spans the bottom 20 pixels.
  EXPECT_EQ(Distance(At(800, 890), row), 0);
}

TEST_F(WindowScreenTest, SettingsShowsThePanelAboveThePage) {
  ASSERT_TRUE(FindWindow()) << Diagnostics();
  ASSERT_TRUE(ShotUntil([&] { return IsPage(800, 450); })) << Diagnostics();
  Click(1550 + 12, 2 + 12);
  // 外形框1 (528 x 456) centred: left 1600 / 2 - 264 = 536, top 900 / 2 - 228 = 222.
  const QRect panel(536, 222, 528, 456);
  const bool shown = ShotUntil([&] { return !IsPage(panel.x() + 5, panel.y() + 300); }, 10000);
  KeepScreenshot("settings.png");
  ASSERT_TRUE(shown) << Diagnostics();
  // The panel's own area, over the page, everywhere inside its frame...
  for (QPoint p :
       {QPoint(2, 2), QPoint(525, 2), QPoint(2, 453), QPoint(525, 453), QPoint(264, 300)})
    EXPECT_FALSE(IsPage(panel.x() + p.x(), panel.y() + p.y())) << p.x() << "," << p.y();
  // ...and the page right outside it.
  for (QPoint p : {QPoint(-3, 200), QPoint(531, 200), QPoint(264, -3), QPoint(264, 459)})
    EXPECT_TRUE(IsPage(panel.x() + p.x(), panel.y() + p.y())) << p.x() << "," << p.y();
  // The two pictures (222 x 222 at 23,34 and 280,34) are drawn.
  const QColor panelBack = At(panel.x() + 264, panel.y() + 300);
  EXPECT_GT(Drawn(QRect(panel.x() + 23, panel.y() + 34, 222, 222), panelBack), 5000);
  EXPECT_GT(Drawn(QRect(panel.x() + 280, panel.y() + 34, 222, 222), panelBack), 1000);
  // The message box (white) and the send button beside it.
  EXPECT_EQ(At(panel.x() + 100, panel.y() + 380), QColor(Qt::white));
  EXPECT_GT(Drawn(QRect(panel.x() + 432, panel.y() + 349, 72, 72), panelBack, 20), 100);

  // "关闭" hides it again: the page shows through.
  Click(panel.x() + 498 + 12, panel.y() + 7 + 8);
  EXPECT_TRUE(ShotUntil([&] { return IsPage(panel.x() + 5, panel.y() + 300); }, 10000))
      << Diagnostics();
}

TEST_F(WindowScreenTest, ResizedWindowMovesTheRowAndTheView) {
  ASSERT_TRUE(FindWindow()) << Diagnostics();
  ASSERT_TRUE(ShotUntil([&] { return IsPage(800, 450); })) << Diagnostics();
  x_.XDoTool("search --onlyvisible --name . windowsize %@ 1000 700");
  // Browser view 1000 x 650; go button at 1000 * 0.64 + 152 = 792, "设置" at 950.
  // The view is resized first; the row's buttons are painted at their new places just after.
  const bool moved = ShotUntil([&] {
    return IsPage(999, 679) && !IsPage(999, 680) && !IsPage(1000, 400) &&
           Drawn(QRect(764, 3, 23, 23), At(880, 14)) > 15 &&
           Drawn(QRect(792, 2, 24, 24), At(880, 14)) > 15;
  });
  KeepScreenshot("resized.png");
  ASSERT_TRUE(moved) << Diagnostics();
  const QColor row = At(880, 14);  // between the go button and "设置"
  EXPECT_GT(Drawn(QRect(792, 2, 24, 24), row), 15);
  EXPECT_GT(Drawn(QRect(764, 3, 23, 23), row), 15);
  EXPECT_GT(Drawn(QRect(950, 2, 24, 24), row), 10);
  EXPECT_EQ(At(700, 14), QColor(Qt::white));  // the address bar, 640 wide from 148
  EXPECT_EQ(At(789, 14), row);
}

TEST_F(WindowScreenTest, LinkToANewWindowOpensInTheSameView) {
  ASSERT_TRUE(FindWindow()) << Diagnostics();
  ASSERT_TRUE(ShotUntil([&] { return IsPage(800, 450); })) << Diagnostics();
  const bool opened = OpenTheLinkedPage();
  KeepScreenshot("new_window.png");
  ASSERT_TRUE(opened) << Diagnostics();
  // Still one window on the screen.
  const std::string out = folder_.path() + "/windows.txt";
  std::system(("DISPLAY=" + x_.display() + " xdotool search --onlyvisible --name . > " + out +
               " 2>/dev/null")
                  .c_str());
  std::ifstream in(out);
  int windows = 0;
  for (std::string line; std::getline(in, line);) windows += !line.empty();
  EXPECT_EQ(windows, 1);
}

TEST_F(WindowScreenTest, HomeShowsTheFavoritesPageAndEmptiesTheBar) {
  ASSERT_TRUE(FindWindow()) << Diagnostics();
  auto addressShown = [&] { return Drawn(QRect(150, 6, 200, 18), QColor(Qt::white)) > 40; };
  ASSERT_TRUE(ShotUntil([&] { return IsPage(800, 450) && addressShown(); })) << Diagnostics();
  Click(8 + 12, 2 + 12);
  const bool shown = ShotUntil(
      [&] {
        return Distance(At(800, 450), kFavoritesPage) < 6 &&
               Distance(At(60, 110), kFirstTile) < 12 && !addressShown();
      },
      15000);
  KeepScreenshot("favorites.png");
  ASSERT_TRUE(shown) << Diagnostics();
  // A local page: no site icon.
  EXPECT_GT(Distance(At(136, 14), kIcon), 100);
  // The page was written beside the program, with the default icon and the delete image.
  for (const char* file : {"/sc.html", "/favicon.ico", "/gb.png"})
    EXPECT_TRUE(std::filesystem::exists(folder_.path() + file)) << file;
}

// The settings panel's welcome level box, where the check box before it reaches over it:
// a click goes into the box and what is typed replaces its "20"; the check box stays as it
// was.
TEST_F(WindowScreenTest, WelcomeLevelBoxTakesAClickAndTyping) {
  ASSERT_TRUE(FindWindow()) << Diagnostics();
  ASSERT_TRUE(ShotUntil([&] { return IsPage(800, 450); })) << Diagnostics();
  Click(1550 + 12, 2 + 12);
  const QPoint panel(536, 222);
  ASSERT_TRUE(ShotUntil([&] { return !IsPage(panel.x() + 5, panel.y() + 300); }, 10000))
      << Diagnostics();
  const QRect box(panel.x() + 120, panel.y() + 278, 28, 20);       // 编辑框等级
  const QRect indicator(panel.x() + 25, panel.y() + 276, 24, 24);  // 选择框斗鱼's box
  const QImage boxBefore = Region(box);
  const QImage indicatorBefore = Region(indicator);
  Click(box.x() + 14, box.y() + 10);
  x_.XDoTool("key --clearmodifiers ctrl+a");
  x_.XDoTool("type --delay 30 -- 7");
  const bool typed = ShotUntil([&] { return Region(box) != boxBefore; }, 10000);
  KeepScreenshot("level_box.png");
  ASSERT_TRUE(typed) << Diagnostics();
  EXPECT_EQ(Region(indicator), indicatorBefore) << "the check box reacted: " << Diagnostics();
}

// Asked for a window narrower than the navigation row, the window keeps its minimum size (the
// size hints say so to any window manager); at that size every control of the row shows and
// "设置" opens the panel.
TEST_F(WindowScreenTest, NarrowWindowKeepsTheNavigationRowAndTheSettings) {
  ASSERT_TRUE(FindWindow()) << Diagnostics();
  ASSERT_TRUE(ShotUntil([&] { return IsPage(800, 450); })) << Diagnostics();
  const std::string id = Run("xdotool search --onlyvisible --name .");
  ASSERT_FALSE(id.empty());
  const std::string hints = Run("xprop -id " + id.substr(0, id.find('\n')) + " WM_NORMAL_HINTS");
  EXPECT_NE(hints.find("minimum size: 760 by 455"), std::string::npos) << hints;
  x_.XDoTool("search --onlyvisible --name . windowsize %@ 760 455");
  // Address bar 486 wide from 148, favorites at 610, go at 638, "设置" at 710.
  const QRect rowControls[] = {QRect(8, 2, 24, 24),  QRect(36, 2, 24, 24),  QRect(64, 2, 24, 24),
                               QRect(92, 2, 24, 24), QRect(610, 3, 23, 23), QRect(638, 2, 24, 24)};
  // Every control of the row painted: the buttons are drawn one after another after a resize.
  auto rowDrawn = [&] {
    const QColor row = At(700, 14);  // between the go button and "设置"
    for (QRect r : rowControls)
      if (Drawn(r, row) <= 15) return false;
    return true;
  };
  const bool moved = ShotUntil([&] { return IsPage(759, 404) && !IsPage(760, 300) && rowDrawn(); });
  KeepScreenshot("narrow.png");
  ASSERT_TRUE(moved) << Diagnostics();
  const QColor row = At(700, 14);
  EXPECT_GT(Drawn(QRect(710, 2, 24, 24), row), 10);  // "设置"
  EXPECT_EQ(At(500, 14), QColor(Qt::white));         // the address bar
  Click(710 + 12, 2 + 12);
  // 外形框1 at 760 / 2 - 264 = 116, 455 / 2 - 228 = -0.5, truncated to 0.
  const bool shown = ShotUntil([&] { return !IsPage(116 + 5, 300); }, 10000);
  KeepScreenshot("narrow_settings.png");
  ASSERT_TRUE(shown) << Diagnostics();
  for (QPoint p : {QPoint(116 + 2, 40), QPoint(116 + 525, 40), QPoint(116 + 264, 300)})
    EXPECT_FALSE(IsPage(p.x(), p.y())) << p.x() << "," << p.y();
  // "关闭" (at 498, 7 in the panel) is inside the window and hides the panel.
  Click(116 + 498 + 12, 7 + 8);
  EXPECT_TRUE(ShotUntil([&] { return IsPage(116 + 5, 300); }, 10000)) << Diagnostics();
}

// On the favorites page, refresh and then one click on a tile's delete mark deletes it.
TEST_F(WindowScreenTest, RefreshOnTheFavoritesPageThenTheFirstDeleteClickDeletes) {
  ASSERT_TRUE(FindWindow()) << Diagnostics();
  auto addressShown = [&] { return Drawn(QRect(150, 6, 200, 18), QColor(Qt::white)) > 40; };
  ASSERT_TRUE(ShotUntil([&] { return IsPage(800, 450) && addressShown(); })) << Diagnostics();
  Click(8 + 12, 2 + 12);
  ASSERT_TRUE(ShotUntil(
      [&] {
        return Distance(At(800, 450), kFavoritesPage) < 6 &&
               Distance(At(60, 110), kFirstTile) < 12 && !addressShown();
      },
      15000))
      << Diagnostics();
  // Refresh (pressed again while the button is still disabled by the page's own load) until
  // the reload has ended.
  bool reloaded = false;
  for (int attempt = 0; attempt < 5 && !reloaded; ++attempt) {
    Click(92 + 12, 2 + 12);
    reloaded = WaitForStderr("history navigation: its load ended without an address change", 3000);
  }
  ASSERT_TRUE(reloaded) << Diagnostics();
  // The delete mark: the small red picture at the right end of the strip below the tile's
  // caption (tile 1: 40 to 392 across the 1600-pixel page, its link block 110 high from 40;
  // the page from y 30).
  // (the picture may show a moment after the tile)
  QRect mark;
  const bool markShown = ShotUntil([&] {
    mark = QRect();
    if (Distance(At(60, 110), kFirstTile) >= 12) return false;
    for (int y = 30 + 150; y < 30 + 200; ++y)
      for (int x = 40; x < 392; ++x)
        if (At(x, y).red() > 150 && At(x, y).green() < 120) mark |= QRect(x, y, 1, 1);
    return mark.isValid();
  });
  KeepScreenshot("favorites_after_refresh.png");
  ASSERT_TRUE(markShown && mark.width() < 20 && mark.height() < 20)
      << mark.x() << "," << mark.y() << " " << mark.width() << "x" << mark.height() << " "
      << Diagnostics();
  Click(mark.center().x(), mark.center().y());
  std::string collection;
  mvtest::WaitUntil(
      [&] {
        std::ifstream in(folder_.path() + "/Collection.ini", std::ios::binary);
        collection.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return collection.find("Tile|") == std::string::npos;
      },
      10000);
  EXPECT_EQ(collection.find("Tile|"), std::string::npos)
      << "the first click on the delete mark did not delete: " << Diagnostics();
}

// Back to a web page, then a file address typed into the bar: that file opens (the back
// button's flag was spent on the web page, not kept for the next local page).
TEST_F(WindowScreenTest, AfterBackATypedFileAddressOpensThatFile) {
  const QColor kFile(0x80, 0x00, 0x80);
  std::ofstream(folder_.path() + "/other.html", std::ios::binary)
      << "<!doctype html><html><head><title>Other</title></head>"
         "<body style=\"margin:0;background:#800080\"></body></html>";
  ASSERT_TRUE(FindWindow()) << Diagnostics();
  ASSERT_TRUE(ShotUntil([&] { return IsPage(800, 450); })) << Diagnostics();
  ASSERT_TRUE(OpenTheLinkedPage()) << Diagnostics();
  // Back (pressed again while the button is still disabled by the second page's load).
  bool back = false;
  for (int attempt = 0; attempt < 5 && !back; ++attempt) {
    Click(36 + 12, 2 + 12);
    back = ShotUntil([&] { return IsPage(800, 450); }, 3000);
  }
  ASSERT_TRUE(back) << Diagnostics();
  Click(400, 14);
  x_.XDoTool("key --clearmodifiers ctrl+a");
  x_.XDoTool("type --delay 10 -- 'file://" + folder_.path() + "/other.html'");
  x_.XDoTool("key --clearmodifiers Return");
  const bool shown = ShotUntil([&] {
    return Distance(At(800, 450), kFile) < 12 || Distance(At(800, 450), kFavoritesPage) < 6;
  });
  KeepScreenshot("typed_file.png");
  ASSERT_TRUE(shown) << Diagnostics();
  EXPECT_LT(Distance(At(800, 450), kFile), 12) << "not the typed file: " << Diagnostics();
}

}  // namespace
