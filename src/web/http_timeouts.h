// Time-outs of the program's HTTP routines, kept in one place.
//
// WinInetRequest and FetchUrlBytes take no time-out argument; they use the process-wide
// defaults below, so a server that accepts a connection and never answers cannot hold the
// chat robot or start-up forever.  HttpRequest uses them too when its caller asks for "no
// time-out of its own" (timeoutSeconds -1).
#pragma once

namespace mv {

struct HttpTimeouts {
  int connectMs;  // name resolution and connection set-up together
  int idleMs;     // longest wait for the next byte while sending or receiving
};

// Defaults in the order of the platform stacks' own.
inline constexpr int kHttpConnectTimeoutMs = 60000;
inline constexpr int kHttpIdleTimeoutMs = 30000;
inline constexpr HttpTimeouts kDefaultHttpTimeouts{kHttpConnectTimeoutMs, kHttpIdleTimeoutMs};

// HttpRequest's time-out when its caller passes a value below 1 (other than -1).
inline constexpr int kHttpRequestFallbackTimeoutMs = 15000;

// The time-outs in force for routines without an argument of their own.  Values below 1 ms
// are raised to 1 ms.  Thread-safe; meant to be set once (tests shorten them).
HttpTimeouts DefaultHttpTimeouts();
void SetDefaultHttpTimeouts(HttpTimeouts timeouts);

}  // namespace mv
