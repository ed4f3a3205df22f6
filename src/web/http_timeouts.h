// Time-outs and size limits of the program's HTTP routines, kept in one place.
//
// WinInetRequest and FetchUrlBytes take no time-out argument; they use the process-wide
// defaults below, so a server that accepts a connection and never answers, or one that
// trickles its answer a byte at a time, cannot hold the chat robot or start-up forever.
// HttpRequest uses them too when its caller asks for "no time-out of its own"
// (timeoutSeconds -1).
//
// Every exchange has three bounds: connecting (name resolution included), the longest silence
// once connected, and the whole exchange from the first connect to the last byte, redirects
// included.  A transfer that passes any of them fails the way a broken connection does.
#pragma once

#include <cstddef>

namespace mv {

// The whole exchange of a routine without a time-out argument.  The chat robot's request runs
// while the reply loop holds its lock, so this is also the longest that lock waits on it.
inline constexpr int kHttpOverallTimeoutMs = 60000;

struct HttpTimeouts {
  int connectMs;  // name resolution and connection set-up together
  int idleMs;     // longest wait for the next byte while sending or receiving
  int overallMs = kHttpOverallTimeoutMs;  // the whole exchange, redirects included
};

// Defaults in the order of the platform stacks' own.
inline constexpr int kHttpConnectTimeoutMs = 60000;
inline constexpr int kHttpIdleTimeoutMs = 30000;
inline constexpr HttpTimeouts kDefaultHttpTimeouts{kHttpConnectTimeoutMs, kHttpIdleTimeoutMs,
                                                   kHttpOverallTimeoutMs};

// HttpRequest's time-out when its caller passes a value below 1 (other than -1).  A request
// with a time-out of t ms (connecting and every wait) is given 2 t for the whole exchange.
inline constexpr int kHttpRequestFallbackTimeoutMs = 15000;

// The largest response body a routine takes in (the header block has the same bound).  A
// longer one fails the transfer; routines that answer the part that arrived answer at most
// this many bytes.  Callers that expect small bodies (icons, the announcement) pass less.
inline constexpr size_t kHttpMaxBodyBytes = size_t{64} << 20;

// The time-outs in force for routines without an argument of their own.  Values below 1 ms
// are raised to 1 ms.  Thread-safe; meant to be set once (tests shorten them).
HttpTimeouts DefaultHttpTimeouts();
void SetDefaultHttpTimeouts(HttpTimeouts timeouts);

}  // namespace mv
