// Waiting in tests on what they can observe: a file's contents, a log line, a request.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace mvtest {

// Checks `ready` every few milliseconds until it holds or `limitMs` have passed; answers
// whether it held.  The limit is generous on purpose: a test is only as slow as the machine.
inline bool WaitUntil(const std::function<bool()>& ready, int limitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace mvtest
