// Where the main window's movable controls go when the window's size changes, and where the
// settings panel and the favorites notice appear.  Pure arithmetic: every value is computed in
// double precision and truncated toward zero; negative results are kept as they are.
#pragma once

namespace mv {

// The main window's size as the layout sees it.
struct WindowSize {
  int outerWidth = 0;    // W: the whole window, frame included
  int outerHeight = 0;   // H
  int clientWidth = 0;   // CW: the client area
  int clientHeight = 0;  // CH
};

// The values the size-change layout assigns; everything else keeps its place.
struct ResizeLayout {
  int browserWidth = 0;   // CEF视图1 width := CW
  int browserHeight = 0;  // CEF视图1 height := CH - 50
  int addressWidth = 0;   // 编辑框地址 width := W * 0.64
  int goLeft = 0;         // 图形按钮转到 left := W * 0.64 + 152
  int favoritesLeft = 0;  // 图形按钮收藏 left := W * 0.64 + 124
  int freeWatchLeft = 0;  // 透明标签免费看 ("免费看") left := W * 0.64 + 180
  int settingsLeft = 0;   // 透明标签免费看1 ("设置") left := W - 50
};
ResizeLayout LayOutForSize(const WindowSize& size);

// The smallest client area the main window takes.  At this width every control of the
// navigation row sits inside the window beside the others, "免费看" and "设置" included
// ("设置" at W - 50 stays right of "免费看", which ends at W * 0.64 + 220, from W = 750 on);
// at this height the settings panel's top, "关闭" with it, stays inside the window.
inline constexpr int kMinimumWindowWidth = 760;
inline constexpr int kMinimumWindowHeight = 455;

struct PanelPosition {
  int left = 0;
  int top = 0;
};

// 外形框1 (528 x 456) centred on the window: left := W / 2 - 264, top := H / 2 - 228.
PanelPosition SettingsPanelPosition(const WindowSize& size);

// 外形框2, the "已收藏" notice: left := W - 93, top := 0.
PanelPosition FavoritesNoticePosition(const WindowSize& size);

// Truncation toward zero of a computed position or size (values beyond the int range are
// clamped to it).
int TruncateToInt(double value);

}  // namespace mv
