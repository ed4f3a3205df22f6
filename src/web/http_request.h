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

// Performs one request and answers the response body (empty when the client cannot be
// created; then no out argument is written).
//
//  1 url
//  2 method           0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT;
//                     other numbers mean GET.
//  3 bodyText         sent when bodyBytes is empty.
//  4 cookies          in/out, may be null (left out): sent as the "Cookie" header when not
//                     empty; receives the merged cookie string.
//  5 responseCookies  out: name=value items of the response's Set-Cookie headers joined by
//                     "; "; the merged string after a merge.
//  6 headers          in/out: request header lines joined by "\r\n", completed (case-sensitive
//                     tests, in this order) with "Accept: */*", "Referer: <url>",
//                     "Accept-Language: zh-cn", "User-Agent: Mozilla/4.0 (compatible; MSIE 9.0;
//                     Windows NT 6.1)" and, for POST, a form Content-Type; written back.
//  7 responseHeaders  out: the response's header lines, each ended by "\r\n", then an empty
//                     line; every "Set-Cookie" spelled so.
//  8 status           out: the status code, 0 when no response arrived.
//  9 noRedirects      true: redirects are not followed.
// 10 bodyBytes        body bytes; win over bodyText when not empty.
// 11 proxy            "host:port" of a proxy for every request; empty: none.
// 12 timeoutSeconds   -1: the default time-outs (DefaultHttpTimeouts()); below 1: 15 s; else
//                     that many seconds (at most 1000000), for connecting and for every wait
//                     for data; the whole exchange, redirects included, gets twice that.
// 13,14 proxyUser, proxyPassword, 15 sendProxyCredentials: a Proxy-Authorization (Basic)
//                     header for the proxy when proxyUser is not empty and sending is on.
// 16 requestObject    a client to reuse; null: a client of this call's own.
// 17 mergeCookies     merge the response cookies into the cookies argument.
//
// Certificate errors are ignored.  A request that fails answers empty bytes, empty headers,
// empty cookies and status 0; so does one whose body grows past kHttpMaxBodyBytes.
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
