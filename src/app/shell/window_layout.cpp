#include "app/shell/window_layout.h"

#include <cmath>
#include <limits>

namespace mv {

int TruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  const double t = std::trunc(value);
  if (t >= static_cast<double>(std::numeric_limits<int>::max()))
    return std::numeric_limits<int>::max();
  if (t <= static_cast<double>(std::numeric_limits<int>::min()))
    return std::numeric_limits<int>::min();
  return static_cast<int>(t);
}

ResizeLayout LayOutForSize(const WindowSize& size) {
  const double w = size.outerWidth;
  ResizeLayout out;
  out.browserWidth = size.clientWidth;
  out.browserHeight = TruncateToInt(static_cast<double>(size.clientHeight) - 50.0);
  out.addressWidth = TruncateToInt(w * 0.64);
  out.goLeft = TruncateToInt(w * 0.64 + 152.0);
  out.favoritesLeft = TruncateToInt(w * 0.64 + 124.0);
  out.freeWatchLeft = TruncateToInt(w * 0.64 + 180.0);
  out.settingsLeft = TruncateToInt(w - 50.0);
  return out;
}

PanelPosition SettingsPanelPosition(const WindowSize& size) {
  return {TruncateToInt(size.outerWidth / 2.0 - 264.0),
          TruncateToInt(size.outerHeight / 2.0 - 228.0)};
}

PanelPosition FavoritesNoticePosition(const WindowSize& size) {
  return {TruncateToInt(size.outerWidth - 93.0), 0};
}

}  // namespace mv
