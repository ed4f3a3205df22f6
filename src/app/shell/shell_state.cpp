/*
 * Accessors of ShellState. The view id changes through one atomic compare-and-swap, and the
 * folder, announcement and favorites are copied in and out under mu_, so callers hold values, not
 * references into shared state.
 */
#include "app/shell/shell_state.h"

#include <utility>

namespace mv {

bool ShellState::ClearCurrentViewIf(int32_t view) {
  int32_t expected = view;
  // With the current view 7, ClearCurrentViewIf(7) sets 0 and answers true; if view 9 was set
  // meanwhile, nothing changes and it answers false.
  return currentView_.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
}

std::string ShellState::ProgramDir() const {
  std::lock_guard<std::mutex> lock(mu_);
  return programDir_;
}

void ShellState::SetProgramDir(std::string dir) {
  std::lock_guard<std::mutex> lock(mu_);
  programDir_ = std::move(dir);
}

Announcement ShellState::GetAnnouncement() const {
  std::lock_guard<std::mutex> lock(mu_);
  return announcement_;
}

void ShellState::SetAnnouncement(Announcement announcement) {
  std::lock_guard<std::mutex> lock(mu_);
  announcement_ = std::move(announcement);
}

std::shared_ptr<Favorites> ShellState::GetFavorites() const {
  std::lock_guard<std::mutex> lock(mu_);
  return favorites_;
}

void ShellState::SetFavorites(std::shared_ptr<Favorites> favorites) {
  std::lock_guard<std::mutex> lock(mu_);
  favorites_ = std::move(favorites);
}

}  // namespace mv
