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

  // HistoryNavFlag: set by back, forward and refresh for the load they start, and consumed by
  // that load: by its address change (of a local or a web page), or by its end when the
  // address did not change (a refresh).  A navigation the user starts otherwise clears it.
  void SetHistoryNavFlag() { historyNav_.store(kHistoryNavSet, std::memory_order_release); }
  bool HistoryNavFlag() const {
    return historyNav_.load(std::memory_order_acquire) != kHistoryNavClear;
  }
  // Answers the flag and clears it in one step.
  bool TakeHistoryNavFlag() {
    return historyNav_.exchange(kHistoryNavClear, std::memory_order_acq_rel) != kHistoryNavClear;
  }
  void ClearHistoryNavFlag() { historyNav_.store(kHistoryNavClear, std::memory_order_release); }
  // A main-frame load started: a set flag now belongs to it.  Answers whether it took one.
  bool HistoryNavLoadStarted() {
    uint8_t expected = kHistoryNavSet;
    return historyNav_.compare_exchange_strong(expected, kHistoryNavLoading,
                                               std::memory_order_acq_rel);
  }
  // A main-frame load ended: the flag of the load it belonged to is spent, address change or
  // not.  A flag set after that load started is kept for the load it asked for.  Answers
  // whether a flag was spent.
  bool HistoryNavLoadEnded() {
    uint8_t expected = kHistoryNavLoading;
    return historyNav_.compare_exchange_strong(expected, kHistoryNavClear,
                                               std::memory_order_acq_rel);
  }

 private:
  std::atomic<int32_t> currentView_{0};
  static constexpr uint8_t kHistoryNavClear = 0;
  static constexpr uint8_t kHistoryNavSet = 1;      // waiting for its load to start
  static constexpr uint8_t kHistoryNavLoading = 2;  // its load is under way
  std::atomic<uint8_t> historyNav_{kHistoryNavClear};
  mutable std::mutex mu_;  // guards the members below
  std::string programDir_;
  Announcement announcement_;
  std::shared_ptr<Favorites> favorites_;
};

}  // namespace mv
