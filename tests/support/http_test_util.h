// Shared pieces of the HTTP tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/recording_server.h"
#include "web/http_timeouts.h"

namespace httptest {

// The agent HttpRequest and WinInetRequest send when the caller gives none.
constexpr char kAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Answers HEAD without a body and everything else with "ok".
inline mvtest::Reply OkFor(const mvtest::RecordedRequest& req) {
  return req.method == "HEAD" ? mvtest::Reply::Make(200) : mvtest::Reply::Ok("ok");
}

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

// Address-space limits do not mix with the sanitizers' shadow memory.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

// Lets the calling process grow its address space by at most `headroom` bytes from now on,
// so that a larger allocation fails (std::bad_alloc) instead of succeeding.  For a child
// process of a death test.
inline bool LimitAddressSpaceGrowth(size_t headroom) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    unsigned long long kb = 0;
    if (std::sscanf(line.c_str(), "VmSize: %llu kB", &kb) == 1) {
      const rlimit limit{kb * 1024 + headroom, kb * 1024 + headroom};
      return ::setrlimit(RLIMIT_AS, &limit) == 0;
    }
  }
  return false;
}

// Runs `fetch` against a body that never ends in a child process that may grow by 48 MB only,
// so that holding the body fails an allocation: expects the routine to return (and `fetch` to
// answer true when the routine reported the failure) instead of ending the process.
inline void ExpectAllocationFailureEndsOnlyTheTransfer(
    const std::function<bool(const std::string& url)>& fetch) {
  if (kSanitizedBuild) GTEST_SKIP() << "address-space limits and sanitizers do not mix";
  mvtest::RecordingServer server(
      [](const mvtest::RecordedRequest&) { return mvtest::Reply::Endless(); });
  const std::string url = server.Url("/");
  EXPECT_EXIT(
      {
        if (!LimitAddressSpaceGrowth(48u << 20)) std::_Exit(2);
        std::_Exit(fetch(url) ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

class Stopwatch {
 public:
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Runs `fetch` against a body that trickles in a byte every 200 ms, under an overall bound of
// 1.5 s that no idle time-out beats (the process-wide defaults are shortened for routines
// without a time-out argument), and expects it to end at that bound.  Answers the body.
inline std::string FetchTrickle(const std::function<std::string(const std::string& url)>& fetch,
                                double boundSeconds = 1.5) {
  ScopedHttpTimeouts shortTimeouts({2000, 2000, 1500});
  mvtest::RecordingServer server(
      [](const mvtest::RecordedRequest&) { return mvtest::Reply::Trickle(200); });
  Stopwatch watch;
  std::string body = fetch(server.Url("/"));
  EXPECT_GE(watch.Seconds(), boundSeconds - 0.1);
  EXPECT_LT(watch.Seconds(), boundSeconds + 8.0);
  return body;
}

// "127.0.0.1:<port>" as the Host header carries it.
inline std::string HostHeader(int port) { return "127.0.0.1:" + std::to_string(port); }

// A URL on 127.0.0.1 where nothing listens.
inline std::string UnreachableUrl(const std::string& path = "/") {
  return "http://127.0.0.1:" + std::to_string(mvtest::UnusedPort()) + path;
}

// The bytes of a request: its line, the header lines, an empty line and the body.
inline std::string RawRequest(const std::string& requestLine,
                              const std::vector<std::string>& headerLines,
                              const std::string& body = std::string()) {
  std::string raw = requestLine + "\r\n";
  for (const std::string& line : headerLines) raw += line + "\r\n";
  return raw + "\r\n" + body;
}

// The text up to the first CR LF.
inline std::string FirstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

// `size` bytes of a repeating pattern that covers (nearly) every byte value.
inline std::string PatternedBytes(size_t size, size_t step, size_t modulus) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * step % modulus);
  return bytes;
}

}  // namespace httptest
