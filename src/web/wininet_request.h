// The one-call HTTP client: one request, the whole body back, response headers and the cookies
// the server set.  Used by the chat robot for its GET request.
#pragma once

#include <string_view>

#include "base/text.h"

namespace mv {

// The arguments of one WinInetRequest, in the order of the positional form below.  The
// pointers are the caller's variables for the in/out and out arguments; null leaves one out.
struct WinInetRequestArgs {
  std::string_view url;
  // 0 GET, 1 POST, 2 HEAD, 3 PUT, 4 OPTIONS, 5 DELETE, 6 TRACE, 7 CONNECT; any other number
  // means GET.
  int method = 0;
  std::string_view bodyText;  // body for methods other than GET when *bodyBytes is empty
  // In/out.  When given, sent in a "Cookie" line if not empty and, unless mergeCookies is
  // false, replaced by the merged cookie string.
  Text* cookies = nullptr;
  // Out: name=value items of the response's Set-Cookie lines, each followed by "; " with the
  // final space cut ("a=1; b=2;"); after a merge, the merged string.
  Text* responseCookies = nullptr;
  // In/out: extra request header lines joined by "\r\n"; completed with "Accept: */*",
  // "Referer: <url>", "Accept-Language: zh-cn", a form Content-Type for POST and the Cookie
  // line (case-sensitive tests), written back, and sent as built together with Host,
  // User-Agent and Content-Length.
  Text* headers = nullptr;
  // Out: the raw response header block (status line, header lines, empty line, each ended by
  // "\r\n"), every "Set-Cookie" spelled so; 5000 spaces when no response arrived.
  Text* responseHeaders = nullptr;
  bool noRedirects = false;  // true: a redirect response is answered as it is
  // In/out: body for methods other than GET; when empty it receives the bytes of bodyText,
  // which are sent.
  Bytes* bodyBytes = nullptr;
  // "host:port"; for an http:// URL it serves plain HTTP only, for an https:// URL every
  // request (CONNECT).
  std::string_view proxy;
  bool mergeCookies = true;  // false: the cookies argument is left as it was
};

// Performs one request and answers the response body, whatever the status.
//
// An https:// URL is sent over TLS with the certificate checked.  The client keeps no cookies
// of its own.  Empty bytes with the out arguments untouched when no connection can be
// attempted (no host in the URL, a port out of range); a request that fails later answers the
// bytes that arrived.  Connecting, every wait for data and the whole exchange are bounded by
// DefaultHttpTimeouts(); a body longer than kHttpMaxBodyBytes ends the transfer as a failure
// (its first kHttpMaxBodyBytes bytes are answered).
//
//   WinInetRequest({.url = url, .responseHeaders = &headers});
Bytes WinInetRequest(const WinInetRequestArgs& args);

// The same with the arguments in their order (see WinInetRequestArgs).
Bytes WinInetRequest(std::string_view url, int method = 0, std::string_view bodyText = {},
                     Text* cookies = nullptr, Text* responseCookies = nullptr,
                     Text* headers = nullptr, Text* responseHeaders = nullptr,
                     bool noRedirects = false, Bytes* bodyBytes = nullptr,
                     std::string_view proxy = {}, bool mergeCookies = true);

// Host of a URL, lower-cased; with keepPort, the ":port" after it stays.  A URL without
// "https://" or "http://" is read as plain HTTP ("a.com/x" has host "a.com").
Text UrlHost(std::string_view url, bool keepPort = false);

// Port of a URL: the number after the last ":" of the host with port, else 443 for a URL
// starting with "https", else 80.
int UrlPort(std::string_view url);

// Path of a URL with query and fragment, from the first "/" after the host; "/" when none.
Text UrlPath(std::string_view url);

}  // namespace mv
