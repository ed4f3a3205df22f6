// The state the shell shares between the window's thread, the browser view's event thread
// and the chat assistant: the current view, the program's folder, the announcement, the
// favorites and the navigation flag.  Every member may be used from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/shell/announcement.h"
#include "app/shell/favorites.h"

namespace mv {

class ShellState {
 public:
  ShellState() = default;
  ShellState(const ShellState&) = delete;
  ShellState& operator=(const ShellState&) = delete;

  // CurrentViewId: the browser sub-view that navigation, the address bar and the chat
  // assistant act on; 0 when there is none.
  int32_t CurrentViewId() const { return currentView_.load(std::memory_order_acquire); }
  void SetCurrentViewId(int32_t view) { currentView_.store(view, std::memory_order_release); }
  // Sets CurrentViewId to 0 if it is `view` (one atomic step, so a view created meanwhile is
  // never cleared); answers whether it did.
  bool ClearCurrentViewIf(int32_t view);

  // ProgramDir: the program's folder without a trailing separator; empty until start-up
  // sets it.
  std::string ProgramDir() const;
  void SetProgramDir(std::string dir);

  Announcement GetAnnouncement() const;
  void SetAnnouncement(Announcement announcement);

  // The favorites store; null until start-up has created it.
  std::shared_ptr<Favorites> GetFavorites() const;
  void SetFavorites(std::shared_ptr<Favorites> favorites);

  // HistoryNavFlag: set by back, forward and refresh, consumed by the next address change of
  // a local page.
  void SetHistoryNavFlag() { historyNav_.store(true, std::memory_order_release); }
  bool HistoryNavFlag() const { return historyNav_.load(std::memory_order_acquire); }
  // Answers the flag and clears it in one step.
  bool TakeHistoryNavFlag() { return historyNav_.exchange(false, std::memory_order_acq_rel); }

 private:
  std::atomic<int32_t> currentView_{0};
  std::atomic<bool> historyNav_{false};
  mutable std::mutex mu_;  // guards the members below
  std::string programDir_;
  Announcement announcement_;
  std::shared_ptr<Favorites> favorites_;
};

}  // namespace mv
