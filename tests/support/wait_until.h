// Waiting in tests on what they can observe: a recorded message, a request in a server's log,
// a line in a file, a pixel on the screen.  Never on the clock: a test waits until the thing it
// needs holds, so it is only as slow as the machine, and the limit is generous because only a
// broken program reaches it.
//
//   ASSERT_TRUE(mvtest::WaitUntil([&] { return server.RequestCount() > 0; }));
//   MV_ASSERT_EVENTUALLY(server.RequestCount() > 0);   // on failure: what was awaited
//   MV_EXPECT_EVENTUALLY_WITHIN(posts.size() == 2, 60000);
//
// Where Qt is linked, mvtest::PumpUntil and MV_*_PUMPED* wait the same way while the calling
// thread runs its Qt events (a test on the UI thread whose replies arrive as events).
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#if defined(QT_CORE_LIB) && __has_include(<QCoreApplication>)
#include <QCoreApplication>
#include <QTimer>
#define MV_WAIT_UNTIL_HAS_QT 1
#endif

namespace mvtest {

// The limit of a wait that names none: far beyond what a working program needs under load.
inline constexpr int kWaitLimitMs = 30000;

// Checks `ready` until it holds or `limitMs` have passed, calling `between` after each miss;
// answers whether it held.
inline bool WaitUntil(const std::function<bool()>& ready, int limitMs,
                      const std::function<void()>& between) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return ready();
    between();
  }
}

// A fixed pause between the checks, for checks that cost (a screenshot):
// WaitUntil(ready, limitMs, mvtest::Every(200)).
inline std::function<void()> Every(int pauseMs) {
  return [pauseMs] { std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs)); };
}

// Checks `ready` until it holds or `limitMs` have passed, soon at first and then every 50 ms
// (a check may be a request to a server or a look at the screen); answers whether it held.
inline bool WaitUntil(const std::function<bool()>& ready, int limitMs = kWaitLimitMs) {
  int pauseMs = 1;
  return WaitUntil(ready, limitMs, [&pauseMs] {
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    pauseMs = pauseMs < 50 ? pauseMs * 2 : 50;
  });
}

// Where a thread is, seen from outside: true while thread `tid` of process `pid` (0: this one)
// sleeps in the kernel (on a lock, an event, a socket, a time-out) rather than running.  A
// test that started a call on a thread of its own waits until the thread sleeps to know the
// call reached its wait.
inline bool ThreadSleeps(int tid, int pid = 0) {
  std::ifstream in("/proc/" + (pid ? std::to_string(pid) : std::string("self")) + "/task/" +
                   std::to_string(tid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), {});
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// True while every thread of process `pid` sleeps: it has settled and waits for work.
inline bool ProcessSleeps(int pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/task").c_str());
  if (!dir) return false;
  bool all = true, any = false;
  while (dirent* d = ::readdir(dir)) {
    const int tid = std::atoi(d->d_name);
    if (tid <= 0) continue;
    any = true;
    all = all && ThreadSleeps(tid, pid);
  }
  ::closedir(dir);
  return any && all;
}

#ifdef MV_WAIT_UNTIL_HAS_QT
// As WaitUntil, running the calling thread's Qt events (sleeping while it has none) between
// the checks.
inline bool PumpUntil(const std::function<bool()>& ready, int limitMs = kWaitLimitMs) {
  QTimer tick;  // wakes the event loop to check again
  tick.start(5);
  return WaitUntil(ready, limitMs,
                   [] { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); });
}
#endif

}  // namespace mvtest

// GoogleTest checks that wait until `condition` holds; a failure names what was awaited and
// for how long.
#define MV_EXPECT_EVENTUALLY_WITHIN(condition, limitMs)                                       \
  EXPECT_TRUE(                                                                                \
      ::mvtest::WaitUntil([&]() -> bool { return static_cast<bool>(condition); }, (limitMs))) \
      << "waited " << (limitMs) << " ms for: " #condition
#define MV_ASSERT_EVENTUALLY_WITHIN(condition, limitMs)                                       \
  ASSERT_TRUE(                                                                                \
      ::mvtest::WaitUntil([&]() -> bool { return static_cast<bool>(condition); }, (limitMs))) \
      << "waited " << (limitMs) << " ms for: " #condition
#define MV_EXPECT_EVENTUALLY(condition) \
  MV_EXPECT_EVENTUALLY_WITHIN(condition, ::mvtest::kWaitLimitMs)
#define MV_ASSERT_EVENTUALLY(condition) \
  MV_ASSERT_EVENTUALLY_WITHIN(condition, ::mvtest::kWaitLimitMs)

#ifdef MV_WAIT_UNTIL_HAS_QT
#define MV_EXPECT_PUMPED_WITHIN(condition, limitMs)                                           \
  EXPECT_TRUE(                                                                                \
      ::mvtest::PumpUntil([&]() -> bool { return static_cast<bool>(condition); }, (limitMs))) \
      << "waited " << (limitMs) << " ms (running Qt events) for: " #condition
#define MV_ASSERT_PUMPED_WITHIN(condition, limitMs)                                           \
  ASSERT_TRUE(                                                                                \
      ::mvtest::PumpUntil([&]() -> bool { return static_cast<bool>(condition); }, (limitMs))) \
      << "waited " << (limitMs) << " ms (running Qt events) for: " #condition
#define MV_EXPECT_PUMPED(condition) MV_EXPECT_PUMPED_WITHIN(condition, ::mvtest::kWaitLimitMs)
#define MV_ASSERT_PUMPED(condition) MV_ASSERT_PUMPED_WITHIN(condition, ::mvtest::kWaitLimitMs)
#endif
