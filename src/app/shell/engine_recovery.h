// Bringing the browser engine back when its companion process ends (the browser view's
// EngineTerminated, or a companion that ends during its start): start it again with the same
// command line, create the view at its place and size on the address it last showed, and
// start the chat monitor afresh, as an address change does.  At most kEngineRestartsAllowed
// restarts within kEngineRestartWindowMs; after that the engine is left away, the window says
// so in a message box, and refresh or home try again with a fresh allowance.  Every step is
// reported (the window shows it in the status bar and writes it to the activity log).
//
// This goes beyond the control's bare event: the engine is no longer left dead until the
// program is started again.
//
// Threads: everything on the window's thread, except RememberAddress and LastAddress (any
// thread).  Qt-free; the window gives the hooks.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "base/restart_budget.h"
#include "base/text.h"

namespace mv {

inline constexpr int kEngineRestartsAllowed = 3;
inline constexpr int64_t kEngineRestartWindowMs = 5 * 60 * 1000;

// What the window reports (UTF-8; the status bar shows them, the activity log records them).
inline constexpr char kEngineEndedUtf8[] = "浏览器引擎意外结束，正在重新启动";
inline constexpr char kEngineStartFailedUtf8[] = "浏览器引擎未能启动，正在再试";
inline constexpr char kEngineBackUtf8[] = "浏览器引擎已重新启动，页面已重新载入";
inline constexpr char kEngineGivenUpUtf8[] =
    "浏览器引擎反复意外结束，已停止自动重启；点刷新或主页按钮再试";
inline constexpr char kEngineRetryUtf8[] = "正在重新启动浏览器引擎";
// The message box after the last allowed restart.
inline constexpr char kEngineKeepsEndingUtf8[] =
    "浏览器引擎一再意外结束，已停止自动重新启动。\n点工具栏上的“刷新”或“主页”按钮再试一次。";

struct EngineRecoveryHooks {
  // Monotonic milliseconds (tests give their own clock).
  std::function<int64_t()> nowMs;
  // Starts the companion again with the same command line; true when it said it is ready.
  std::function<bool()> startEngine;
  // Creates the view at the control's place and size on `address` (program text).
  std::function<void(const Text& address)> createView;
  // The chat monitor starts afresh (ChatAnchor := "清屏").
  std::function<void()> resetMonitor;
  // One step to report (UTF-8).
  std::function<void(const std::string& what)> report;
  // Tells the user that the engine keeps ending (a message box that does not block).
  std::function<void()> showKeepsEnding;
};

class EngineRecovery {
 public:
  explicit EngineRecovery(EngineRecoveryHooks hooks);
  EngineRecovery(const EngineRecovery&) = delete;
  EngineRecovery& operator=(const EngineRecovery&) = delete;

  // The companion ended (EngineTerminated), or a start ended without a ready companion:
  // restarts within the allowance.  Answers true when the engine is back.
  bool OnEngineEnded();

  // Refresh or home while the engine is away: a new try with a fresh allowance on `address`
  // (empty: the last address).  False, and nothing done, while the engine is there.
  bool Retry(const Text& address = Text());

  // True from the end of the engine until a restart succeeded.
  bool EngineAway() const { return away_; }
  // True once the allowance was used up, until Retry.
  bool GivenUp() const { return givenUp_; }
  int restarts() const { return restarts_; }

  // The address the view last showed (its address changes; any thread).  Addresses of our
  // own making (the companion's "data:" pages) are not kept.
  void RememberAddress(const Text& address);
  Text LastAddress() const;

 private:
  bool Restart(const Text& address);

  EngineRecoveryHooks hooks_;
  RestartBudget budget_{kEngineRestartsAllowed, kEngineRestartWindowMs};
  bool away_ = false;
  bool givenUp_ = false;
  bool restarting_ = false;
  int restarts_ = 0;
  mutable std::mutex addressMu_;
  Text lastAddress_;  // guarded by addressMu_
};

}  // namespace mv
