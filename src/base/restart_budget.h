// RestartBudget: how many times something may be brought back by itself within a sliding
// window of time (the browser engine by the main window, a page by the companion).  The
// caller passes the time, so the rule is tested without waiting: any monotonic milliseconds
// will do.  Not thread-safe: one owner thread.  Qt-free, header-only.
#pragma once

#include <cstdint>
#include <deque>

namespace mv {

class RestartBudget {
 public:
  RestartBudget(int allowed, int64_t windowMs) : allowed_(allowed), windowMs_(windowMs) {}

  // True, and the restart is counted, when fewer than `allowed` restarts were counted in the
  // `windowMs` before `nowMs`; false (nothing counted) otherwise.
  bool Take(int64_t nowMs) {
    Forget(nowMs);
    if (static_cast<int>(taken_.size()) >= allowed_) return false;
    taken_.push_back(nowMs);
    return true;
  }

  // Restarts still counted at `nowMs`.
  int Used(int64_t nowMs) {
    Forget(nowMs);
    return static_cast<int>(taken_.size());
  }

  // Forgets every restart (the user asked for a new try).
  void Reset() { taken_.clear(); }

 private:
  void Forget(int64_t nowMs) {
    while (!taken_.empty() && nowMs - taken_.front() >= windowMs_) taken_.pop_front();
  }

  const int allowed_;
  const int64_t windowMs_;
  std::deque<int64_t> taken_;
};

}  // namespace mv
