// The pauses of the chat assistant go through one clock, so that tests run the long waits at
// once and a stop ends any pause in progress.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace mv {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // The present moment on the steady clock (not scaled); the ages of queued entries are taken
  // from it.
  virtual TimePoint Now() const { return std::chrono::steady_clock::now(); }
  // Waits `ms` milliseconds; false when the clock was stopped before or during the wait.
  virtual bool Sleep(int ms) = 0;
  // Ends every wait in progress and makes later waits answer false at once.
  virtual void Stop() = 0;
  virtual bool Stopped() const = 0;
  // Stopped by Stop: the web requests made during a pause-free step (robot, translation) run
  // in a StopScope with it, so that a stop ends them at once.  The default never stops.
  virtual std::stop_token StopToken() const { return {}; }
  // The factor every pause is multiplied by; the rules' times (cooldowns, the per-minute cap,
  // timed intervals) are measured on the same scale.
  virtual double Scale() const { return 1.0; }
};

// Waits on the steady clock; Stop wakes every waiter at once.  Every pause is multiplied by
// PauseScale().
class RealClock : public Clock {
 public:
  RealClock();
  explicit RealClock(double scale);
  bool Sleep(int ms) override;
  void Stop() override;
  bool Stopped() const override;
  std::stop_token StopToken() const override { return stopSource_.get_token(); }
  double Scale() const override { return scale_; }

 private:
  const double scale_;
  std::stop_source stopSource_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
};

// The factor for the assistant's pauses that MARLINVIEW_PAUSE_SCALE gives, for tests only
// (for instance "0.05" runs the 4000 ms pauses in 200 ms).  Values below kMinPauseScale are
// refused, so the variable can never take away the pause between automatic posts.
inline constexpr double kMinPauseScale = 0.05;
inline constexpr double kMaxPauseScale = 1000.0;
// The factor `value` stands for: 1 when it is null, empty, not a number or outside
// kMinPauseScale..kMaxPauseScale; a refused value is a warning in mv.chat.
double PauseScaleFrom(const char* value);
// PauseScaleFrom(MARLINVIEW_PAUSE_SCALE), read once per process.
double PauseScale();

}  // namespace mv
