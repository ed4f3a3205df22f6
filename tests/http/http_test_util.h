// Shared pieces of the HTTP tests.
#pragma once

#include <chrono>
#include <string>

#include "web/http_timeouts.h"

namespace httptest {

// Shortens the process-wide time-outs for one test and puts the old ones back.
class ScopedHttpTimeouts {
 public:
  explicit ScopedHttpTimeouts(mv::HttpTimeouts timeouts) : saved_(mv::DefaultHttpTimeouts()) {
    mv::SetDefaultHttpTimeouts(timeouts);
  }
  ~ScopedHttpTimeouts() { mv::SetDefaultHttpTimeouts(saved_); }

 private:
  mv::HttpTimeouts saved_;
};

class Stopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// "127.0.0.1:<port>" as the Host header carries it.
inline std::string HostHeader(int port) { return "127.0.0.1:" + std::to_string(port); }

}  // namespace httptest
