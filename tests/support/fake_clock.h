// A clock for the chat assistant's tests: pauses return at once and are added up.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <utility>

#include "chat/clock.h"

namespace mvtest {

// Returns at once and adds up the time asked for.  A hook, when set, runs inside every Sleep
// (before it answers) with the pause's length: tests use it to act "during" a pause.  Its Now()
// moves on by every pause and by Advance, from a fixed start an hour past the clock's epoch.
class FakeClock : public mv::Clock {
 public:
  bool Sleep(int ms) override {
    if (stopped_) return false;
    total_ += ms;
    ++sleeps_;
    if (hook_) hook_(ms);
    return !stopped_;
  }
  TimePoint Now() const override {
    return TimePoint(std::chrono::hours(1)) + std::chrono::milliseconds(total_ + advanced_);
  }
  void Advance(int64_t ms) { advanced_ += ms; }
  void Stop() override {
    stopped_ = true;
    stopSource_.request_stop();
  }
  bool Stopped() const override { return stopped_; }
  std::stop_token StopToken() const override { return stopSource_.get_token(); }

  int64_t TotalMs() const { return total_; }
  int Sleeps() const { return sleeps_; }
  void SetHook(std::function<void(int ms)> hook) { hook_ = std::move(hook); }

 private:
  std::atomic<bool> stopped_{false};
  std::stop_source stopSource_;
  std::atomic<int64_t> total_{0};
  std::atomic<int64_t> advanced_{0};
  std::atomic<int> sleeps_{0};
  std::function<void(int ms)> hook_;
};

}  // namespace mvtest
