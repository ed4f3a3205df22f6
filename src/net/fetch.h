// Fetching a URL's body and handing a URL to the desktop's default handler.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"

namespace mv {

// Bounds of one fetch.  0 takes the process-wide default: kHttpMaxBodyBytes for the size and
// DefaultHttpTimeouts() for the times.
struct FetchLimits {
  size_t maxBytes = 0;  // largest body; a longer one ends the transfer as a failure
  int overallMs = 0;    // the whole fetch: name resolution, connecting, redirects, the body
  int connectMs = 0;    // name resolution and connection set-up of each hop
};

// GET of an http:// or https:// URL over HTTP/1.0 (agent "Mozilla/4.0 (compatible; MSIE 6.0;
// Windows NT 5.0)", "Accept: */*", never from a cache, the fragment after "#" not sent,
// redirects followed, the system's proxy settings honoured).  Answers the body whatever the
// status; the part that arrived when the transfer breaks off (at most the size bound); empty
// bytes for an empty or unusable URL.  Blocking, bounded by DefaultHttpTimeouts() and
// kHttpMaxBodyBytes.  Safe to call from any thread.  A stop asked for in the calling thread's
// StopScope (base/stop_scope.h) ends the transfer at once, as a broken one.
Bytes FetchUrlBytes(std::string_view url);

// The same within `limits`.  `complete`, when given, tells whether the whole body arrived
// (false for a refused or unresolvable host, a time-out, a body over the bound, a broken
// connection), so that a caller can drop a part-way body.  `status`, when given, receives the
// last response's status code (0 when none arrived).  A refused host fails at once; name
// resolution counts against connectMs and overallMs.
Bytes FetchUrlBytes(std::string_view url, const FetchLimits& limits, bool* complete = nullptr,
                    int* status = nullptr);

// What one fetch of FetchManyUrlBytes brought: the body as FetchUrlBytes answers it, whether
// it arrived whole and the last response's status (0 when none arrived).
struct FetchAnswer {
  Bytes body;
  bool complete = false;
  int status = 0;
};

// FetchUrlBytes of several URLs at once over one client (one thread, no thread per URL), each
// within `limits` counted from its own start; at most `maxAtOnce` transfers at a time (0: all
// of them).  answers[i] belongs to urls[i]; an empty or unusable URL answers empty bytes.
// Blocking until the last one has ended.
std::vector<FetchAnswer> FetchManyUrlBytes(const std::vector<std::string>& urls,
                                           const FetchLimits& limits, size_t maxAtOnce = 0);

// Hands the URL to the desktop's default handler (xdg-open) and returns at once; nothing is
// reported back.
void OpenUrlWithSystem(std::string_view url);

}  // namespace mv
