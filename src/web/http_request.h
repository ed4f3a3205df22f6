// HTTP request object: one request with browser-like default headers, optional proxy with
// basic credentials, per-request time-outs and a cookie string kept across calls.
#pragma once

#include <memory>
#include <string_view>

#include "base/text.h"
#include "web/http_timeouts.h"

namespace mv {

// A reusable client for HttpRequest.  Requests made through the same object share its open
// connections.  Copies share the client; calls through it are serialised.
class HttpRequestObject {
 public:
  HttpRequestObject();
  ~HttpRequestObject();
  HttpRequestObject(const HttpRequestObject&);
  HttpRequestObject& operator=(const HttpRequestObject&);

  // False when the client could not be created; HttpRequest then answers empty bytes.
  bool valid() const;

  struct Impl;
  Impl* impl() const { return impl_.get(); }

 private:
  std::shared_ptr<Impl> impl_;
};

// The arguments of one HttpRequest, in the order of the positional form below.  The pointers
// are the caller's variables for the in/out and out arguments; null leaves one out.
struct HttpRequestArgs {
  std::string_view url;
  // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT; others mean GET.
  int method = 0;
  std::string_view bodyText;  // sent when bodyBytes is empty
  // In/out: sent as the "Cookie" header when not empty; receives the merged cookie string.
  Text* cookies = nullptr;
  // Out: name=value items of the response's Set-Cookie headers joined by "; "; the merged
  // string after a merge.
  Text* responseCookies = nullptr;
  // In/out: request header lines joined by "\r\n", completed (case-sensitive tests, in this
  // order) with "Accept: */*", "Referer: <url>", "Accept-Language: zh-cn", "User-Agent:
  // Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)" and, for POST, a form Content-Type;
  // written back.
  Text* headers = nullptr;
  // Out: the response's header lines, each ended by "\r\n", then an empty line; every
  // "Set-Cookie" spelled so.
  Text* responseHeaders = nullptr;
  int* status = nullptr;       // out: the status code, 0 when no response arrived
  bool noRedirects = false;    // true: redirects are not followed
  std::string_view bodyBytes;  // body bytes; win over bodyText when not empty
  std::string_view proxy;      // "host:port" of a proxy for every request; empty: none
  // -1: the default time-outs (DefaultHttpTimeouts()); below 1: 15 s; else that many seconds
  // (at most 1000000), for connecting and for every wait for data; the whole exchange,
  // redirects included, gets twice that.
  int timeoutSeconds = 0;
  // A Proxy-Authorization (Basic) header for the proxy when proxyUser is not empty and
  // sendProxyCredentials is on.
  std::string_view proxyUser;
  std::string_view proxyPassword;
  bool sendProxyCredentials = true;
  HttpRequestObject* requestObject = nullptr;  // a client to reuse; null: one of this call's
  bool mergeCookies = true;  // merge the response cookies into the cookies argument
};

// Performs one request and answers the response body (empty when the client cannot be
// created; then no out argument is written).  Certificate errors are ignored.  A request that
// fails answers empty bytes, empty headers, empty cookies and status 0; so does one whose body
// grows past kHttpMaxBodyBytes.
//
//   HttpRequest({.url = url, .cookies = &cookies, .status = &status});
Bytes HttpRequest(const HttpRequestArgs& args);

// The same with the arguments in their order (see HttpRequestArgs).
Bytes HttpRequest(std::string_view url, int method = 0, std::string_view bodyText = {},
                  Text* cookies = nullptr, Text* responseCookies = nullptr, Text* headers = nullptr,
                  Text* responseHeaders = nullptr, int* status = nullptr, bool noRedirects = false,
                  std::string_view bodyBytes = {}, std::string_view proxy = {},
                  int timeoutSeconds = 0, std::string_view proxyUser = {},
                  std::string_view proxyPassword = {}, bool sendProxyCredentials = true,
                  HttpRequestObject* requestObject = nullptr, bool mergeCookies = true);

// The time-outs HttpRequest applies for its timeoutSeconds argument (see above).
HttpTimeouts HttpRequestTimeouts(int timeoutSeconds);

}  // namespace mv
