// The chat assistant's view of the page: the main window's BrowserView, always with the
// frame "" and the option true, on the current view.
#pragma once

#include <atomic>
#include <functional>

#include "app/shell/shell_state.h"
#include "chat/chat_page.h"

namespace mv {

class BrowserView;

class BrowserChatPage : public ChatPage {
 public:
  // `view` and `state` must outlive every call (the window stops the assistant before it
  // destroys the view).
  // `showStatus` (any thread) puts a text into the window's status bar.
  BrowserChatPage(BrowserView& view, ShellState& state,
                  std::function<void(const Text&)> showStatus = {})
      : view_(view), state_(state), showStatus_(std::move(showStatus)) {}

  int32_t CurrentView() override { return state_.CurrentViewId(); }
  Text GetElementInnerHtml(int32_t view, const Text& selector) override;
  void SetElementValue(int32_t view, const Text& selector, const Text& value) override;
  void ClickElement(int32_t view, const Text& selector) override;
  Text EvaluateScript(int32_t view, const Text& script) override;
  bool RunsScripts() const override { return true; }
  void ShowStatus(const Text& text) override;
  // Later calls answer at once (empty), and a request already waiting or queued ends empty.
  void CancelPending() override;

 private:
  BrowserView& view_;
  ShellState& state_;
  const std::function<void(const Text&)> showStatus_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace mv
