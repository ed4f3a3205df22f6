#include "web/wininet_request.h"

#include <new>
#include <string>

#include "base/log.h"
#include "web/cookies.h"
#include "web/http_timeouts.h"
#include "web/http_transfer.h"

namespace mv {
namespace {

constexpr size_t kHeaderBufferSize = 5000;

bool IsSecureUrl(std::string_view url) { return AsciiLower(url.substr(0, 8)) == "https://"; }

// The agent the client introduces itself with: the caller's User-Agent line when there is one.
Text UserAgentFor(const Text& headers) {
  if (FindText(headers, "User-Agent:", 1, true) < 0) return http::kDefaultAgent;
  Text agent = TrimText(TextBetween(headers + "\r\n", "User-Agent:", "\r\n"));
  if (agent.empty()) {
    const size_t colon = headers.find(':');
    agent = TrimText(std::string_view(headers).substr(colon + 1));
  }
  // Only the first line: the agent also goes into requests the client writes itself (CONNECT).
  return agent.substr(0, agent.find_first_of("\r\n"));
}

// The default header lines, then the caller's cookies; every test is case-sensitive.
Text CompleteHeaders(Text h, std::string_view url, int method, const Text* cookies) {
  h = http::CompleteDefaultHeaders(std::move(h), url, method, false);
  if (cookies && !cookies->empty()) {
    if (FindText(*cookies, "Cookie:") < 0) {
      h += "\r\nCookie: " + *cookies;
    } else {
      h += "\r\n" + *cookies;
    }
  }
  return h;
}

struct Target {
  std::string url;            // where the client connects
  std::string requestTarget;  // what the request line names
  bool secure = false;
  bool valid = false;
};

// Splits `url` the way the routine does (UrlHost, UrlPort, UrlPath) into the connection and
// the request line; through a plain-HTTP proxy the request line carries the absolute URI.
Target TargetFor(std::string_view url, bool viaPlainProxy) {
  Target t;
  t.secure = IsSecureUrl(url);
  const Text host = UrlHost(url);
  int port = UrlPort(url);
  if (host.empty() || port < 0 || port > 65535) return t;
  if (port == 0) port = t.secure ? 443 : 80;
  const std::string path = http::EscapeUnsafeUrlBytes(UrlPath(url));
  t.url = std::string(t.secure ? "https://" : "http://") + host + ":" + std::to_string(port) + "/";
  if (viaPlainProxy) {
    t.requestTarget = "http://" + host + (port == 80 ? "" : ":" + std::to_string(port)) + path;
  } else {
    t.requestTarget = path;
  }
  t.valid = true;
  return t;
}

std::vector<std::string> HeaderLines(const Text& block) {
  std::vector<std::string> lines;
  for (Text& line : SplitText(block, "\r\n"))
    if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

Text UrlHost(std::string_view url, bool keepPort) {
  Text u = AsciiLower(url);
  if (u.empty() || u.back() != '/') u += "/";
  Text host;
  if (u.compare(0, 8, "https://") == 0) {
    host = TextBetween(u, "https://", "/");
  } else {
    if (FindText(u, "http://") < 0) u = "http://" + u;
    host = TextBetween(u, "http://", "/");
  }
  if (!keepPort) {
    const size_t colon = host.find(':');
    if (colon != Text::npos) host.resize(colon);
  }
  return host;
}

int UrlPort(std::string_view url) {
  const Text host = UrlHost(url, true);
  const size_t colon = host.rfind(':');
  if (colon != Text::npos) {
    const double port = TextToNumber(std::string_view(host).substr(colon + 1));
    return port > 1e9 || port < -1e9 ? -1 : static_cast<int>(port);
  }
  return AsciiLower(url.substr(0, 5)) == "https" ? 443 : 80;
}

Text UrlPath(std::string_view url) {
  // The host is looked for after the scheme that UrlHost read it behind, so that a host named
  // like part of "http" (for example "t") is not found inside the scheme.
  const Text lower = AsciiLower(url);
  int from = 1;
  if (lower.compare(0, 8, "https://") == 0) {
    from = 9;
  } else if (const int scheme = FindText(lower, "http://"); scheme > 0) {
    from = scheme + 7;
  }
  const int hostAt = FindText(url, UrlHost(url), from, true);
  const int slash = FindText(url, "/", hostAt < 1 ? 1 : hostAt);
  if (slash < 0) return "/";
  return Text(url.substr(static_cast<size_t>(slash - 1)));
}

namespace {

// WinInetRequest without its guard against allocation failures.
Bytes PerformRequest(const WinInetRequestArgs& args) {
  const std::string_view url = args.url;
  const int method = http::NormalizeMethod(args.method);
  const std::string_view proxy = args.proxy;
  Text* const cookies = args.cookies;
  Text* const headers = args.headers;
  Bytes* const bodyBytes = args.bodyBytes;
  const bool secure = IsSecureUrl(url);
  const Text givenHeaders = headers ? *headers : Text();

  http::TransferRequest request;
  request.method = http::MethodName(method);
  request.userAgent = UserAgentFor(givenHeaders);
  request.timeouts = DefaultHttpTimeouts();
  // A proxy serves every request of an https:// URL, and only plain HTTP for an http:// URL.
  const auto usesProxy = [&](bool secureHop) { return !proxy.empty() && (secure || !secureHop); };

  const Target first = TargetFor(url, usesProxy(secure) && !secure);
  if (!first.valid) {
    MV_LOG_INFO(log::kHttp) << "WinInetRequest: no host or port to connect to";
    return Bytes();
  }
  http::PooledHandle handle;
  if (!handle.get()) {
    MV_LOG_WARNING(log::kHttp) << "WinInetRequest: no HTTP client could be made";
    return Bytes();
  }

  request.url = first.url;
  request.requestTarget = first.requestTarget;
  if (usesProxy(secure)) {
    request.proxyMode = http::ProxyMode::kNamed;
    request.proxy = std::string(proxy);
  }

  const Text completed = CompleteHeaders(givenHeaders, url, method, cookies);
  if (headers) *headers = completed;
  request.headerLines = HeaderLines(completed);

  Bytes body;
  if (method != 0) {
    body = bodyBytes && !bodyBytes->empty() ? *bodyBytes : Bytes(args.bodyText);
    if (bodyBytes) *bodyBytes = body;
    request.sendBody = true;
    request.body = body;
  }

  const auto retarget = [&](const std::string& newUrl, http::TransferRequest& next) {
    const bool secureHop = IsSecureUrl(newUrl);
    if (secure && !secureHop) return false;  // no silent step down from TLS to plain HTTP
    const bool proxied = usesProxy(secureHop);
    const Target hop = TargetFor(newUrl, proxied && !secureHop);
    if (!hop.valid) return false;
    next.url = hop.url;
    next.requestTarget = hop.requestTarget;
    next.proxyMode = proxied ? http::ProxyMode::kNamed : http::ProxyMode::kDirect;
    return true;
  };
  http::TransferResult result;
  http::PerformFollowingRedirects(*handle.get(), request, !args.noRedirects, retarget, result);
  if (!result.completed) {
    MV_LOG_WARNING(log::kHttp) << "WinInetRequest: " << http::LogOrigin(first.url) << ": "
                               << result.failure << " (" << result.body.size()
                               << " body bytes arrived)";
  }

  // Every header line the server sent, however long the block; spaces when none arrived.
  Text rawHeaders = result.headerBlock.empty() ? Text(kHeaderBufferSize, ' ') : result.headerBlock;
  rawHeaders = ReplaceText(rawHeaders, "Set-Cookie", "Set-Cookie", true);

  Text setCookies;
  for (const Text& item : http::SetCookieItems(rawHeaders)) setCookies += item + "; ";
  if (!setCookies.empty()) setCookies.pop_back();

  if (args.mergeCookies && cookies) setCookies = MergeCookies(*cookies, setCookies);
  if (args.responseHeaders) *args.responseHeaders = std::move(rawHeaders);
  if (args.responseCookies) *args.responseCookies = std::move(setCookies);
  return std::move(result.body);
}

}  // namespace

Bytes WinInetRequest(const WinInetRequestArgs& args) {
  try {
    return PerformRequest(args);
  } catch (const std::bad_alloc&) {
    MV_LOG_WARNING(log::kHttp) << "WinInetRequest: out of memory";
    return Bytes();
  }
}

Bytes WinInetRequest(std::string_view url, int method, std::string_view bodyText, Text* cookies,
                     Text* responseCookies, Text* headers, Text* responseHeaders, bool noRedirects,
                     Bytes* bodyBytes, std::string_view proxy, bool mergeCookies) {
  return WinInetRequest(WinInetRequestArgs{url, method, bodyText, cookies, responseCookies, headers,
                                           responseHeaders, noRedirects, bodyBytes, proxy,
                                           mergeCookies});
}

}  // namespace mv
