/*
 * Size arithmetic for the main window's layout. RuleValue turns one rule into a truncated int,
 * ApplySizeRules applies a row's rules to a rect in order, and the panel positions centre or pin
 * the two shape boxes. FindControlRow looks names up in the table.
 */
#include "app/shell/window_layout.h"

#include <cmath>
#include <limits>

namespace mv {

int TruncateToInt(double value) {
  // NaN maps to 0 and out-of-range values are clamped, so the cast below is always defined.
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (t <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(t);
}

bool Overlap(const ControlRect& a, const ControlRect& b) {
  // Edges are half-open: {0,0,10,10} and {10,0,5,5} only touch, so they do not overlap.
  return a.left < b.right() && b.left < a.right() && a.top < b.bottom() && b.top < a.bottom();
}

bool Contains(const ControlRect& outer, const ControlRect& inner) {
  return inner.left >= outer.left && inner.top >= outer.top && inner.right() <= outer.right() &&
         inner.bottom() <= outer.bottom();
}

int RuleValue(const SizeRule& rule, const WindowSize& size) {
  double from = 0;
  switch (rule.from) {
    case RuleFrom::kOuterWidth:
      from = size.outerWidth;
      break;
    case RuleFrom::kClientWidth:
      from = size.clientWidth;
      break;
    case RuleFrom::kClientHeight:
      from = size.clientHeight;
      break;
  }
  // For example, the freeWatchLabel rule at W = 1000 gives 1000 x 0.64 + 180 = 820.
  return TruncateToInt(from * rule.factor + rule.offset);
}

const ControlRow* FindControlRow(std::string_view name) {
  for (const ControlRow& row : kMainWindowControls)
    if (name == row.name) return &row;
  return nullptr;
}

ControlRect ApplySizeRules(const ControlRow& row, ControlRect rect, const WindowSize& size) {
  // Rules are applied in order, and unused kNothing entries leave the rect alone. For 状态条1 in a
  // 1600 x 900 client area this gives left 0, top 880 and width 1600.
  for (const SizeRule& rule : row.rules) {
    switch (rule.sets) {
      case RuleSets::kNothing:
        break;
      case RuleSets::kLeft:
        rect.left = RuleValue(rule, size);
        break;
      case RuleSets::kTop:
        rect.top = RuleValue(rule, size);
        break;
      case RuleSets::kWidth:
        rect.width = RuleValue(rule, size);
        break;
      case RuleSets::kHeight:
        rect.height = RuleValue(rule, size);
        break;
    }
  }
  return rect;
}

PanelPosition SettingsPanelPosition(const WindowSize& size) {
  // W = 1000 and H = 600 give (236, 72). A window narrower than 528 gives a negative left, which
  // is kept as is.
  return {TruncateToInt(size.outerWidth / 2.0 - 264.0),
          TruncateToInt(size.outerHeight / 2.0 - 228.0)};
}

PanelPosition FavoritesNoticePosition(const WindowSize& size) {
  return {TruncateToInt(size.outerWidth - 93.0), 0};
}

}  // namespace mv
