// The HTTP engine under the program's request routines (WinInetRequest, HttpRequest and
// FetchUrlBytes).  One exchange at a time on a reusable handle that keeps its connections
// open between exchanges; redirects are followed by the caller's rules, one hop at a time.
//
// Internal to the HTTP routines: the client library stays inside http_transfer.cpp.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "web/http_timeouts.h"

namespace mv::http {

enum class ProxyMode {
  kDirect,  // no proxy, whatever the environment says
  kNamed,   // the proxy in TransferRequest::proxy
  kSystem,  // the system's configured proxy (http_proxy, https_proxy, no_proxy)
};

struct TransferRequest {
  std::string url;            // absolute http:// or https:// URL to connect to
  std::string requestTarget;  // when not empty, sent as it is in the request line
  std::string method = "GET";
  std::vector<std::string> headerLines;       // "Name: value", sent in this order as they are
  std::vector<std::string> proxyHeaderLines;  // sent to the proxy only (CONNECT requests)
  std::string userAgent;  // sent unless headerLines carry a User-Agent; empty: none
  bool sendBody = false;  // send `body` with a Content-Length (also when it is empty)
  std::string_view body;
  ProxyMode proxyMode = ProxyMode::kDirect;
  std::string proxy;  // "host:port" for kNamed
  bool verifyTls = true;
  bool http10 = false;
  HttpTimeouts timeouts = kDefaultHttpTimeouts;  // overallMs bounds the whole call, all hops
  size_t maxBodyBytes = kHttpMaxBodyBytes;       // also bounds the header block
};

struct TransferResult {
  bool completed = false;   // the whole response arrived
  long status = 0;          // 0 when no status line arrived
  std::string headerBlock;  // last response: status line and header lines, each followed by
                            // "\r\n", then the empty line; empty when none arrived
  Bytes body;               // the body bytes that arrived (also when the transfer broke off)
  std::string redirectUrl;  // absolute target of a redirect response, else empty
  std::string failure;      // why the transfer did not complete; empty when it did
};

// One client handle.  Not thread-safe; a handle keeps its open connections between
// exchanges.  A transfer ends early, failing with "cancelled", when a stop is asked for in the
// calling thread's StopScope (base/stop_scope.h); a stop wakes the transfer's wait, so it ends
// at once whatever phase it is in.
class TransferHandle {
 public:
  TransferHandle();
  ~TransferHandle();
  TransferHandle(const TransferHandle&) = delete;
  TransferHandle& operator=(const TransferHandle&) = delete;

  bool valid() const { return curl_ != nullptr; }
  // Runs one exchange; `result` is overwritten.
  void Perform(const TransferRequest& request, TransferResult& result);

 private:
  void* curl_;
  void* multi_;  // the transfers run on it; it keeps the open connections
};

// Borrows a handle from a process-wide pool of idle handles and gives it back when destroyed,
// so that consecutive requests reuse connections.  get() is null when no handle could be made.
class PooledHandle {
 public:
  PooledHandle();
  ~PooledHandle();
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;
  TransferHandle* get() const { return handle_.get(); }

 private:
  std::unique_ptr<TransferHandle> handle_;
};

inline constexpr int kMaxRedirects = 10;

// Called for every redirect with its absolute target; updates the request for the next hop
// (URL, request target, proxy) or answers false to stop and keep the redirect response.
using RetargetFn = std::function<bool(const std::string& newUrl, TransferRequest& request)>;

// Performs the request; unless `followRedirects` is false, follows up to kMaxRedirects
// redirects.  A 303 turns any method but HEAD into a GET without body, a 301 or 302 turns a
// POST into one; 307 and 308 keep method and body.  A hop to another scheme, host or port
// leaves the "Cookie" and "Authorization" lines behind.  request.timeouts.overallMs bounds
// all hops together.
void PerformFollowingRedirects(TransferHandle& handle, TransferRequest request,
                               bool followRedirects, const RetargetFn& retarget,
                               TransferResult& result);

// The same for several requests at once on one multi handle of their own, at most
// `maxAtOnce` transfers at a time (0: all of them); each request keeps its own time-outs,
// counted from when it starts.  results[i] answers requests[i].  A stop in the calling
// thread's StopScope ends every transfer in flight, and the requests not yet started fail
// with "cancelled".
void PerformManyFollowingRedirects(const std::vector<TransferRequest>& requests,
                                   bool followRedirects, const RetargetFn& retarget,
                                   std::vector<TransferResult>& results, size_t maxAtOnce = 0);

// "scheme://host:port" of a URL, lower-cased, for log lines (no path or query: those may carry
// keys and signatures); "?" when the URL cannot be read.
std::string LogOrigin(const std::string& url);

// The method table of the request routines: 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE,
// 6 TRACE, 7 CONNECT; any other number counts as 0.
int NormalizeMethod(int method);
const char* MethodName(int method);

// The name=value items of the "Set-Cookie" lines of a response header block whose header names
// are already spelled "Set-Cookie": for a line holding ";", the text between "Set-Cookie:"
// and the first ";" after it; otherwise the line without "Set-Cookie:".  Each item trimmed.
std::vector<Text> SetCookieItems(std::string_view headerBlock);

// The agent the request routines introduce themselves with when the caller names none.
inline constexpr char kDefaultAgent[] = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";

// Completes a caller's request header lines ("\r\n"-joined) with the defaults of the request
// routines, each added only when its name with the colon is missing (case-sensitive tests), in
// this order: "Accept: */*" (the whole text when it is empty), "Referer: <url>",
// "Accept-Language: zh-cn", with `withAgent` "User-Agent: <kDefaultAgent>", and for method 1
// (POST) "Content-Type: application/x-www-form-urlencoded".
Text CompleteDefaultHeaders(Text headers, std::string_view url, int method, bool withAgent);

// Percent-encodes the bytes that must never reach a request line raw (controls, space, DEL),
// so that a URL cannot split the request.
std::string EscapeUnsafeUrlBytes(std::string_view url);

// The URL with CR and LF percent-encoded, for a header line that quotes it (Referer).
std::string UrlForHeaderLine(std::string_view url);

}  // namespace mv::http
