/*
 * Restarts the browser engine within a budget. OnEngineEnded and Retry both lead to Restart, which
 * loops over startEngine tries until one succeeds or the budget refuses. On success it clears
 * away_, resets the monitor and creates the view on the given address. The away_, givenUp_ and
 * restarting_ flags are meant for the window's thread; only the last address is locked.
 */
#include "app/shell/engine_recovery.h"

#include <utility>

#include "base/codepage.h"
#include "base/log.h"

namespace mv {

EngineRecovery::EngineRecovery(EngineRecoveryHooks hooks) : hooks_(std::move(hooks)) {}

void EngineRecovery::RememberAddress(const Text& address) {
  // rfind at position 0 tests for a "data:" prefix; such pages and empty addresses never replace
  // the last real one.
  if (address.empty() || address.rfind("data:", 0) == 0) return;
  std::lock_guard<std::mutex> lock(addressMu_);
  lastAddress_ = address;
}

Text EngineRecovery::LastAddress() const {
  std::lock_guard<std::mutex> lock(addressMu_);
  return lastAddress_;
}

bool EngineRecovery::OnEngineEnded() {
  // A start in progress that ends early is handled by that start's own loop.
  if (restarting_) return false;
  // Marked away even when already given up, so that Retry is accepted.
  away_ = true;
  if (givenUp_) return false;
  MV_LOG_WARNING(log::kApp) << "the browser engine ended";
  if (hooks_.report) hooks_.report(kEngineEndedUtf8);
  return Restart(LastAddress());
}

bool EngineRecovery::Retry(const Text& address) {
  if (!away_ || restarting_) return false;
  // A retry starts with the full allowance again.
  budget_.Reset();
  givenUp_ = false;
  if (hooks_.report) hooks_.report(kEngineRetryUtf8);
  return Restart(address.empty() ? LastAddress() : address);
}

bool EngineRecovery::Restart(const Text& address) {
  restarting_ = true;
  for (;;) {
    // Each try, one whose start fails included, spends one of the allowance. A companion that
    // keeps failing to start therefore ends in giving up, not an endless loop.
    if (!budget_.Take(hooks_.nowMs())) {
      restarting_ = false;
      givenUp_ = true;
      MV_LOG_WARNING(log::kApp) << "the browser engine ended " << kEngineRestartsAllowed
                                << " times within " << kEngineRestartWindowMs / 1000
                                << " s; not started again";
      if (hooks_.report) hooks_.report(kEngineGivenUpUtf8);
      if (hooks_.showKeepsEnding) hooks_.showKeepsEnding();
      return false;
    }
    // Counts attempts, not successful restarts.
    ++restarts_;
    if (hooks_.startEngine()) break;
    MV_LOG_WARNING(log::kApp) << "the browser engine did not start";
    if (hooks_.report) hooks_.report(kEngineStartFailedUtf8);
  }
  restarting_ = false;
  away_ = false;
  // The monitor is reset before the new view exists, so it starts afresh on the reloaded page.
  if (hooks_.resetMonitor) hooks_.resetMonitor();
  hooks_.createView(address);
  MV_LOG_INFO(log::kApp) << "the browser engine is back on " << GbkToUtf8(address);
  if (hooks_.report) hooks_.report(kEngineBackUtf8);
  return true;
}

}  // namespace mv
