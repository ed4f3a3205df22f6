#include "app/shell/view_events.h"

#include <utility>

namespace mv {

ViewEvents::ViewEvents(ShellState& state, ViewCommands& view, std::shared_ptr<ShellUi> ui,
                       Navigation& navigation)
    : state_(state), view_(view), ui_(std::move(ui)), navigation_(navigation) {}

void ViewEvents::OnViewCreated(int32_t view) {
  state_.SetCurrentViewId(view);
  view_.FitViewToControl();
}

void ViewEvents::OnViewClosing(int32_t view) { state_.ClearCurrentViewIf(view); }

void ViewEvents::OnLoadStarted(int32_t, const Text& frame) {
  if (frame.empty()) navigation_.OnMainFrameLoadStarted();
  ui_->SetNavButtonEnabled(NavButton::kForward, false);
  ui_->SetNavButtonEnabled(NavButton::kBack, false);
  ui_->SetNavButtonEnabled(NavButton::kRefresh, false);
}

void ViewEvents::SetHistoryButtons(int32_t view) {
  ui_->SetNavButtonEnabled(NavButton::kForward, view_.CanGoForward(view) != 0);
  ui_->SetNavButtonEnabled(NavButton::kBack, view_.CanGoBack(view) != 0);
}

void ViewEvents::OnLoadFinished(int32_t view, const Text& frame) {
  SetHistoryButtons(view);
  ui_->SetNavButtonEnabled(NavButton::kRefresh, true);
  if (frame.empty()) navigation_.OnMainFrameLoadFinished();
}

void ViewEvents::OnPageReady(int32_t view) { SetHistoryButtons(view); }

void ViewEvents::OnLoadStateChanged(int32_t, bool, bool canGoBack, bool canGoForward) {
  ui_->SetNavButtonEnabled(NavButton::kBack, canGoBack);
  ui_->SetNavButtonEnabled(NavButton::kForward, canGoForward);
}

bool ViewEvents::OnNewWindowRequested(int32_t view, const Text& target) {
  view_.LoadUrl(view, target);
  return true;
}

void ViewEvents::OnAddressChanged(int32_t, const Text& address) {
  navigation_.OnAddressChanged(address);
}

void ViewEvents::OnTitleChanged(int32_t, const Text& title) { ui_->SetWindowTitle(title); }

void ViewEvents::OnStatusTextChanged(int32_t, const Text& text) { ui_->SetStatusText(text); }

void ViewEvents::OnConsoleMessage(int32_t, const Text& message) { ui_->SetStatusText(message); }

}  // namespace mv
