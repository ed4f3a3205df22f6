#include "web/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>

namespace mv {
namespace {

std::atomic<int> gConnectTimeoutMs{kHttpConnectTimeoutMs};
std::atomic<int> gIdleTimeoutMs{kHttpIdleTimeoutMs};
std::atomic<int> gOverallTimeoutMs{kHttpOverallTimeoutMs};

}  // namespace

HttpTimeouts DefaultHttpTimeouts() {
  return HttpTimeouts{gConnectTimeoutMs.load(), gIdleTimeoutMs.load(), gOverallTimeoutMs.load()};
}

void SetDefaultHttpTimeouts(HttpTimeouts timeouts) {
  gConnectTimeoutMs = std::max(1, timeouts.connectMs);
  gIdleTimeoutMs = std::max(1, timeouts.idleMs);
  gOverallTimeoutMs = std::max(1, timeouts.overallMs);
}

}  // namespace mv

namespace mv::http {
namespace {

void InitCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(text[i]);
    const unsigned char b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// True when one of the lines sets header `name` (given with its colon).
bool HasHeader(const std::vector<std::string>& lines, std::string_view nameColon) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return StartsWithNoCase(line, nameColon); });
}

// The client library drops a "Name:" line with nothing after the colon (it means "do not
// send this header"); "Name;" is its way of sending the header with an empty value.
std::string ForClient(std::string line) {
  std::replace_if(
      line.begin(), line.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return line;
  if (line.find_first_not_of(" \t", colon + 1) != std::string::npos) return line;
  return line.substr(0, colon) + ";";
}

struct SList {
  curl_slist* head = nullptr;
  ~SList() { curl_slist_free_all(head); }
  void Add(const std::string& line) {
    if (curl_slist* next = curl_slist_append(head, line.c_str())) head = next;
  }
};

struct Sink {
  TransferResult* result;
  CURL* curl;
  long long idleMs;
  size_t maxBytes;
  const char* stopReason = nullptr;  // set when a callback ended the transfer
  curl_off_t seenDown = -1;
  curl_off_t seenUp = -1;
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
};

// Ends the transfer after idleMs without a byte moving either way.  The clock runs once the
// connection is set up (the connect time-out covers that part).
int OnProgress(void* user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
  auto* sink = static_cast<Sink*>(user);
  const auto now = std::chrono::steady_clock::now();
  curl_off_t ready = 0;
  curl_easy_getinfo(sink->curl, CURLINFO_PRETRANSFER_TIME_T, &ready);
  if (ready == 0 || downNow != sink->seenDown || upNow != sink->seenUp) {
    sink->seenDown = downNow;
    sink->seenUp = upNow;
    sink->lastActivity = now;
    return 0;
  }
  const auto idle =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - sink->lastActivity).count();
  if (idle < sink->idleMs) return 0;
  sink->stopReason = "no data within the idle time-out";
  return 1;
}

// Appends to a buffer of at most `limit` bytes.  False (the transfer ends) when the bytes do
// not fit; what fits is kept.  An allocation failure ends the transfer, never the process.
bool AppendBounded(std::string& buffer, std::string_view bytes, size_t limit, Sink& sink) {
  try {
    const size_t room = limit > buffer.size() ? limit - buffer.size() : 0;
    if (bytes.size() > room) {
      buffer.append(bytes.substr(0, room));
      sink.stopReason = "response larger than the size limit";
      return false;
    }
    buffer.append(bytes);
    return true;
  } catch (const std::bad_alloc&) {
    sink.stopReason = "out of memory for the response";
    return false;
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::string_view bytes(data, size * count);
  if (!AppendBounded(sink->result->body, bytes, sink->maxBytes, *sink)) return 0;
  return bytes.size();
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  std::string_view line(data, size * count);
  const size_t taken = line.size();
  // Every response (interim ones included) starts afresh: only the last block is kept.
  if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") sink->result->headerBlock.clear();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  std::string& block = sink->result->headerBlock;
  if (!AppendBounded(block, line, sink->maxBytes, *sink) ||
      !AppendBounded(block, "\r\n", sink->maxBytes, *sink))
    return 0;
  return taken;
}

std::mutex& PoolMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Never destroyed: handles may still be handed back while the process exits.
std::vector<std::unique_ptr<TransferHandle>>& Pool() {
  static auto* pool = new std::vector<std::unique_ptr<TransferHandle>>;
  return *pool;
}

constexpr size_t kMaxIdleHandles = 8;

}  // namespace

TransferHandle::TransferHandle() {
  InitCurlOnce();
  curl_ = curl_easy_init();
}

TransferHandle::~TransferHandle() {
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void TransferHandle::Perform(const TransferRequest& request, TransferResult& result) {
  result = TransferResult{};
  CURL* curl = static_cast<CURL*>(curl_);
  if (!curl) return;
  curl_easy_reset(curl);  // keeps the open connections

  Sink sink{&result, curl, request.timeouts.idleMs, request.maxBodyBytes};
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  if (!request.requestTarget.empty())
    curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, request.requestTarget.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION,
                   request.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
  // An HTTP/1.0 exchange never keeps its connection, whatever the answer's version says.
  if (request.http10) curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

  // Time-outs: connection set-up (resolve, connect, TLS), the longest silence after it and
  // the whole exchange.  An announced body over the limit is refused before it is read (a
  // HEAD answer announces a body it does not carry).
  const int overallMs = std::max(1, request.timeouts.overallMs);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::clamp(request.timeouts.connectMs, 1, overallMs)));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(overallMs));
  if (request.method != "HEAD") {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                     static_cast<curl_off_t>(std::min<size_t>(request.maxBodyBytes, INT64_MAX)));
  }
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink);

  if (!request.verifyTls) {
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  switch (request.proxyMode) {
    case ProxyMode::kDirect:
      curl_easy_setopt(curl, CURLOPT_PROXY, "");
      break;
    case ProxyMode::kNamed: {
      const std::string proxy = request.proxy.find("://") == std::string::npos
                                    ? "http://" + request.proxy
                                    : request.proxy;
      curl_easy_setopt(curl, CURLOPT_PROXY, proxy.c_str());  // copied by the library
      break;
    }
    case ProxyMode::kSystem:
      break;  // the library reads the environment
  }

  // Header lines exactly as given, and none of the library's own beyond Host, the agent and
  // the body length.
  SList headers;
  for (const std::string& line : request.headerLines) headers.Add(ForClient(line));
  for (const char* own : {"Accept:", "Expect:", "Proxy-Connection:", "Content-Type:"}) {
    if (std::string_view(own) == "Content-Type:" && !request.sendBody) continue;
    if (!HasHeader(request.headerLines, own)) headers.Add(own);
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.head);
  SList proxyHeaders;
  for (const std::string& line : request.proxyHeaderLines) proxyHeaders.Add(ForClient(line));
  if (proxyHeaders.head) {
    curl_easy_setopt(curl, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
    curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxyHeaders.head);
  }
  if (!request.userAgent.empty())
    curl_easy_setopt(curl, CURLOPT_USERAGENT, request.userAgent.c_str());

  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.sendBody) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    // Never a null pointer: the library would read the body from standard input instead.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    if (request.method != "POST")
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  const CURLcode rc = curl_easy_perform(curl);
  result.completed = rc == CURLE_OK;
  if (!result.completed) {
    try {
      result.failure = sink.stopReason ? sink.stopReason : curl_easy_strerror(rc);
    } catch (const std::bad_alloc&) {
    }
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  result.status = status;
  char* location = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
    result.redirectUrl = location;

  // Do not leave pointers to this call's buffers in the handle.
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_PROXYHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
}

PooledHandle::PooledHandle() {
  {
    std::lock_guard<std::mutex> lock(PoolMutex());
    auto& pool = Pool();
    if (!pool.empty()) {
      handle_ = std::move(pool.back());
      pool.pop_back();
    }
  }
  if (!handle_) {
    handle_ = std::make_unique<TransferHandle>();
    if (!handle_->valid()) handle_.reset();
  }
}

PooledHandle::~PooledHandle() {
  if (!handle_) return;
  std::lock_guard<std::mutex> lock(PoolMutex());
  auto& pool = Pool();
  if (pool.size() < kMaxIdleHandles) pool.push_back(std::move(handle_));
}

namespace {

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "scheme://host:port" of a URL, lower-cased; empty when the URL cannot be read.
std::string Origin(const std::string& url) {
  CURLU* parts = curl_url();
  if (!parts) return std::string();
  std::string origin;
  if (curl_url_set(parts, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parts, CURLUPART_HOST, &host, 0);
    curl_url_get(parts, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT);
    if (scheme && host && port)
      origin = AsciiLower(std::string(scheme) + "://" + host + ":" + port);
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(parts);
  return origin;
}

// The caller's cookies and credentials are meant for the host they were given for.
void DropCredentials(std::vector<std::string>& lines) {
  std::erase_if(lines, [](const std::string& line) {
    return StartsWithNoCase(line, "Cookie:") || StartsWithNoCase(line, "Authorization:");
  });
}

}  // namespace

std::string LogOrigin(const std::string& url) {
  const std::string origin = Origin(url);
  return origin.empty() ? "?" : origin;
}

void PerformFollowingRedirects(TransferHandle& handle, TransferRequest request,
                               bool followRedirects, const RetargetFn& retarget,
                               TransferResult& result) {
  using Clock = std::chrono::steady_clock;
  const auto deadline =
      Clock::now() + std::chrono::milliseconds(std::max(1, request.timeouts.overallMs));
  for (int hop = 0;; ++hop) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      result = TransferResult{};
      result.failure = "overall time-out reached between redirects";
      return;
    }
    request.timeouts.overallMs = static_cast<int>(left);
    handle.Perform(request, result);
    if (!followRedirects || hop >= kMaxRedirects || !result.completed ||
        !IsRedirect(result.status) || result.redirectUrl.empty())
      return;
    TransferRequest next = request;
    const bool toGet = (result.status == 303 && request.method != "HEAD") ||
                       ((result.status == 301 || result.status == 302) && request.method == "POST");
    if (toGet) {
      next.method = "GET";
      next.sendBody = false;
      next.body = {};
    }
    if (!retarget(result.redirectUrl, next)) return;
    const std::string from = Origin(request.url);
    if (from.empty() || from != Origin(next.url)) DropCredentials(next.headerLines);
    request = std::move(next);
  }
}

int NormalizeMethod(int method) { return method >= 0 && method <= 7 ? method : 0; }

const char* MethodName(int method) {
  static const char* const kMethods[] = {"GET",     "POST",   "HEAD",  "PUT",
                                         "OPTIONS", "DELETE", "TRACE", "CONNECT"};
  return kMethods[NormalizeMethod(method)];
}

std::vector<Text> SetCookieItems(std::string_view headerBlock) {
  std::vector<Text> items;
  for (const Text& line : SplitText(headerBlock, "\r\n")) {
    if (FindText(line, "Set-Cookie") < 0) continue;
    const Text item = FindText(line, ";") >= 0 ? TextBetween(line, "Set-Cookie:", ";")
                                               : ReplaceText(line, "Set-Cookie:", "", true);
    items.push_back(TrimText(item));
  }
  return items;
}

Text CompleteDefaultHeaders(Text h, std::string_view url, int method, bool withAgent) {
  if (h.empty()) h = "Accept: */*";
  if (FindText(h, "Accept:") < 0) h += "\r\nAccept: */*";
  if (FindText(h, "Referer:") < 0) h += "\r\nReferer: " + UrlForHeaderLine(url);
  if (FindText(h, "Accept-Language:") < 0) h += "\r\nAccept-Language: zh-cn";
  if (withAgent && FindText(h, "User-Agent:") < 0)
    h += "\r\nUser-Agent: " + std::string(kDefaultAgent);
  if (method == 1 && FindText(h, "Content-Type:") < 0)
    h += "\r\nContent-Type: application/x-www-form-urlencoded";
  return h;
}

std::string EscapeUnsafeUrlBytes(std::string_view url) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c == 0x7F) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

std::string UrlForHeaderLine(std::string_view url) {
  return ReplaceText(ReplaceText(url, "\r", "%0D"), "\n", "%0A");
}

}  // namespace mv::http
