/*
 * Reads the test-only pause factor from the environment once per process, and gives a clock whose
 * sleeps wait on a condition variable that Stop wakes. Stop also fires the stop token, so web
 * requests tied to it end.
 */
#include "chat/clock.h"

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/log.h"

namespace mv {

double PauseScaleFrom(const char* value) {
  if (!value || !*value) return 1.0;
  char* end = nullptr;
  const double scale = std::strtod(value, &end);
  // The negated comparison also refuses NaN, and a trailing character such as "0.5x" leaves end
  // short of the terminator, so it is refused.
  if (end == value || *end != '\0' || !(scale >= kMinPauseScale) || scale > kMaxPauseScale) {
    MV_LOG_WARNING(log::kChat) << "MARLINVIEW_PAUSE_SCALE=" << value
                               << " refused (a test-only factor from " << kMinPauseScale << " to "
                               << kMaxPauseScale << "); the pauses keep their length";
    return 1.0;
  }
  return scale;
}

double PauseScale() {
  // Read once per process, so a refused value is reported once.
  static const double scale = PauseScaleFrom(std::getenv("MARLINVIEW_PAUSE_SCALE"));
  return scale;
}

RealClock::RealClock() : scale_(PauseScale()) {}
RealClock::RealClock(double scale) : scale_(scale) {}

bool RealClock::Sleep(int ms) {
  const auto wait = std::chrono::microseconds(
      static_cast<int64_t>(static_cast<double>(ms < 0 ? 0 : ms) * scale_ * 1000.0));
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, wait, [this] { return stopped_; });
  return !stopped_;
}

void RealClock::Stop() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopped_ = true;
  }
  cv_.notify_all();
  stopSource_.request_stop();
}

bool RealClock::Stopped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return stopped_;
}

}  // namespace mv
