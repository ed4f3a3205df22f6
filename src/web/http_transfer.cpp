#include "web/http_transfer.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>

#include "base/stop_scope.h"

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
  const std::atomic<bool>* stopped;  // the caller's stop request (see StopScope)
  const char* stopReason = nullptr;  // set when a callback ended the transfer
  curl_off_t seenDown = -1;
  curl_off_t seenUp = -1;
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
};

constexpr char kCancelled[] = "cancelled";

// Ends the transfer when the caller asked it to stop, and after idleMs without a byte moving
// either way.  The idle clock runs once the connection is set up (the connect time-out covers
// that part).
int OnProgress(void* user, curl_off_t, curl_off_t downNow, curl_off_t, curl_off_t upNow) {
  auto* sink = static_cast<Sink*>(user);
  if (sink->stopped && sink->stopped->load()) {
    sink->stopReason = kCancelled;
    return 1;
  }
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

// One exchange on an easy handle: its options and the buffers the library writes into, from
// the constructor until End.  The easy handle runs on a multi handle meanwhile.
class Exchange {
 public:
  Exchange(CURL* curl, const TransferRequest& request, TransferResult& result,
           const std::atomic<bool>* stopped)
      : sink_{&result, curl, request.timeouts.idleMs, request.maxBodyBytes, stopped} {
    result = TransferResult{};
    curl_easy_reset(curl);  // keeps the open connections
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
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink_);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &sink_);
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
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &sink_);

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
    for (const std::string& line : request.headerLines) headers_.Add(ForClient(line));
    for (const char* own : {"Accept:", "Expect:", "Proxy-Connection:", "Content-Type:"}) {
      if (std::string_view(own) == "Content-Type:" && !request.sendBody) continue;
      if (!HasHeader(request.headerLines, own)) headers_.Add(own);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_.head);
    for (const std::string& line : request.proxyHeaderLines) proxyHeaders_.Add(ForClient(line));
    if (proxyHeaders_.head) {
      curl_easy_setopt(curl, CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
      curl_easy_setopt(curl, CURLOPT_PROXYHEADER, proxyHeaders_.head);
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
  }

  // The transfer ended with `rc`: fills in the result.
  void End(CURLcode rc) {
    CURL* curl = sink_.curl;
    TransferResult& result = *sink_.result;
    result.completed = rc == CURLE_OK;
    if (!result.completed) {
      if (!sink_.stopReason && sink_.stopped && sink_.stopped->load())
        sink_.stopReason = kCancelled;
      try {
        result.failure = sink_.stopReason ? sink_.stopReason : curl_easy_strerror(rc);
      } catch (const std::bad_alloc&) {
      }
    }
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    result.status = status;
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      result.redirectUrl = location;

    // Do not leave pointers to this exchange's buffers in the handle.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_PROXYHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  }

 private:
  Sink sink_;
  SList headers_;
  SList proxyHeaders_;
};

// The stop request of the calling thread's StopScope, as a flag the progress callback reads;
// a stop also wakes the multi handle's wait, so that the transfer ends at once.
class StopFlag {
 public:
  explicit StopFlag(CURLM* multi)
      : watch_(StopScope::WatchCurrent([this, multi] {
          flag_ = true;
          curl_multi_wakeup(multi);
        })) {
    if (StopScope::StopRequested()) flag_ = true;
  }
  const std::atomic<bool>* get() const { return &flag_; }
  bool raised() const { return flag_.load(); }

 private:
  std::atomic<bool> flag_{false};
  std::unique_ptr<StopScope::Watch> watch_;  // last: it may call back until destroyed
};

// How long one wait on the multi handle lasts at most, as the library's own blocking call
// waits: the progress callback (the idle time-out) runs at least this often.
constexpr int kPollMs = 1000;

}  // namespace

TransferHandle::TransferHandle() : multi_(nullptr) {
  InitCurlOnce();
  curl_ = curl_easy_init();
}

TransferHandle::~TransferHandle() {
  if (multi_) curl_multi_cleanup(static_cast<CURLM*>(multi_));
  if (curl_) curl_easy_cleanup(static_cast<CURL*>(curl_));
}

void TransferHandle::Perform(const TransferRequest& request, TransferResult& result) {
  result = TransferResult{};
  CURL* curl = static_cast<CURL*>(curl_);
  if (!curl) return;
  // The handle's own multi handle keeps the open connections between exchanges.
  if (!multi_) multi_ = curl_multi_init();
  CURLM* multi = static_cast<CURLM*>(multi_);
  if (!multi) {
    result.failure = "no HTTP client could be made";
    return;
  }
  StopFlag stop(multi);
  Exchange exchange(curl, request, result, stop.get());
  if (stop.raised()) {
    exchange.End(CURLE_ABORTED_BY_CALLBACK);
    return;
  }
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    exchange.End(CURLE_FAILED_INIT);
    return;
  }
  CURLcode rc = CURLE_OK;
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_FAILED_INIT;
      break;
    }
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == curl) {
        rc = m->data.result;
        done = true;
      }
    }
    if (done) break;
    if (running == 0) {  // never without a message; never waits forever either
      rc = CURLE_FAILED_INIT;
      break;
    }
    // A stop in a phase where the library calls no progress callback ends the transfer here.
    if (stop.raised()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }
  curl_multi_remove_handle(multi, curl);
  exchange.End(rc);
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

namespace {

using SteadyClock = std::chrono::steady_clock;

// The time left until `deadline` for the next hop, written into the request; false (and the
// result saying so) when none is left.
bool TakeTimeLeft(SteadyClock::time_point deadline, TransferRequest& request,
                  TransferResult& result) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
  if (left <= 0) {
    result = TransferResult{};
    result.failure = "overall time-out reached between redirects";
    return false;
  }
  request.timeouts.overallMs = static_cast<int>(left);
  return true;
}

// After hop number `hop` ended with `result`: true, and `request` made the next hop's, when
// the redirect is to be followed.
bool TakeRedirect(TransferRequest& request, const TransferResult& result, int hop,
                  bool followRedirects, const RetargetFn& retarget) {
  if (!followRedirects || hop >= kMaxRedirects || !result.completed || !IsRedirect(result.status) ||
      result.redirectUrl.empty())
    return false;
  TransferRequest next = request;
  const bool toGet = (result.status == 303 && request.method != "HEAD") ||
                     ((result.status == 301 || result.status == 302) && request.method == "POST");
  if (toGet) {
    next.method = "GET";
    next.sendBody = false;
    next.body = {};
  }
  if (!retarget(result.redirectUrl, next)) return false;
  const std::string from = Origin(request.url);
  if (from.empty() || from != Origin(next.url)) DropCredentials(next.headerLines);
  request = std::move(next);
  return true;
}

SteadyClock::time_point DeadlineOf(const TransferRequest& request) {
  return SteadyClock::now() + std::chrono::milliseconds(std::max(1, request.timeouts.overallMs));
}

}  // namespace

void PerformFollowingRedirects(TransferHandle& handle, TransferRequest request,
                               bool followRedirects, const RetargetFn& retarget,
                               TransferResult& result) {
  const auto deadline = DeadlineOf(request);
  for (int hop = 0;; ++hop) {
    if (!TakeTimeLeft(deadline, request, result)) return;
    handle.Perform(request, result);
    if (!TakeRedirect(request, result, hop, followRedirects, retarget)) return;
  }
}

namespace {

// One request of a batch: its easy handle and the hop in flight.
struct BatchSlot {
  size_t index = 0;
  TransferRequest request;
  SteadyClock::time_point deadline;
  int hop = 0;
  CURL* curl = nullptr;
  std::unique_ptr<Exchange> exchange;
};

}  // namespace

void PerformManyFollowingRedirects(const std::vector<TransferRequest>& requests,
                                   bool followRedirects, const RetargetFn& retarget,
                                   std::vector<TransferResult>& results, size_t maxAtOnce) {
  results.assign(requests.size(), TransferResult{});
  if (requests.empty()) return;
  if (maxAtOnce == 0) maxAtOnce = requests.size();
  InitCurlOnce();
  CURLM* multi = curl_multi_init();
  if (!multi) {
    for (TransferResult& r : results) r.failure = "no HTTP client could be made";
    return;
  }
  StopFlag stop(multi);
  std::vector<BatchSlot> slots(requests.size());
  std::vector<BatchSlot*> active;
  size_t next = 0;
  bool added = false;  // a hop was added since the last perform

  // Adds the slot's next hop to the multi handle; false when the slot is over.
  const auto addHop = [&](BatchSlot& slot) {
    TransferResult& result = results[slot.index];
    if (!TakeTimeLeft(slot.deadline, slot.request, result)) return false;
    slot.exchange = std::make_unique<Exchange>(slot.curl, slot.request, result, stop.get());
    curl_easy_setopt(slot.curl, CURLOPT_PRIVATE, &slot);
    if (curl_multi_add_handle(multi, slot.curl) != CURLM_OK) {
      slot.exchange->End(CURLE_FAILED_INIT);
      slot.exchange.reset();
      return false;
    }
    added = true;
    return true;
  };
  const auto finish = [&](BatchSlot& slot) {
    if (slot.curl) curl_easy_cleanup(slot.curl);
    slot.curl = nullptr;
    std::erase(active, &slot);
  };
  const auto startMore = [&] {
    while (active.size() < maxAtOnce && next < requests.size() && !stop.raised()) {
      BatchSlot& slot = slots[next];
      slot.index = next;
      slot.request = requests[next];
      ++next;
      slot.deadline = DeadlineOf(slot.request);
      slot.curl = curl_easy_init();
      if (!slot.curl) {
        results[slot.index].failure = "no HTTP client could be made";
        continue;
      }
      active.push_back(&slot);
      if (!addHop(slot)) finish(slot);
    }
  };

  startMore();
  while (!active.empty()) {
    int running = 0;
    added = false;
    if (curl_multi_perform(multi, &running) != CURLM_OK) break;
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      BatchSlot* slot = nullptr;
      curl_easy_getinfo(m->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&slot));
      const CURLcode rc = m->data.result;
      curl_multi_remove_handle(multi, slot->curl);  // `m` is gone from here on
      slot->exchange->End(rc);
      slot->exchange.reset();
      const bool more =
          TakeRedirect(slot->request, results[slot->index], slot->hop, followRedirects, retarget);
      ++slot->hop;
      if (!more || !addHop(*slot)) finish(*slot);
    }
    // Nothing running, nothing new and no message: the library has nothing left to do.
    if (running == 0 && !added && !active.empty()) break;
    startMore();
    if (active.empty()) break;
    if (stop.raised()) break;
    curl_multi_poll(multi, nullptr, 0, kPollMs, nullptr);
  }
  // A stop (or a failing multi handle) ends what is still in flight; requests never started
  // say why.
  for (BatchSlot* slot : std::vector<BatchSlot*>(active)) {
    curl_multi_remove_handle(multi, slot->curl);
    slot->exchange->End(CURLE_ABORTED_BY_CALLBACK);
    slot->exchange.reset();
    finish(*slot);
  }
  for (; next < requests.size(); ++next) results[next].failure = kCancelled;
  curl_multi_cleanup(multi);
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
