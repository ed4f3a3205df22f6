// The shell's reaction to the browser view's events: which sub-view is current, the enabled
// state of back, forward and refresh, the window title, the status bar, new-window requests
// and (through Navigation) address changes.
//
// Texts arrive already converted to program text.  Every handler runs its steps in order;
// its changes to the window go through ShellUi, which applies them in call order, so with
// the browser view delivering one event after another the last event delivered wins.
#pragma once

#include <cstdint>
#include <memory>

#include "app/shell/navigation.h"
#include "app/shell/shell_state.h"
#include "app/shell/shell_ui.h"
#include "base/text.h"

namespace mv {

class BrowserEventHandlers {
 public:
  BrowserEventHandlers(ShellState& state, ViewCommands& view, std::shared_ptr<ShellUi> ui,
                       Navigation& navigation);
  BrowserEventHandlers(const BrowserEventHandlers&) = delete;
  BrowserEventHandlers& operator=(const BrowserEventHandlers&) = delete;

  // CurrentViewId := view, then the views are fitted to the control.
  void OnViewCreated(int32_t view);
  // Clears CurrentViewId when it is this view.
  void OnViewClosing(int32_t view);
  // Back, forward and refresh disabled.  `frame` is empty for the page itself (main frame),
  // the frame's path for a frame inside it.
  void OnLoadStarted(int32_t view, const Text& frame = Text());
  // Forward and back from the view's answers (in that order), then refresh enabled.
  void OnLoadFinished(int32_t view, const Text& frame = Text());
  // Forward and back from the view's answers.
  void OnPageReady(int32_t view);
  // Back and forward from the event's flags; the loading flag is not used.
  void OnLoadStateChanged(int32_t view, bool loading, bool canGoBack, bool canGoForward);
  // Loads the target in the requesting view; answers true (no new window is opened).
  bool OnNewWindowRequested(int32_t view, const Text& target);
  void OnAddressChanged(int32_t view, const Text& address);
  void OnTitleChanged(int32_t view, const Text& title);
  void OnStatusTextChanged(int32_t view, const Text& text);
  void OnConsoleMessage(int32_t view, const Text& message);

 private:
  void SetHistoryButtons(int32_t view);

  ShellState& state_;
  ViewCommands& view_;
  const std::shared_ptr<ShellUi> ui_;
  Navigation& navigation_;
};

}  // namespace mv
