// Shared pieces of the HTTP tests.
#pragma once

#include <chrono>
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
