// What the shell's navigation and browser-event handling need of the window and of the
// browser view.  The window implements both; the tests implement them with fakes.
#pragma once

#include <cstdint>
#include <functional>

#include "base/text.h"

namespace mv {

// The three navigation buttons whose enabled state follows the page loads.
enum class NavButton { kBack, kForward, kRefresh };

// Changes to the window's controls.  Called from any thread (the browser view's event
// thread, the window's thread, icon fetches); an implementation applies the calls on the
// window's thread in the order they were made, so the last call wins.
class ShellUi {
 public:
  virtual ~ShellUi() = default;

  virtual void SetAddressText(const Text& text) = 0;   // 编辑框地址
  virtual void SetFreeWatchVisible(bool visible) = 0;  // 透明标签免费看 ("免费看")
  // 图片框1: shows the picture decoded from `bytes` (the program's default icon for empty or
  // undecodable bytes) if `stillCurrent` still answers true when the change is applied;
  // otherwise the change is dropped (a later address change has taken over the icon).
  virtual void SetSiteIcon(const Bytes& bytes, std::function<bool()> stillCurrent) = 0;
  virtual void ClearSiteIcon() = 0;
  virtual void SetNavButtonEnabled(NavButton button, bool enabled) = 0;
  virtual void SetWindowTitle(const Text& title) = 0;  // MainWindow
  virtual void SetStatusText(const Text& text) = 0;    // part 0 of 状态条1
};

// The browser-view commands the shell uses (BrowserView in the window).  Callable from any
// thread.
class ViewCommands {
 public:
  virtual ~ViewCommands() = default;

  virtual void LoadUrl(int32_t view, const Text& url) = 0;
  virtual int32_t CanGoBack(int32_t view) = 0;
  virtual int32_t CanGoForward(int32_t view) = 0;
  virtual void GoBack(int32_t view) = 0;
  virtual void GoForward(int32_t view) = 0;
  virtual void Reload(int32_t view) = 0;
  // Fits the views to the control's current size (done on the window's thread, after the
  // UI changes requested before it).
  virtual void FitViewToControl() = 0;
};

}  // namespace mv
