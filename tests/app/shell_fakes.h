// Stand-ins for the window and the browser view in the shell's tests: both record every
// call, in order, into one shared log of readable lines.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell/shell_ui.h"

namespace mvtest {

class CallLog {
 public:
  void Add(std::string line) {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.clear();
  }
  // True when a line starting with `prefix` is in the log (wait for it with mvtest::WaitUntil).
  bool Has(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& l : lines_)
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

inline const char* ButtonName(mv::NavButton b) {
  switch (b) {
    case mv::NavButton::kBack:
      return "back";
    case mv::NavButton::kForward:
      return "forward";
    case mv::NavButton::kRefresh:
      return "refresh";
  }
  return "?";
}

// Applies every change at once, on the calling thread, and logs it.  A site icon is logged
// as "icon:<bytes>" or, when the change came too late, "icon dropped:<bytes>".
class FakeUi : public mv::ShellUi {
 public:
  explicit FakeUi(CallLog& log) : log_(log) {}
  void SetAddressText(const mv::Text& text) override { log_.Add("address:" + text); }
  void SetFreeWatchVisible(bool visible) override {
    log_.Add(std::string("free watch:") + (visible ? "shown" : "hidden"));
  }
  void SetSiteIcon(const mv::Bytes& bytes, std::function<bool()> stillCurrent) override {
    if (beforeIcon) beforeIcon();
    log_.Add((stillCurrent() ? "icon:" : "icon dropped:") + bytes);
  }
  void ClearSiteIcon() override { log_.Add("icon cleared"); }
  void SetNavButtonEnabled(mv::NavButton button, bool enabled) override {
    log_.Add(std::string(ButtonName(button)) + (enabled ? ":enabled" : ":disabled"));
  }
  void SetWindowTitle(const mv::Text& title) override { log_.Add("title:" + title); }
  void SetStatusText(const mv::Text& text) override { log_.Add("status:" + text); }

  std::function<void()> beforeIcon;  // runs before an icon change is applied

 private:
  CallLog& log_;
};

class FakeView : public mv::ViewCommands {
 public:
  explicit FakeView(CallLog& log) : log_(log) {}
  void LoadUrl(int32_t view, const mv::Text& url) override {
    log_.Add("load " + std::to_string(view) + ":" + url);
    if (onLoad) onLoad();
  }
  int32_t CanGoBack(int32_t view) override {
    log_.Add("can go back? " + std::to_string(view));
    return canGoBack[view];
  }
  int32_t CanGoForward(int32_t view) override {
    log_.Add("can go forward? " + std::to_string(view));
    return canGoForward[view];
  }
  void GoBack(int32_t view) override { log_.Add("go back " + std::to_string(view)); }
  void GoForward(int32_t view) override { log_.Add("go forward " + std::to_string(view)); }
  void Reload(int32_t view) override { log_.Add("reload " + std::to_string(view)); }
  void FitViewToControl() override { log_.Add("fit" + (onFit ? " " + onFit() : std::string())); }

  std::map<int32_t, int32_t> canGoBack, canGoForward;
  std::function<std::string()> onFit;  // adds what it answers to the "fit" line
  std::function<void()> onLoad;        // runs inside every LoadUrl

 private:
  CallLog& log_;
};

}  // namespace mvtest
