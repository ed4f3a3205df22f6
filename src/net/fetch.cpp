/*
 * Fetches URL bodies over HTTP for the rest of the program and hands URLs to the desktop. Each URL
 * is first checked and normalised by CrackUrl, then built into a transfer request by MakeRequest
 * from the shared FetchClient settings and the caller's limits, and performed by the http transfer
 * layer, which calls Retarget for each redirect. The public entry points wrap the work in a guard
 * that turns an allocation failure into an empty answer. FetchManyUrlBytes maps the batch's
 * results back to the caller's URL order.
 */
#include "net/fetch.h"

#include <curl/curl.h>

#include <new>
#include <string>

#include "base/log.h"
#include "net/launch.h"
#include "web/http_timeouts.h"
#include "web/http_transfer.h"

namespace mv {
namespace {

// The process-wide client, made on first use.  The program never sets a proxy of its own,
// so the system's settings apply.
struct FetchClient {
  std::string agent = "Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)";
  std::string proxy;
  std::string proxyUser;
  std::string proxyPassword;
};

const FetchClient& Client() {
  // Allocated once and never deleted, so the reference stays valid even while other statics are
  // being destroyed.
  static const FetchClient* client = new FetchClient;
  return *client;
}

// The URL to request: scheme, host, port, user info, path and query, without the fragment;
// empty when it is not an http:// or https:// URL.
std::string CrackUrl(std::string_view url) {
  // npos keeps the whole URL, since substr(0, npos) takes everything.
  const size_t hash = url.find('#');
  const std::string cut = http::EscapeUnsafeUrlBytes(url.substr(0, hash));
  CURLU* parts = curl_url();
  // A failed handle allocation is treated like an unusable URL: empty.
  if (!parts) return std::string();
  std::string result;
  if (curl_url_set(parts, CURLUPART_URL, cut.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* full = nullptr;
    curl_url_get(parts, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(parts, CURLUPART_HOST, &host, 0);
    curl_url_get(parts, CURLUPART_URL, &full, 0);
    const std::string s = scheme ? scheme : "";
    // Only a parsed http or https URL with a non-empty host is accepted; curl's re-assembled form
    // is answered rather than the input.
    if ((s == "http" || s == "https") && host && *host && full) result = full;
    curl_free(scheme);
    curl_free(host);
    curl_free(full);
  }
  curl_url_cleanup(parts);
  return result;
}

// The request FetchUrlBytes sends for `target` (a URL CrackUrl answered).
http::TransferRequest MakeRequest(const std::string& target, const FetchLimits& limits) {
  const FetchClient& client = Client();
  http::TransferRequest request;
  request.url = target;
  request.http10 = true;
  request.userAgent = client.agent;
  request.headerLines = {"Accept: */*"};
  request.timeouts = DefaultHttpTimeouts();
  // A limit of 0 or less keeps the default from DefaultHttpTimeouts() or the request's own body
  // bound.
  if (limits.connectMs > 0) request.timeouts.connectMs = limits.connectMs;
  if (limits.overallMs > 0) request.timeouts.overallMs = limits.overallMs;
  if (limits.maxBytes > 0) request.maxBodyBytes = limits.maxBytes;
  // With no proxy named here the system's proxy settings apply; proxyUser and proxyPassword are
  // not read.
  if (client.proxy.empty()) {
    request.proxyMode = http::ProxyMode::kSystem;
  } else {
    request.proxyMode = http::ProxyMode::kNamed;
    request.proxy = client.proxy;
  }
  return request;
}

// Called for a redirect's new location, which goes through the same check as the first URL; a
// location that is not http or https leaves next.url empty and answers false.
bool Retarget(const std::string& newUrl, http::TransferRequest& next) {
  next.url = CrackUrl(newUrl);
  return !next.url.empty();
}

// The URL to fetch, or empty (and said why) when there is nothing to fetch.
std::string TargetOf(std::string_view url) {
  // An empty URL is not logged, unlike one that fails the check.
  if (url.empty()) return std::string();
  std::string target = CrackUrl(url);
  if (target.empty()) MV_LOG_INFO(log::kNet) << "FetchUrlBytes: not an http:// or https:// URL";
  return target;
}

void LogFailure(const std::string& target, const http::TransferResult& result) {
  // A completed transfer is not logged whatever its status code.
  if (result.completed) return;
  MV_LOG_WARNING(log::kNet) << "FetchUrlBytes: " << http::LogOrigin(target) << ": "
                            << result.failure << " (" << result.body.size()
                            << " body bytes arrived)";
}

// FetchUrlBytes without its guard against allocation failures.
Bytes Fetch(std::string_view url, const FetchLimits& limits, bool* complete, int* status) {
  const std::string target = TargetOf(url);
  if (target.empty()) return Bytes();

  // The handle is taken from a pool and is handed back when it goes out of scope.
  http::PooledHandle handle;
  if (!handle.get()) {
    MV_LOG_WARNING(log::kNet) << "FetchUrlBytes: no HTTP client could be made";
    return Bytes();
  }
  http::TransferResult result;
  http::PerformFollowingRedirects(*handle.get(), MakeRequest(target, limits), true, Retarget,
                                  result);
  LogFailure(target, result);
  // The outputs are written only after a transfer; the early returns above leave the values the
  // caller's wrapper set.
  if (complete) *complete = result.completed;
  if (status) *status = static_cast<int>(result.status);
  return std::move(result.body);
}

std::vector<FetchAnswer> FetchMany(const std::vector<std::string>& urls, const FetchLimits& limits,
                                   size_t maxAtOnce) {
  // URLs that fail the check are never sent and keep a default answer: empty body, incomplete,
  // status 0.
  std::vector<FetchAnswer> answers(urls.size());
  std::vector<http::TransferRequest> requests;
  std::vector<std::string> targets;
  std::vector<size_t> asked;  // the index in `urls` of each request
  for (size_t i = 0; i < urls.size(); ++i) {
    std::string target = TargetOf(urls[i]);
    if (target.empty()) continue;
    requests.push_back(MakeRequest(target, limits));
    targets.push_back(std::move(target));
    asked.push_back(i);
  }
  std::vector<http::TransferResult> results;
  http::PerformManyFollowingRedirects(requests, true, Retarget, results, maxAtOnce);
  for (size_t r = 0; r < results.size(); ++r) {
    LogFailure(targets[r], results[r]);
    FetchAnswer& answer = answers[asked[r]];
    answer.complete = results[r].completed;
    answer.status = static_cast<int>(results[r].status);
    answer.body = std::move(results[r].body);
  }
  return answers;
}

}  // namespace

Bytes FetchUrlBytes(std::string_view url) { return FetchUrlBytes(url, FetchLimits{}); }

Bytes FetchUrlBytes(std::string_view url, const FetchLimits& limits, bool* complete, int* status) {
  // Reset first, so any return without a transfer reports incomplete with status 0.
  if (complete) *complete = false;
  if (status) *status = 0;
  try {
    return Fetch(url, limits, complete, status);
  } catch (const std::bad_alloc&) {
    MV_LOG_WARNING(log::kNet) << "FetchUrlBytes: out of memory";
    // Reset again because Fetch may already have written them before the allocation failed.
    if (complete) *complete = false;
    if (status) *status = 0;
    return Bytes();
  }
}

std::vector<FetchAnswer> FetchManyUrlBytes(const std::vector<std::string>& urls,
                                           const FetchLimits& limits, size_t maxAtOnce) {
  try {
    return FetchMany(urls, limits, maxAtOnce);
  } catch (const std::bad_alloc&) {
    MV_LOG_WARNING(log::kNet) << "FetchManyUrlBytes: out of memory";
    // One default answer per URL keeps answers[i] lined up with urls[i].
    return std::vector<FetchAnswer>(urls.size());
  }
}

// LaunchDetached's answer is dropped; a missing xdg-open is only logged.
void OpenUrlWithSystem(std::string_view url) { LaunchDetached("xdg-open", {std::string(url)}); }

}  // namespace mv
