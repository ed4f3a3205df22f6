#include "app/shell/window_layout.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/case_name.h"

namespace {

struct ResizeCase {
  const char* name;
  mv::WindowSize size;
  mv::ResizeLayout expected;
};
MV_PRINT_CASE(ResizeCase)

// {W, H, CW, CH} -> {browser w, browser h, address w, go, favorites, 免费看, 设置}
const ResizeCase kResizeCases[] = {
    {"width_1000", {1000, 700, 1000, 700}, {1000, 650, 640, 792, 764, 820, 950}},
    {"initial_1600_by_900", {1600, 900, 1600, 900}, {1600, 850, 1024, 1176, 1148, 1204, 1550}},
    {"frame_wider_than_client", {1016, 739, 1000, 700}, {1000, 650, 650, 802, 774, 830, 966}},
    {"fractions_truncated", {1001, 455, 1001, 455}, {1001, 405, 640, 792, 764, 820, 951}},
    {"width_1003_gives_641_92", {1003, 400, 1003, 400}, {1003, 350, 641, 793, 765, 821, 953}},
    {"client_lower_than_50", {300, 40, 300, 40}, {300, -10, 192, 344, 316, 372, 250}},
    {"narrower_than_50", {30, 60, 30, 60}, {30, 10, 19, 171, 143, 199, -20}},
    {"empty_window", {0, 0, 0, 0}, {0, -50, 0, 152, 124, 180, -50}},
};

class ResizeTable : public ::testing::TestWithParam<ResizeCase> {};

TEST_P(ResizeTable, ControlsFollowTheWindow) {
  const ResizeCase& c = GetParam();
  const mv::ResizeLayout got = mv::LayOutForSize(c.size);
  EXPECT_EQ(got.browserWidth, c.expected.browserWidth);
  EXPECT_EQ(got.browserHeight, c.expected.browserHeight);
  EXPECT_EQ(got.addressWidth, c.expected.addressWidth);
  EXPECT_EQ(got.goLeft, c.expected.goLeft);
  EXPECT_EQ(got.favoritesLeft, c.expected.favoritesLeft);
  EXPECT_EQ(got.freeWatchLeft, c.expected.freeWatchLeft);
  EXPECT_EQ(got.settingsLeft, c.expected.settingsLeft);
}

INSTANTIATE_TEST_SUITE_P(Table, ResizeTable, ::testing::ValuesIn(kResizeCases), mvtest::CaseName());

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

TEST_P(PanelTable, SettingsPanelIsCentred) {
  const PanelCase& c = GetParam();
  const mv::PanelPosition got =
      mv::SettingsPanelPosition({c.outerWidth, c.outerHeight, c.outerWidth, c.outerHeight});
  EXPECT_EQ(got.left, c.left);
  EXPECT_EQ(got.top, c.top);
}

INSTANTIATE_TEST_SUITE_P(Table, PanelTable, ::testing::ValuesIn(kPanelCases), mvtest::CaseName());

TEST(SettingsPanel, UsesTheOuterSizeNotTheClientArea) {
  const mv::PanelPosition got = mv::SettingsPanelPosition({1100, 800, 1000, 700});
  EXPECT_EQ(got.left, 286);
  EXPECT_EQ(got.top, 172);
}

TEST(FavoritesNotice, SitsAtTheRightEdgeOfTheTop) {
  const mv::PanelPosition got = mv::FavoritesNoticePosition({1600, 900, 1584, 861});
  EXPECT_EQ(got.left, 1507);
  EXPECT_EQ(got.top, 0);
  EXPECT_EQ(mv::FavoritesNoticePosition({50, 50, 50, 50}).left, -43);
}

TEST(Truncation, TowardZeroAndClampedToTheIntRange) {
  EXPECT_EQ(mv::TruncateToInt(236.5), 236);
  EXPECT_EQ(mv::TruncateToInt(-0.5), 0);
  EXPECT_EQ(mv::TruncateToInt(-64.9), -64);
  EXPECT_EQ(mv::TruncateToInt(1e12), std::numeric_limits<int>::max());
  EXPECT_EQ(mv::TruncateToInt(-1e12), std::numeric_limits<int>::min());
  EXPECT_EQ(mv::TruncateToInt(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
