/*
 * Checks the main window's control table and the rules that move its controls when the window is
 * resized. At runs a row's table rectangle through ApplySizeRules for a given size. Parameter
 * tables pin the resize results and the centring of the settings panel. Single tests check what
 * the table must hold: unique names and roles, children inside their shape box, no overlaps but
 * two intended ones, a navigation row that fits from the minimum width, and a tab chain through
 * the panel's inputs. Sizes are given as outer width and height, then client width and height.
 */
#include "app/shell/window_layout.h"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace {

using mv::ControlKind;
using mv::ControlRect;
using mv::ControlRow;

// A missing name records a failure and yields a static empty row, so the test goes on without
// dereferencing a null pointer.
const ControlRow& Row(const char* name) {
  const ControlRow* row = mv::FindControlRow(name);
  if (!row) ADD_FAILURE() << "no row " << name;
  static const ControlRow kNone{.name = "", .role = "", .kind = ControlKind::kLabel, .rect = {}};
  return row ? *row : kNone;
}

// Where a control goes in a window of `size`.
ControlRect At(const char* name, const mv::WindowSize& size) {
  return mv::ApplySizeRules(Row(name), Row(name).rect, size);
}

std::string Print(const ControlRect& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.width) +
         "x" + std::to_string(r.height);
}

// ---- The size-change rules ----

struct ResizeCase {
  const char* name;
  mv::WindowSize size;
  // browser view width and height, address bar width, left of go, favorites, 免费看, 设置
  int browserWidth, browserHeight, addressWidth, goLeft, favoritesLeft, freeWatchLeft, settingsLeft;
};
MV_PRINT_CASE(ResizeCase)

// {W, H, CW, CH} -> ...
const ResizeCase kResizeCases[] = {
    {"width_1000", {1000, 700, 1000, 700}, 1000, 650, 640, 792, 764, 820, 950},
    {"initial_1600_by_900", {1600, 900, 1600, 900}, 1600, 850, 1024, 1176, 1148, 1204, 1550},
    {"frame_wider_than_client", {1016, 739, 1000, 700}, 1000, 650, 650, 802, 774, 830, 966},
    {"fractions_truncated", {1001, 455, 1001, 455}, 1001, 405, 640, 792, 764, 820, 951},
    {"width_1003_gives_641_92", {1003, 400, 1003, 400}, 1003, 350, 641, 793, 765, 821, 953},
    {"client_lower_than_50", {300, 40, 300, 40}, 300, -10, 192, 344, 316, 372, 250},
    {"narrower_than_50", {30, 60, 30, 60}, 30, 10, 19, 171, 143, 199, -20},
    {"empty_window", {0, 0, 0, 0}, 0, -50, 0, 152, 124, 180, -50},
};

class ResizeTable : public ::testing::TestWithParam<ResizeCase> {};

// From the table: the browser view takes the client width, and the client height less 50 with no
// floor, so a 40-high client gives -10. The address bar is 0.64 of the outer width, truncated, so
// 1016 gives 650. The lefts of go, favorites and 免费看 are that width plus 152, 124 and 180. 设置 sits
// at the outer width less 50, so 966 for a 1016-wide frame.
TEST_P(ResizeTable, ControlsFollowTheWindow) {
  const ResizeCase& c = GetParam();
  EXPECT_EQ(At("CEF视图1", c.size).width, c.browserWidth);
  EXPECT_EQ(At("CEF视图1", c.size).height, c.browserHeight);
  EXPECT_EQ(At("编辑框地址", c.size).width, c.addressWidth);
  EXPECT_EQ(At("图形按钮转到", c.size).left, c.goLeft);
  EXPECT_EQ(At("图形按钮收藏", c.size).left, c.favoritesLeft);
  EXPECT_EQ(At("透明标签免费看", c.size).left, c.freeWatchLeft);
  EXPECT_EQ(At("透明标签免费看1", c.size).left, c.settingsLeft);
  // The status bar keeps to the bottom edge over the whole width.
  const ControlRect status = At("状态条1", c.size);
  // The status bar keeps its table height and spans the client width from 0. Its top is the client
  // height less that height.
  EXPECT_EQ(Print(status), Print({0, c.size.clientHeight - status.height, c.size.clientWidth,
                                  Row("状态条1").rect.height}));
}

INSTANTIATE_TEST_SUITE_P(Table, ResizeTable, ::testing::ValuesIn(kResizeCases), mvtest::CaseName());

TEST(ResizeRules, NothingElseMoves) {
  const std::set<std::string> moving = {"CEF视图1",     "编辑框地址",     "图形按钮转到",
                                        "图形按钮收藏", "透明标签免费看", "透明标签免费看1",
                                        "状态条1"};
  for (const ControlRow& row : mv::kMainWindowControls) {
    if (moving.count(row.name)) continue;
    // At a size unlike any in the table, each control outside the moving set must come out exactly
    // at its table rectangle.
    EXPECT_EQ(Print(At(row.name, {1000, 700, 980, 660})), Print(row.rect)) << row.name;
  }
}

// ---- The table's guarantees ----

TEST(ControlTable, NamesAndRolesAreUnique) {
  std::set<std::string> names, roles;
  for (const ControlRow& row : mv::kMainWindowControls) {
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(roles.insert(row.role).second) << row.role;
  }
}

TEST(ControlTable, EachControlOfAShapeBoxLiesInsideIt) {
  for (const ControlRow& row : mv::kMainWindowControls) {
    if (!row.parent) continue;
    const ControlRow& box = Row(row.parent);
    EXPECT_EQ(box.kind, ControlKind::kShapeBox) << row.name;
    EXPECT_EQ(box.parent, nullptr) << row.name;
    // Child rectangles are relative to their box, so they are checked against a box-sized
    // rectangle at the origin.
    EXPECT_TRUE(mv::Contains({0, 0, box.rect.width, box.rect.height}, row.rect))
        << row.name << " at " << Print(row.rect);
  }
}

// The places where one control lies over another, as the layout wants: the favorites button
// over the address bar's right end, 选择框斗鱼 reaching over 编辑框等级.
bool MeantToOverlap(const ControlRow& a, const ControlRow& b) {
  // Comparing sets makes the check independent of which of the two rows comes first.
  const std::set<std::string> pair = {a.name, b.name};
  return pair == std::set<std::string>{"编辑框地址", "图形按钮收藏"} ||
         pair == std::set<std::string>{"选择框斗鱼", "编辑框等级"};
}

// Controls side by side do not overlap but where the layout means them to, and there the one
// on top is made to stand over the other.
void ExpectNoOverlapBut(const std::vector<const ControlRow*>& rows, const mv::WindowSize& size) {
  // Each unordered pair is visited once. For an intended overlap only a raised control on one side
  // is required, and no positions are compared.
  for (size_t i = 0; i < rows.size(); ++i)
    for (size_t j = i + 1; j < rows.size(); ++j) {
      const ControlRow& a = *rows[i];
      const ControlRow& b = *rows[j];
      if (MeantToOverlap(a, b)) {
        EXPECT_TRUE(a.stacking == mv::Stacking::kRaised || b.stacking == mv::Stacking::kRaised)
            << a.name << " and " << b.name;
        continue;
      }
      EXPECT_FALSE(mv::Overlap(At(a.name, size), At(b.name, size)))
          << a.name << " " << Print(At(a.name, size)) << " and " << b.name << " "
          << Print(At(b.name, size)) << " at width " << size.outerWidth;
    }
}

TEST(ControlTable, ControlsOfAShapeBoxDoNotOverlap) {
  for (const char* box : {mv::kSettingsPanelName, mv::kFavoritesNoticeName}) {
    std::vector<const ControlRow*> rows;
    for (const ControlRow& row : mv::kMainWindowControls)
      if (row.parent && std::string(row.parent) == box) rows.push_back(&row);
    // Each panel must have children, so a wrong parent name in the table fails here.
    EXPECT_FALSE(rows.empty()) << box;
    ExpectNoOverlapBut(rows, {1600, 900, 1600, 900});
  }
}

// The controls above the browser view: buttons, site icon, address bar, "免费看", "设置".
std::vector<const ControlRow*> NavigationRow() {
  // Collects top-level controls other than the status bar whose table rectangle ends at or above
  // the browser view's table top. The test expects exactly ten of them.
  std::vector<const ControlRow*> rows;
  for (const ControlRow& row : mv::kMainWindowControls)
    if (!row.parent && row.kind != ControlKind::kStatusBar &&
        row.rect.bottom() <= Row(mv::kBrowserViewName).rect.top)
      rows.push_back(&row);
  return rows;
}

TEST(ControlTable, NavigationRowFitsFromTheMinimumWidthOn) {
  ASSERT_EQ(NavigationRow().size(), 10u);
  for (int width : {mv::kMinimumWindowWidth, 800, 1000, 1600, 2560, 3840}) {
    const mv::WindowSize size{width, mv::kMinimumWindowHeight, width, mv::kMinimumWindowHeight};
    const ControlRect browser = At(mv::kBrowserViewName, size);
    for (const ControlRow* row : NavigationRow()) {
      const ControlRect r = At(row->name, size);
      // Each control must lie between the left and right window edges and above the browser view's
      // resized top.
      EXPECT_TRUE(mv::Contains({0, 0, width, browser.top}, r))
          << row->name << " at " << Print(r) << " in a window " << width << " wide";
    }
    ExpectNoOverlapBut(NavigationRow(), size);
    // The browser view fills the rest down to the status bar.
    EXPECT_EQ(browser.bottom(), At("状态条1", size).top);
    EXPECT_EQ(browser.width, width);
  }
}

TEST(ControlTable, AtTheMinimumSizeTheSettingsPanelCanBeClosed) {
  const mv::WindowSize size{mv::kMinimumWindowWidth, mv::kMinimumWindowHeight,
                            mv::kMinimumWindowWidth, mv::kMinimumWindowHeight};
  const mv::PanelPosition p = mv::SettingsPanelPosition(size);
  // The close control's rectangle is relative to the panel, so the panel's offset is added before
  // checking that it lies inside the smallest client area.
  ControlRect close = Row("透明标签1").rect;
  close.left += p.left;
  close.top += p.top;
  EXPECT_TRUE(mv::Contains({0, 0, size.clientWidth, size.clientHeight}, close)) << Print(close);
}

TEST(ControlTable, TabChainRunsThroughThePanelsInputs) {
  // Slot 0 stays empty because rows with tab 0 are outside the chain. Slots 1 to 7 must each hold
  // one row, in the order listed below.
  std::vector<const ControlRow*> chain(8, nullptr);
  for (const ControlRow& row : mv::kMainWindowControls) {
    if (row.tab == 0) continue;
    ASSERT_LT(row.tab, static_cast<int>(chain.size())) << row.name;
    EXPECT_EQ(chain[row.tab], nullptr) << "two rows at " << row.tab;
    chain[row.tab] = &row;
    EXPECT_TRUE(row.kind == ControlKind::kButton || row.kind == ControlKind::kEditBox ||
                row.kind == ControlKind::kMultiLineEditBox || row.kind == ControlKind::kCheckBox)
        << row.name;
    EXPECT_STREQ(row.parent, mv::kSettingsPanelName) << row.name;
  }
  // Each level box right after its check box.
  const std::vector<std::string> expected = {"选择框斗鱼",   "编辑框等级",         "选择框机器人",
                                             "编辑框机器人", "选择框斗鱼礼物感谢", "编辑框2",
                                             "按钮1"};
  for (size_t i = 0; i < expected.size(); ++i) {
    ASSERT_NE(chain[i + 1], nullptr) << i + 1;
    EXPECT_EQ(chain[i + 1]->name, expected[i]);
  }
}

// ---- Where the panels appear ----

struct PanelCase {
  const char* name;
  int outerWidth, outerHeight;
  int left, top;
};
MV_PRINT_CASE(PanelCase)

const PanelCase kPanelCases[] = {
    {"initial_window_1600_by_900", 1600, 900, 536, 222},
    {"width_1001_height_455", 1001, 455, 236, 0},  // 236.5 -> 236, -0.5 -> 0
    {"exactly_the_panel", 528, 456, 0, 0},
    {"smaller_than_the_panel", 400, 300, -64, -78},
    {"odd_sizes_below_the_panel", 527, 455, -0, -0},  // -0.5 -> 0 on both axes
    {"one_pixel_smaller_each_way", 526, 454, -1, -1},
    {"empty_window", 0, 0, -264, -228},
};

class PanelTable : public ::testing::TestWithParam<PanelCase> {};

// The left is (outer width - 528) / 2 and the top is (outer height - 456) / 2, truncated toward
// zero. So 1600 by 900 gives 536 and 222, and 400 by 300 gives -64 and -78, with no clamping at
// the window edge.
TEST_P(PanelTable, SettingsPanelIsCentred) {
  const PanelCase& c = GetParam();
  const mv::PanelPosition got =
      mv::SettingsPanelPosition({c.outerWidth, c.outerHeight, c.outerWidth, c.outerHeight});
  EXPECT_EQ(got.left, c.left);
  EXPECT_EQ(got.top, c.top);
}

INSTANTIATE_TEST_SUITE_P(Table, PanelTable, ::testing::ValuesIn(kPanelCases), mvtest::CaseName());

TEST(SettingsPanel, UsesTheOuterSizeNotTheClientArea) {
  // The 1000 by 700 client area plays no part: 286 is (1100 - 528) / 2 and 172 is (800 - 456) / 2.
  const mv::PanelPosition got = mv::SettingsPanelPosition({1100, 800, 1000, 700});
  EXPECT_EQ(got.left, 286);
  EXPECT_EQ(got.top, 172);
}

TEST(SettingsPanel, CentringUsesThePanelsOwnSize) {
  const ControlRect panel = Row(mv::kSettingsPanelName).rect;
  const mv::PanelPosition got = mv::SettingsPanelPosition({1600, 900, 1600, 900});
  EXPECT_EQ(got.left, (1600 - panel.width) / 2);
  EXPECT_EQ(got.top, (900 - panel.height) / 2);
}

TEST(FavoritesNotice, SitsAtTheRightEdgeOfTheTop) {
  // The left is the outer width less 93, so 1600 gives 1507 and 50 gives -43, not clamped at zero.
  const mv::PanelPosition got = mv::FavoritesNoticePosition({1600, 900, 1584, 861});
  EXPECT_EQ(got.left, 1507);
  EXPECT_EQ(got.top, 0);
  EXPECT_EQ(mv::FavoritesNoticePosition({50, 50, 50, 50}).left, -43);
}

TEST(Truncation, TowardZeroAndClampedToTheIntRange) {
  // Truncation goes toward zero rather than down, so -0.5 becomes 0 and not -1. This is what puts
  // the panel of a 527 by 455 window at 0, 0.
  EXPECT_EQ(mv::TruncateToInt(236.5), 236);
  EXPECT_EQ(mv::TruncateToInt(-0.5), 0);
  EXPECT_EQ(mv::TruncateToInt(-64.9), -64);
  EXPECT_EQ(mv::TruncateToInt(1e12), std::numeric_limits<int>::max());
  EXPECT_EQ(mv::TruncateToInt(-1e12), std::numeric_limits<int>::min());
  EXPECT_EQ(mv::TruncateToInt(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
