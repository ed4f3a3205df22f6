/*
 * Forwards the browser view's events to ShellState, ViewCommands, ShellUi and Navigation. Only
 * main-frame events, where the frame text is empty, reach Navigation; a frame inside the page
 * changes only the buttons. History buttons come either from asking the view or from an event's
 * own flags, whichever arrives last.
 */
#include "app/shell/browser_event_handlers.h"

#include <utility>

namespace mv {

BrowserEventHandlers::BrowserEventHandlers(ShellState& state, ViewCommands& view,
                                           std::shared_ptr<ShellUi> ui, Navigation& navigation)
    : state_(state), view_(view), ui_(std::move(ui)), navigation_(navigation) {}

void BrowserEventHandlers::OnViewCreated(int32_t view) {
  state_.SetCurrentViewId(view);
  view_.FitViewToControl();
}

void BrowserEventHandlers::OnViewClosing(int32_t view) { state_.ClearCurrentViewIf(view); }

void BrowserEventHandlers::OnLoadStarted(int32_t, const Text& frame) {
  if (frame.empty()) navigation_.OnMainFrameLoadStarted();
  // All three stay disabled until a load of any frame finishes.
  ui_->SetNavButtonEnabled(NavButton::kForward, false);
  ui_->SetNavButtonEnabled(NavButton::kBack, false);
  ui_->SetNavButtonEnabled(NavButton::kRefresh, false);
}

void BrowserEventHandlers::SetHistoryButtons(int32_t view) {
  // The view answers with a number; any non-zero value enables the button.
  ui_->SetNavButtonEnabled(NavButton::kForward, view_.CanGoForward(view) != 0);
  ui_->SetNavButtonEnabled(NavButton::kBack, view_.CanGoBack(view) != 0);
}

void BrowserEventHandlers::OnLoadFinished(int32_t view, const Text& frame) {
  SetHistoryButtons(view);
  // Refresh comes back after any frame's load, not only the main frame's.
  ui_->SetNavButtonEnabled(NavButton::kRefresh, true);
  if (frame.empty()) navigation_.OnMainFrameLoadFinished();
}

void BrowserEventHandlers::OnPageReady(int32_t view) { SetHistoryButtons(view); }

void BrowserEventHandlers::OnLoadStateChanged(int32_t, bool, bool canGoBack, bool canGoForward) {
  ui_->SetNavButtonEnabled(NavButton::kBack, canGoBack);
  ui_->SetNavButtonEnabled(NavButton::kForward, canGoForward);
}

bool BrowserEventHandlers::OnNewWindowRequested(int32_t view, const Text& target) {
  view_.LoadUrl(view, target);
  return true;
}

void BrowserEventHandlers::OnAddressChanged(int32_t, const Text& address) {
  navigation_.OnAddressChanged(address);
}

void BrowserEventHandlers::OnTitleChanged(int32_t, const Text& title) {
  ui_->SetWindowTitle(title);
}

void BrowserEventHandlers::OnStatusTextChanged(int32_t, const Text& text) {
  ui_->SetStatusText(text);
}

void BrowserEventHandlers::OnConsoleMessage(int32_t, const Text& message) {
  ui_->SetStatusText(message);
}

}  // namespace mv
