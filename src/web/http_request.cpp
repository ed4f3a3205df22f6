/*
 * Carries out one HTTP request: PerformRequest picks a client (the caller's HttpRequestObject,
 * locked for the whole call, or a handle borrowed from the pool), builds a TransferRequest from
 * the arguments, runs it through PerformFollowingRedirects, then splits the result into body,
 * header text, status and cookie string for the caller's out pointers. HttpRequest wraps it so
 * that running out of memory gives empty bytes rather than an exception. Copies of
 * HttpRequestObject share one Impl, so its mutex serialises requests across all copies.
 */
#include "web/http_request.h"

#include <algorithm>
#include <mutex>
#include <new>
#include <optional>
#include <string>

#include "base/log.h"
#include "web/cookies.h"
#include "web/encodings.h"
#include "web/http_timeouts.h"
#include "web/http_transfer.h"

namespace mv {

// State shared by every copy of an object; PerformRequest holds the mutex while it uses the
// handle.
struct HttpRequestObject::Impl {
  std::mutex mutex;
  http::TransferHandle handle;
};

HttpRequestObject::HttpRequestObject() : impl_(std::make_shared<Impl>()) {}
HttpRequestObject::~HttpRequestObject() = default;
HttpRequestObject::HttpRequestObject(const HttpRequestObject&) = default;
HttpRequestObject& HttpRequestObject::operator=(const HttpRequestObject&) = default;
bool HttpRequestObject::valid() const { return impl_ && impl_->handle.valid(); }

namespace {

// "name: value" with both parts trimmed; nothing for a line without a name.
std::optional<std::string> HeaderLine(std::string_view line) {
  // Splits at the first colon only, so "Host: a:80" keeps "a:80" as the value, and " X : y "
  // becomes "X: y".
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const Text name = TrimText(line.substr(0, colon));
  if (name.empty()) return std::nullopt;
  return name + ": " + TrimText(line.substr(colon + 1));
}

}  // namespace

HttpTimeouts HttpRequestTimeouts(int timeoutSeconds) {
  // -1 gives the defaults; 0 or -5 gives 15000 ms; 30 gives 30000 ms for connecting and idling and
  // 60000 ms overall. The cap keeps even 2 * ms (2000000000) within int.
  if (timeoutSeconds == -1) return DefaultHttpTimeouts();
  const int ms =
      timeoutSeconds < 1 ? kHttpRequestFallbackTimeoutMs : std::min(timeoutSeconds, 1000000) * 1000;
  return HttpTimeouts{ms, ms, 2 * ms};
}

namespace {

// HttpRequest without its guard against allocation failures.
Bytes PerformRequest(const HttpRequestArgs& args) {
  const std::string_view url = args.url;
  const int method = http::NormalizeMethod(args.method);
  Text* const cookies = args.cookies;
  Text* const headers = args.headers;
  HttpRequestObject* const requestObject = args.requestObject;

  // The client: the caller's, or one borrowed for this call.
  std::optional<http::PooledHandle> pooled;
  std::unique_lock<std::mutex> objectLock;
  http::TransferHandle* handle = nullptr;
  if (requestObject) {
    if (!requestObject->valid()) {
      MV_LOG_WARNING(log::kHttp) << "HttpRequest: the request object holds no HTTP client";
      return Bytes();
    }
    // Held until return, so a second call through any copy waits here.
    objectLock = std::unique_lock<std::mutex>(requestObject->impl()->mutex);
    handle = &requestObject->impl()->handle;
  } else {
    // The PooledHandle goes back to the pool when `pooled` is destroyed at return.
    pooled.emplace();
    handle = pooled->get();
    if (!handle) {
      MV_LOG_WARNING(log::kHttp) << "HttpRequest: no HTTP client could be made";
      return Bytes();
    }
  }

  http::TransferRequest request;
  request.method = http::MethodName(method);
  // Bytes up to 0x20 and 0x7F become "%XX", so a space turns into "%20".
  request.url = http::EscapeUnsafeUrlBytes(url);
  request.verifyTls = false;
  request.timeouts = HttpRequestTimeouts(args.timeoutSeconds);
  if (!args.proxy.empty()) {
    request.proxyMode = http::ProxyMode::kNamed;
    request.proxy = std::string(args.proxy);
    if (!args.proxyUser.empty() && args.sendProxyCredentials) {
      request.proxyHeaderLines.push_back(
          "Proxy-Authorization: Basic " +
          Base64Encode(std::string(args.proxyUser) + ":" + std::string(args.proxyPassword)));
    }
  }

  const Text completed =
      http::CompleteDefaultHeaders(headers ? *headers : Text(), url, method, true);
  // The caller gets the completed headers back; the Cookie line below is not part of them.
  if (headers) *headers = completed;
  if (cookies && !cookies->empty()) request.headerLines.push_back("Cookie: " + *cookies);
  if (FindText(completed, "\r\n") < 0) {
    if (auto line = HeaderLine(completed)) request.headerLines.push_back(std::move(*line));
  } else {
    for (const Text& piece : SplitText(completed, "\r\n"))
      if (auto line = HeaderLine(piece)) request.headerLines.push_back(std::move(*line));
  }

  // An empty bodyBytes falls back to bodyText.
  const std::string_view body = !args.bodyBytes.empty() ? args.bodyBytes : args.bodyText;
  // After NormalizeMethod, 2 is HEAD, which never sends a body. POST (1) and PUT (3) send one even
  // when it is empty; other methods send one only when it is not empty.
  if (method != 2) {
    request.sendBody = !body.empty() || method == 1 || method == 3;
    request.body = body;
  }

  // Every redirect target is followed as given.
  const auto retarget = [](const std::string& newUrl, http::TransferRequest& next) {
    next.url = newUrl;
    return true;
  };
  http::TransferResult result;
  http::PerformFollowingRedirects(*handle, request, !args.noRedirects, retarget, result);
  if (!result.completed) {
    MV_LOG_WARNING(log::kHttp) << "HttpRequest: " << http::LogOrigin(request.url) << ": "
                               << result.failure;
  }

  Bytes responseBody;
  Text headerText;
  int code = 0;
  if (result.completed) {
    responseBody = std::move(result.body);
    // Drops the status line. headerBlock holds only the last response's headers.
    const size_t lineEnd = result.headerBlock.find("\r\n");
    if (lineEnd != std::string::npos) headerText = result.headerBlock.substr(lineEnd + 2);
    // Unifies the spelling, so the case-sensitive search in SetCookieItems finds every such line.
    headerText = ReplaceText(headerText, "Set-Cookie", "Set-Cookie", true);
    code = static_cast<int>(result.status);
  }

  Text setCookies;
  for (const Text& item : http::SetCookieItems(headerText)) setCookies += item + "; ";
  // Removes the last separator: "a=1; b=2; " becomes "a=1; b=2".
  if (setCookies.size() >= 2) setCookies.resize(setCookies.size() - 2);

  // Without a cookies pointer there is nothing to merge into; responseCookies then gets only this
  // response's items.
  if (args.mergeCookies && cookies) setCookies = MergeCookies(*cookies, setCookies);
  if (args.responseHeaders) *args.responseHeaders = std::move(headerText);
  // Stays 0 when the transfer did not complete, even if a status line had arrived.
  if (args.status) *args.status = code;
  if (args.responseCookies) *args.responseCookies = std::move(setCookies);
  return responseBody;
}

}  // namespace

Bytes HttpRequest(const HttpRequestArgs& args) {
  try {
    return PerformRequest(args);
  } catch (const std::bad_alloc&) {
    MV_LOG_WARNING(log::kHttp) << "HttpRequest: out of memory";
    return Bytes();
  }
}

Bytes HttpRequest(std::string_view url, int method, std::string_view bodyText, Text* cookies,
                  Text* responseCookies, Text* headers, Text* responseHeaders, int* status,
                  bool noRedirects, std::string_view bodyBytes, std::string_view proxy,
                  int timeoutSeconds, std::string_view proxyUser, std::string_view proxyPassword,
                  bool sendProxyCredentials, HttpRequestObject* requestObject, bool mergeCookies) {
  return HttpRequest(HttpRequestArgs{url, method, bodyText, cookies, responseCookies, headers,
                                     responseHeaders, status, noRedirects, bodyBytes, proxy,
                                     timeoutSeconds, proxyUser, proxyPassword, sendProxyCredentials,
                                     requestObject, mergeCookies});
}

}  // namespace mv
