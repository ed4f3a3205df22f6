// The main window's layout: its controls in one table (name, kind, parent, place, caption,
// state at start), the rules that move some of them when the window's size changes, and where
// the settings panel and the favorites notice appear.  The window builds its controls from
// the table and lays them out by its rules; no widget types here.
//
// Rule arithmetic: every value is computed in double precision and truncated toward zero;
// negative results are kept as they are.
#pragma once

#include <string_view>

namespace mv {

// The main window's size as the layout sees it.
struct WindowSize {
  int outerWidth = 0;    // W: the whole window, frame included
  int outerHeight = 0;   // H
  int clientWidth = 0;   // CW: the client area
  int clientHeight = 0;  // CH
};

// What a control is.  The window makes one widget class for each kind.
enum class ControlKind {
  kButton,            // a push button showing its caption
  kEditBox,           // a single-line edit box
  kMultiLineEditBox,  // a multi-line edit box, its vertical scroll bar always shown
  kLabel,             // plain text
  kPressableLabel,    // plain text that reports a left press
  kColumnLabel,       // text standing in one column, one character under the other
  kTransLabel,        // plain text without a background that reports a left press
  kCheckBox,          // a check box with its caption, unchecked
  kShapeBox,          // a framed panel that holds other controls, above the browser's page
  kPictureBox,        // shows one picture (`image`), or nothing
  kGraphicButton,     // a 24 x 24 button drawn by the state images `image`_0/_1.png
  kStatusBar,         // one part, docked by its rules
  kBrowserView,       // the browser view, made from its stored property block
};

// Left, top, width and height in pixels, relative to the parent.
struct ControlRect {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int right() const { return left + width; }  // one past the last column
  int bottom() const { return top + height; }
};
bool Overlap(const ControlRect& a, const ControlRect& b);
bool Contains(const ControlRect& outer, const ControlRect& inner);

// One value a size change sets: `sets` := `from` x factor + offset.
enum class RuleSets { kNothing, kLeft, kTop, kWidth, kHeight };
enum class RuleFrom { kOuterWidth, kClientWidth, kClientHeight };
struct SizeRule {
  RuleSets sets = RuleSets::kNothing;
  RuleFrom from = RuleFrom::kOuterWidth;
  double factor = 0;
  double offset = 0;
};
int RuleValue(const SizeRule& rule, const WindowSize& size);

// Where a control stands among its siblings: as made (later over earlier), over all of them,
// or under all of them.
enum class Stacking { kAsMade, kRaised, kLowered };

enum class FontFace { kInherited, kYaHei };  // kYaHei: "微软雅黑" or the nearest CJK face

struct ControlRow {
  const char* name;  // the control's name, its object name (UTF-8)
  const char* role;  // what it is for; a member of the window holding it is named role + '_'
  ControlKind kind;
  const char* parent = nullptr;  // the shape box that holds it; null: the window
  ControlRect rect;              // at creation, the window being 1600 x 900
  const char* caption = "";      // text at start (UTF-8)
  bool hidden = false;
  bool disabled = false;
  bool centred = false;         // text centred (edit boxes)
  const char* image = nullptr;  // picture file, or a graphic button's image name
  FontFace face = FontFace::kInherited;
  int fontPixels = 0;  // 0: the inherited size
  int textRgb = -1;    // text colour 0xRRGGBB; -1: the style's
  Stacking stacking = Stacking::kAsMade;
  int tab = 0;             // place in the tab chain, 1 first; 0: the made order
  SizeRule rules[3] = {};  // applied on every size change
};

inline constexpr char kSettingsPanelName[] = "外形框1";
inline constexpr char kFavoritesNoticeName[] = "外形框2";
inline constexpr char kBrowserViewName[] = "CEF视图1";

// The controls in the order they are made: a shape box is made with its first control.
// The window starts 1600 x 900 (client area) at left 50, top 50.
// clang-format off
inline constexpr ControlRow kMainWindowControls[] = {
    // The settings panel.
    {.name = "按钮1", .role = "sendButton", .kind = ControlKind::kButton,
     .parent = kSettingsPanelName, .rect = {432, 349, 72, 72}, .caption = "发送", .tab = 7},
    {.name = "编辑框2", .role = "messageBox", .kind = ControlKind::kMultiLineEditBox,
     .parent = kSettingsPanelName, .rect = {23, 349, 401, 72}, .tab = 6},
    // Its text is the announcement's title; a left press opens the announcement's link.
    {.name = "标签5", .role = "announcementLabel", .kind = ControlKind::kPressableLabel,
     .parent = kSettingsPanelName, .rect = {9, 428, 512, 24}},
    // Never shown nor enabled, so it stays unchecked for the whole run.
    {.name = "选择框1", .role = "englishTailCheck", .kind = ControlKind::kCheckBox,
     .parent = kSettingsPanelName, .rect = {234, 308, 80, 24}, .caption = "英文尾巴",
     .hidden = true, .disabled = true},
    // The level boxes hold the lowest viewer level the option answers.  选择框斗鱼 reaches
    // over 编辑框等级 and is made after it: the level boxes stand on top, so clicks and the
    // pointer inside them are theirs.
    {.name = "编辑框机器人", .role = "robotLevel", .kind = ControlKind::kEditBox,
     .parent = kSettingsPanelName, .rect = {339, 278, 28, 20}, .caption = "20", .centred = true,
     .stacking = Stacking::kRaised, .tab = 4},
    {.name = "透明标签3", .role = "robotLevelCaption", .kind = ControlKind::kTransLabel,
     .parent = kSettingsPanelName, .rect = {372, 276, 81, 24}, .caption = "级以上 @vu"},
    {.name = "选择框机器人", .role = "robotCheck", .kind = ControlKind::kCheckBox,
     .parent = kSettingsPanelName, .rect = {234, 276, 104, 24}, .caption = "开启聊天机器人",
     .tab = 3},
    {.name = "选择框斗鱼礼物感谢", .role = "giftCheck", .kind = ControlKind::kCheckBox,
     .parent = kSettingsPanelName, .rect = {25, 308, 128, 24}, .caption = "开启礼物感谢",
     .tab = 5},
    {.name = "透明标签2", .role = "welcomeLevelCaption", .kind = ControlKind::kTransLabel,
     .parent = kSettingsPanelName, .rect = {153, 276, 39, 24}, .caption = "级以上"},
    {.name = "编辑框等级", .role = "welcomeLevel", .kind = ControlKind::kEditBox,
     .parent = kSettingsPanelName, .rect = {120, 278, 28, 20}, .caption = "20", .centred = true,
     .stacking = Stacking::kRaised, .tab = 2},
    {.name = "选择框斗鱼", .role = "welcomeCheck", .kind = ControlKind::kCheckBox,
     .parent = kSettingsPanelName, .rect = {25, 276, 128, 24}, .caption = "开启进房欢迎", .tab = 1},
    // Shown centred by "设置", hidden by "关闭".
    {.name = kSettingsPanelName, .role = "settingsPanel", .kind = ControlKind::kShapeBox,
     .rect = {264, 120, 528, 456}, .hidden = true},
    // One character under the other in the 16-pixel column between the pictures.
    {.name = "标签2", .role = "tippingCaption", .kind = ControlKind::kColumnLabel,
     .parent = kSettingsPanelName, .rect = {254, 36, 16, 220},
     .caption = "扫码打赏 你说多少就多少 感谢", .face = FontFace::kYaHei, .fontPixels = 12},
    {.name = "标签1", .role = "noticeLine", .kind = ControlKind::kLabel,
     .parent = kSettingsPanelName, .rect = {8, 3, 445, 24},
     .caption = "本软件完全免费！严禁倒卖！ 反馈：marlinview.net"},
    {.name = "透明标签1", .role = "closeLabel", .kind = ControlKind::kTransLabel,
     .parent = kSettingsPanelName, .rect = {498, 7, 24, 16}, .caption = "关闭"},
    {.name = "图片框3", .role = "rightPicture", .kind = ControlKind::kPictureBox,
     .parent = kSettingsPanelName, .rect = {280, 34, 222, 222}, .image = "tip_right.png"},
    {.name = "图片框2", .role = "leftPicture", .kind = ControlKind::kPictureBox,
     .parent = kSettingsPanelName, .rect = {23, 34, 222, 222}, .image = "tip_left.png"},

    // Docked at the bottom edge over the whole width.
    {.name = "状态条1", .role = "statusBar", .kind = ControlKind::kStatusBar,
     .rect = {8, 8, 634, 20},
     .rules = {{RuleSets::kLeft, RuleFrom::kClientWidth, 0, 0},
               {RuleSets::kTop, RuleFrom::kClientHeight, 1, -20},
               {RuleSets::kWidth, RuleFrom::kClientWidth, 1, 0}}},

    // The "已收藏" notice, shown for a moment at the top right.
    {.name = "标签4", .role = "favoritedLabel", .kind = ControlKind::kLabel,
     .parent = kFavoritesNoticeName, .rect = {8, 4, 64, 24}, .caption = "已收藏",
     .fontPixels = 16},
    {.name = kFavoritesNoticeName, .role = "favoritedNotice", .kind = ControlKind::kShapeBox,
     .rect = {536, 416, 80, 32}, .hidden = true},

    // The navigation row.
    {.name = "透明标签免费看1", .role = "settingsLabel", .kind = ControlKind::kTransLabel,
     .rect = {928, 2, 24, 24}, .caption = "设置",
     .rules = {{RuleSets::kLeft, RuleFrom::kOuterWidth, 1, -50}}},
    // Shown on the pages of the video sites.
    {.name = "透明标签免费看", .role = "freeWatchLabel", .kind = ControlKind::kTransLabel,
     .rect = {864, 2, 40, 24}, .caption = "免费看", .hidden = true, .textRgb = 0xff00ff,
     .rules = {{RuleSets::kLeft, RuleFrom::kOuterWidth, 0.64, 180}}},
    {.name = "图片框1", .role = "siteIcon", .kind = ControlKind::kPictureBox,
     .rect = {124, 2, 24, 25}},
    // Over the right end of the address bar.
    {.name = "图形按钮收藏", .role = "favoriteButton", .kind = ControlKind::kGraphicButton,
     .rect = {832, 3, 23, 23}, .image = "favorite", .stacking = Stacking::kRaised,
     .rules = {{RuleSets::kLeft, RuleFrom::kOuterWidth, 0.64, 124}}},
    {.name = "图形按钮转到", .role = "goButton", .kind = ControlKind::kGraphicButton,
     .rect = {792, 2, 24, 24}, .image = "go",
     .rules = {{RuleSets::kLeft, RuleFrom::kOuterWidth, 0.64, 152}}},
    {.name = "图形按钮刷新", .role = "refreshButton", .kind = ControlKind::kGraphicButton,
     .rect = {92, 2, 24, 24}, .image = "refresh"},
    {.name = "图形按钮前进", .role = "forwardButton", .kind = ControlKind::kGraphicButton,
     .rect = {63, 2, 24, 24}, .image = "forward"},
    {.name = "图形按钮后退", .role = "backButton", .kind = ControlKind::kGraphicButton,
     .rect = {35, 2, 24, 24}, .image = "back"},
    {.name = "图形按钮主页", .role = "homeButton", .kind = ControlKind::kGraphicButton,
     .rect = {7, 2, 24, 24}, .image = "home"},
    {.name = "编辑框地址", .role = "addressBar", .kind = ControlKind::kEditBox,
     .rect = {148, 2, 638, 25}, .face = FontFace::kYaHei, .fontPixels = 16,
     .rules = {{RuleSets::kWidth, RuleFrom::kOuterWidth, 0.64, 0}}},

    // Between the navigation row and the status bar, under everything else.
    {.name = kBrowserViewName, .role = "browser", .kind = ControlKind::kBrowserView,
     .rect = {0, 30, 1600, 850}, .stacking = Stacking::kLowered,
     .rules = {{RuleSets::kWidth, RuleFrom::kClientWidth, 1, 0},
               {RuleSets::kHeight, RuleFrom::kClientHeight, 1, -50}}},
};
// clang-format on

// The row of the control with this name; null when there is none.
const ControlRow* FindControlRow(std::string_view name);

// The place `rect` takes under the row's rules for a window of `size`.
ControlRect ApplySizeRules(const ControlRow& row, ControlRect rect, const WindowSize& size);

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
