/*
 * Tests mv::WinInetRequest against local recording servers that keep every request they receive.
 * The tests cover the exact head it sends, how it completes and writes back the caller's header
 * block, the method table, body choice, cookie collection and merging, redirects, error bodies,
 * framings, failures, size limits, time-outs, URL escaping, proxies and certificate checks. Each
 * test builds a server from a reply function, calls the routine either positionally or with
 * designated initializers, then inspects what the server recorded and what came back through the
 * out-arguments. Some tests run mv::HttpRequest the same way to check behaviour both routines
 * share.
 */
#include "web/wininet_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/case_name.h"
#include "support/http_test_util.h"
#include "support/log_capture.h"
#include "support/recording_server.h"
#include "support/test_proxy.h"
#include "support/tls_server.h"
#include "web/http_request.h"

namespace {

using httptest::kAgent;
using httptest::OkFor;
using mvtest::Framing;
using mvtest::RecordedRequest;
using mvtest::RecordingServer;
using mvtest::Reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// A GET through `proxy` (HOST:PORT).
mv::Bytes GetThroughProxy(const std::string& url, const std::string& proxy,
                          mv::Text* responseHeaders = nullptr) {
  // The designated initializers must follow the field order of the argument struct. Fields left
  // out take their defaults, so this is a GET with no body, cookies or extra headers.
  return mv::WinInetRequest({.url = url, .responseHeaders = responseHeaders, .proxy = proxy});
}

// One row per request whose whole raw text is compared: the method number, the body text, the path
// appended to the server URL, and the request line expected first.
struct ExactCase {
  const char* name;
  int method;
  const char* body;
  const char* path;
  const char* requestLine;
  std::vector<std::string> linesAfterLanguage;  // header lines after Accept-Language
};

// Host and agent, then the completed block, then the body's type and length.
const ExactCase kExactCases[] = {
    {"Get", 0, "", "/robot.php?msg=hi", "GET /robot.php?msg=hi HTTP/1.1", {}},
    {"PostWithFormBody",
     1,
     "a=1&b=2",
     "/form",
     "POST /form HTTP/1.1",
     {"Content-Type: application/x-www-form-urlencoded", "Content-Length: 7"}},
};

class WinInetExactRequestTest : public ::testing::TestWithParam<ExactCase> {};

// Rebuilds the exact request from fixed parts and compares it byte for byte, so any change in
// header order, spelling or spacing fails here.
TEST_P(WinInetExactRequestTest, SendsTheCompletedBlockExactly) {
  const ExactCase& c = GetParam();
  RecordingServer server(OkFor);
  const std::string url = server.Url(c.path);
  // With only url, method and body given, the routine answers the reply body, which OkFor makes
  // "ok".
  EXPECT_EQ(mv::WinInetRequest(url, c.method, c.body), "ok");
  // ASSERT rather than EXPECT, so LastRequest below is never read from an empty record.
  ASSERT_EQ(server.RequestCount(), 1u);
  // The Referer is the request URL itself, and Host comes from the helper for this port.
  std::vector<std::string> lines = {"Host: " + httptest::HostHeader(server.port()),
                                    "User-Agent: " + std::string(kAgent), "Accept: */*",
                                    "Referer: " + url, "Accept-Language: zh-cn"};
  // For the POST row this appends Content-Type and then Content-Length: 7, which is the length of
  // "a=1&b=2".
  lines.insert(lines.end(), c.linesAfterLanguage.begin(), c.linesAfterLanguage.end());
  EXPECT_EQ(server.LastRequest().raw, httptest::RawRequest(c.requestLine, lines, c.body));
}

// gtest takes the row's name as the test suffix, so each name must stay made of letters and digits
// only.
INSTANTIATE_TEST_SUITE_P(Table, WinInetExactRequestTest, ::testing::ValuesIn(kExactCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct CompletionCase {
  const char* name;
  int method;
  // This is the caller's starting header block. It is passed by pointer and compared afterwards
  // with the block the routine wrote back.
  const char* headers;
  const char* cookies;   // null: left out
  const char* expected;  // "$URL" stands for the request URL
};

// Every test is a case-sensitive search of the block built so far.
const CompletionCase kCompletionCases[] = {
    {"Empty", 0, "", nullptr, "Accept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn"},
    {"ExtraLine", 0, "X-A: 1", nullptr,
     "X-A: 1\r\nAccept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn"},
    {"OwnReferer", 0, "Referer: http://r/", nullptr,
     "Referer: http://r/\r\nAccept: */*\r\nAccept-Language: zh-cn"},
    {"LowerCaseRefererDoesNotCount", 0, "referer: http://r/", nullptr,
     "referer: http://r/\r\nAccept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn"},
    {"AllPresent", 0, "Accept: text/html\r\nReferer: r\r\nAccept-Language: en", nullptr,
     "Accept: text/html\r\nReferer: r\r\nAccept-Language: en"},
    {"PostAddsContentType", 1, "", nullptr,
     "Accept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn\r\n"
     "Content-Type: application/x-www-form-urlencoded"},
    {"PostKeepsOwnContentType", 1, "Content-Type: text/plain", nullptr,
     "Content-Type: text/plain\r\nAccept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn"},
    {"MethodOutOfRangeIsGet", 9, "", nullptr,
     "Accept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn"},
    {"Cookies", 0, "", "a=1; b=2",
     "Accept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn\r\nCookie: a=1; b=2"},
    {"CookiesWithName", 0, "", "Cookie: a=1",
     "Accept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn\r\nCookie: a=1"},
    {"EmptyCookiesAddNothing", 0, "", "", "Accept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn"},
};

class WinInetCompletionTest : public ::testing::TestWithParam<CompletionCase> {};

// Checks both sides of header completion: the text written back into headers, and that the same
// text is sent right after Host and the agent.
TEST_P(WinInetCompletionTest, WritesBackAndSendsTheBlock) {
  const CompletionCase& c = GetParam();
  RecordingServer server(OkFor);
  const std::string url = server.Url("/c");
  mv::Text headers = c.headers;
  // A null cookies field sends no pointer at all, while the empty-string row passes a pointer to
  // empty text; that row expects no Cookie line.
  mv::Text cookies = c.cookies ? c.cookies : "";
  // Arguments in order: url, method, body text, cookies, responseCookies, headers,
  // responseHeaders, noRedirects, bodyBytes, a defaulted argument, mergeCookies. Turning the merge
  // off keeps the cookies text as given.
  mv::WinInetRequest(url, c.method, "", c.cookies ? &cookies : nullptr, nullptr, &headers, nullptr,
                     false, nullptr, {}, /*mergeCookies=*/false);
  // Places the server URL into the expected block, because the port differs from run to run.
  const std::string expected = mv::ReplaceText(c.expected, "$URL", url);
  EXPECT_EQ(headers, expected);
  const RecordedRequest req = server.LastRequest();
  // Method 1 is POST and every other number in the table, 9 included, ends up as GET.
  EXPECT_EQ(req.method, c.method == 1 ? "POST" : "GET");
  // Host and the agent come first, then the block as built (then the body length).
  EXPECT_THAT(req.headerBlock, HasSubstr("\r\n" + expected + "\r\n"));
  // Host must open the header block at offset 0, ahead of anything the caller supplied.
  EXPECT_EQ(req.headerBlock.find("Host: "), 0u);
}

INSTANTIATE_TEST_SUITE_P(Table, WinInetCompletionTest, ::testing::ValuesIn(kCompletionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WinInetRequest, UserAgentComesFromTheCallersLine) {
  RecordingServer server(OkFor);
  // The line carries two spaces after the colon and one trailing space, yet the server is expected
  // to read "Bot/2.0".
  mv::Text headers = "User-Agent:  Bot/2.0 ";
  mv::WinInetRequest(server.Url("/"), 0, "", nullptr, nullptr, &headers);
  EXPECT_EQ(server.LastRequest().Header("User-Agent"), "Bot/2.0");
  // Only one User-Agent reaches the server, in second place after Host. The caller's line
  // therefore takes the place of the default agent rather than adding a second one.
  EXPECT_EQ(
      server.LastRequest().HeaderNames(),
      (std::vector<std::string>{"Host", "User-Agent", "Accept", "Referer", "Accept-Language"}));

  // A name in other letter case still counts as the caller's agent: no second one is added.
  headers = "user-agent: bot";
  mv::WinInetRequest(server.Url("/"), 0, "", nullptr, nullptr, &headers);
  EXPECT_EQ(
      server.LastRequest().HeaderNames(),
      (std::vector<std::string>{"Host", "user-agent", "Accept", "Referer", "Accept-Language"}));
}

TEST(WinInetRequest, MethodTable) {
  // Numbers 0 to 7 index the method names. Anything outside that range, such as -1, 8 or 100,
  // falls back to GET.
  const std::pair<int, const char*> cases[] = {
      {0, "GET"},   {1, "POST"},    {2, "HEAD"}, {3, "PUT"}, {4, "OPTIONS"}, {5, "DELETE"},
      {6, "TRACE"}, {7, "CONNECT"}, {-1, "GET"}, {8, "GET"}, {100, "GET"}};
  RecordingServer server(OkFor);
  // One server serves every case, so LastRequest is always the request just sent.
  for (const auto& [number, name] : cases) {
    mv::WinInetRequest(server.Url("/m"), number);
    const RecordedRequest req = server.LastRequest();
    EXPECT_EQ(req.requestLine, std::string(name) + " /m HTTP/1.1") << number;
    // Methods other than GET carry a body (empty here) except HEAD, which has none.
    const bool withBody = std::string(name) != "GET" && std::string(name) != "HEAD";
    // Header answers "" when the line is missing. Methods with a body send Content-Length: 0 here,
    // while GET and HEAD send none.
    EXPECT_EQ(req.Header("Content-Length"), withBody ? "0" : "") << number;
  }
}

TEST(WinInetRequest, BodyBytesWinAndReceiveBodyText) {
  RecordingServer server(OkFor);
  // Empty bytes receive the text, which is sent.
  mv::Bytes bytes;
  // Method 3 is PUT. The empty bodyBytes is filled with the body text, and that text goes on the
  // wire.
  mv::WinInetRequest(server.Url("/"), 3, "text body", nullptr, nullptr, nullptr, nullptr, false,
                     &bytes);
  EXPECT_EQ(bytes, "text body");
  EXPECT_EQ(server.LastRequest().body, "text body");

  // Bytes win over the text, zero bytes included.
  bytes = std::string("a\0b", 3);
  // The string is built with an explicit length of 3 so the NUL byte stays in it. The exact body
  // received shows nothing is cut short at the zero byte.
  mv::WinInetRequest(server.Url("/"), 1, "ignored", nullptr, nullptr, nullptr, nullptr, false,
                     &bytes);
  EXPECT_EQ(server.LastRequest().body, std::string("a\0b", 3));

  // GET sends no body and leaves the bytes alone.
  mv::Bytes untouched;
  mv::WinInetRequest(server.Url("/"), 0, "text", nullptr, nullptr, nullptr, nullptr, false,
                     &untouched);
  EXPECT_EQ(untouched, "");
  EXPECT_EQ(server.LastRequest().body, "");
  EXPECT_FALSE(server.LastRequest().HasHeader("Content-Length"));
}

// Sends four cookies with their header name in three letter cases. One cookie has an Expires
// attribute containing commas and spaces, and one is named gone with the value deleted.
Reply CookieReply(const RecordedRequest&) {
  return Reply::Make(200,
                     {"set-cookie: a=1; path=/",
                      "SET-COOKIE: b=2; Expires=Wed, 21 Oct 2099 "
                      "07:28:00 GMT; HttpOnly",
                      "Set-Cookie: gone=deleted; path=/", "Set-Cookie: c=3"},
                     "ok");
}

TEST(WinInetRequest, RawHeaderBlockAndCookiesSet) {
  RecordingServer server(CookieReply);
  mv::Text responseHeaders, responseCookies;
  mv::WinInetRequest(server.Url("/"), 0, "", nullptr, &responseCookies, nullptr, &responseHeaders);
  // The raw block keeps the status line, writes each header name as Set-Cookie whatever case the
  // server used, and ends with the empty line.
  EXPECT_EQ(responseHeaders,
            "HTTP/1.1 200 OK\r\n"
            "Set-Cookie: a=1; path=/\r\n"
            "Set-Cookie: b=2; Expires=Wed, 21 Oct 2099 07:28:00 GMT; HttpOnly\r\n"
            "Set-Cookie: gone=deleted; path=/\r\n"
            "Set-Cookie: c=3\r\n"
            "Content-Length: 2\r\n"
            "\r\n");
  // Left-out cookies: nothing merged, the list keeps its final ";".
  EXPECT_EQ(responseCookies, "a=1; b=2; gone=deleted; c=3;");
}

// Both routines (HttpRequest is in http_request_test.cpp) answer the empty text for a
// response that sets no cookies.
struct RoutineCase {
  const char* name;
  // A captureless lambda converts to this plain function pointer, which lets the two routines sit
  // in one parameter table.
  void (*request)(const std::string& url, mv::Text* responseCookies);
};
MV_PRINT_CASE(RoutineCase)

class NoCookies : public ::testing::TestWithParam<RoutineCase> {};

TEST_P(NoCookies, GiveEmptyText) {
  RecordingServer server(OkFor);
  // Filling the text with "stale" first shows the routine overwrites it with empty text rather
  // than leaving it alone.
  mv::Text responseCookies = "stale";
  GetParam().request(server.Url("/"), &responseCookies);
  EXPECT_EQ(responseCookies, "");
}

INSTANTIATE_TEST_SUITE_P(
    Routines, NoCookies,
    ::testing::Values(RoutineCase{"http_request",
                                  [](const std::string& url, mv::Text* cookies) {
                                    mv::HttpRequest(url, 0, "", nullptr, cookies);
                                  }},
                      RoutineCase{"wininet_request",
                                  [](const std::string& url, mv::Text* cookies) {
                                    mv::WinInetRequest(url, 0, "", nullptr, cookies);
                                  }}),
    mvtest::CaseName());

TEST(WinInetRequest, MergesIntoGivenCookies) {
  RecordingServer server(CookieReply);
  // The given cookies reach the server unchanged as the Cookie header, and are then merged with
  // what the response set.
  mv::Text cookies = "z=9; a=0; gone=1";
  mv::Text responseCookies;
  mv::WinInetRequest(server.Url("/"), 0, "", &cookies, &responseCookies);
  EXPECT_EQ(server.LastRequest().Header("Cookie"), "z=9; a=0; gone=1");
  // Traced: the response sets a=1, b=2, gone=deleted and c=3. Here a=1 replaces a=0, gone is
  // dropped, and b and c are added. The response's cookies come first in arrival order, followed
  // by the kept z=9, with no final ";".
  EXPECT_EQ(cookies, "a=1; b=2; c=3; z=9");
  // When the merge runs, responseCookies receives the merged text, not the raw list seen in
  // RawHeaderBlockAndCookiesSet.
  EXPECT_EQ(responseCookies, cookies);
}

TEST(WinInetRequest, GivenEmptyCookiesDifferFromLeftOut) {
  RecordingServer server(CookieReply);
  mv::Text cookies;  // given, empty: receives the merge
  // An empty given text sends no Cookie header but still receives the merge, in which gone=deleted
  // is dropped.
  mv::WinInetRequest(server.Url("/"), 0, "", &cookies);
  EXPECT_EQ(cookies, "a=1; b=2; c=3");
  EXPECT_FALSE(server.LastRequest().HasHeader("Cookie"));
}

TEST(WinInetRequest, MergeSwitchedOffLeavesCookies) {
  RecordingServer server(CookieReply);
  mv::Text cookies = "z=9";
  mv::Text responseCookies;
  mv::WinInetRequest({.url = server.Url("/"),
                      .cookies = &cookies,
                      .responseCookies = &responseCookies,
                      .mergeCookies = false});
  EXPECT_EQ(cookies, "z=9");
  // With the merge off, responseCookies holds the raw list, gone=deleted and the final ";"
  // included.
  EXPECT_EQ(responseCookies, "a=1; b=2; gone=deleted; c=3;");
}

TEST(WinInetRequest, NamedArgumentsReachTheirPlaces) {
  RecordingServer server(OkFor);
  mv::Bytes bodyBytes;
  mv::Text headers = "X-Mine: 1";
  mv::WinInetRequest({.url = server.Url("/p"),
                      .method = 3,
                      .bodyText = "put me",
                      .headers = &headers,
                      .bodyBytes = &bodyBytes});
  EXPECT_EQ(server.LastRequest().method, "PUT");
  EXPECT_EQ(server.LastRequest().body, "put me");
  EXPECT_EQ(server.LastRequest().Header("X-Mine"), "1");
  // As in the positional form, an empty bodyBytes receives the body text.
  EXPECT_EQ(bodyBytes, "put me");
  EXPECT_THAT(headers, StartsWith("X-Mine: 1\r\nAccept: */*\r\nReferer: "));
}

// /from answers 302 and /keep answers 307, both pointing to /to. Any other target echoes the
// method and body it received, so the tests can see what the final hop carried.
Reply RedirectingReply(const RecordedRequest& req) {
  if (req.target == "/from") return Reply::Redirect(302, "/to");
  if (req.target == "/keep") return Reply::Redirect(307, "/to");
  return Reply::Ok("arrived " + req.method + " " + req.body);
}

TEST(WinInetRequest, FollowsRedirectsUnlessSwitchedOff) {
  RecordingServer server(RedirectingReply);
  mv::Text responseHeaders;
  // Following the 302 from /from to /to costs two requests. The GET at /to carries no body, hence
  // the trailing space.
  EXPECT_EQ(
      mv::WinInetRequest(server.Url("/from"), 0, "", nullptr, nullptr, nullptr, &responseHeaders),
      "arrived GET ");
  EXPECT_EQ(server.Requests().back().requestLine, "GET /to HTTP/1.1");
  // responseHeaders describes the final hop only, not the redirect.
  EXPECT_EQ(responseHeaders.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

  // With noRedirects set, the routine answers "" for the 302 and reports its own head.
  EXPECT_EQ(mv::WinInetRequest(server.Url("/from"), 0, "", nullptr, nullptr, nullptr,
                               &responseHeaders, /*noRedirects=*/true),
            "");
  EXPECT_EQ(responseHeaders.rfind("HTTP/1.1 302 Found\r\n", 0), 0u);
  EXPECT_THAT(responseHeaders, HasSubstr("Location: /to\r\n"));
  // Three requests in all: /from and /to from the first call, then /from alone from the second.
  EXPECT_EQ(server.RequestCount(), 3u);
}

// A redirect to another host or port does not take the caller's cookies and credentials along;
// one that stays on the same host and port does.
TEST(WinInetRequest, CookiesAndCredentialsStayWithTheirHost) {
  RecordingServer other(OkFor);
  // /away sends the client to the other server by absolute URL, which is another port. /near stays
  // on origin through a relative Location.
  RecordingServer origin([&](const RecordedRequest& req) {
    if (req.target == "/away") return Reply::Redirect(302, other.Url("/"));
    if (req.target == "/near") return Reply::Redirect(302, "/here");
    return Reply::Ok("ok");
  });
  const auto viaWinInet = [](const std::string& url) {
    // Fresh cookies and headers for each call, so a merge from one call cannot carry into the
    // next.
    mv::Text cookies = "k=v", headers = "Authorization: Basic eHk=";
    return mv::WinInetRequest(url, 0, "", &cookies, nullptr, &headers);
  };
  const auto viaHttpRequest = [](const std::string& url) {
    mv::Text cookies = "k=v", headers = "Authorization: Basic eHk=";
    return mv::HttpRequest(url, 0, "", &cookies, nullptr, &headers);
  };
  // Both routines run the same checks through std::function wrappers.
  for (const auto& request : {std::function<mv::Bytes(const std::string&)>(viaWinInet),
                              std::function<mv::Bytes(const std::string&)>(viaHttpRequest)}) {
    EXPECT_EQ(request(origin.Url("/away")), "ok");
    EXPECT_EQ(origin.LastRequest().Header("Cookie"), "k=v");
    EXPECT_FALSE(other.LastRequest().HasHeader("Cookie"));
    EXPECT_FALSE(other.LastRequest().HasHeader("Authorization"));

    EXPECT_EQ(request(origin.Url("/near")), "ok");
    EXPECT_EQ(origin.LastRequest().target, "/here");
    EXPECT_EQ(origin.LastRequest().Header("Cookie"), "k=v");
    EXPECT_EQ(origin.LastRequest().Header("Authorization"), "Basic eHk=");
  }
}

TEST(WinInetRequest, RedirectOfPostBecomesGetExcept307) {
  RecordingServer server(RedirectingReply);
  // A 302 turns the POST into a GET without its body.
  EXPECT_EQ(mv::WinInetRequest(server.Url("/from"), 1, "x=1"), "arrived GET ");
  // A 307 keeps both the POST method and its body x=1.
  EXPECT_EQ(mv::WinInetRequest(server.Url("/keep"), 1, "x=1"), "arrived POST x=1");
}

TEST(WinInetRequest, ErrorStatusBodyIsAnswered) {
  RecordingServer server([](const RecordedRequest&) {
    return Reply::Make(404, {"Content-Type: text/html"}, "<h1>missing</h1>");
  });
  mv::Text responseHeaders;
  // An error status is not a failure: the 404 page body is answered, and the head starts with the
  // 404 status line.
  EXPECT_EQ(
      mv::WinInetRequest(server.Url("/none"), 0, "", nullptr, nullptr, nullptr, &responseHeaders),
      "<h1>missing</h1>");
  EXPECT_EQ(responseHeaders.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
}

TEST(WinInetRequest, BodiesOfEveryFraming) {
  // 3 MiB plus 17 bytes, large enough to need many reads under every framing.
  const std::string big = httptest::PatternedBytes(3 * 1024 * 1024 + 17, 131, 251);
  // Cases: an empty Content-Length body, one of 102401 bytes, and the large body sent chunked and
  // close-delimited.
  const std::pair<Framing, std::string> cases[] = {
      {Framing::kContentLength, ""},
      {Framing::kContentLength, std::string(102401, 'x')},
      {Framing::kChunked, big},
      {Framing::kCloseDelimited, big},
  };
  for (const auto& [framing, body] : cases) {
    // framing is copied into the lambda by an init-capture. body is reached by reference and lives
    // in cases for the whole loop.
    RecordingServer server([&, framing = framing](const RecordedRequest&) {
      return Reply::Make(200, {}, body, framing);
    });
    EXPECT_EQ(mv::WinInetRequest(server.Url("/")), body) << static_cast<int>(framing);
  }
}

TEST(WinInetRequest, UnreachableServer) {
  const std::string url = httptest::UnreachableUrl();
  // The spaces around "=" show that the merge normalises kept cookies even when nothing was
  // received.
  mv::Text cookies = "a = 1", responseCookies = "x", responseHeaders = "x", headers;
  EXPECT_EQ(mv::WinInetRequest(url, 0, "", &cookies, &responseCookies, &headers, &responseHeaders),
            "");
  // When no connection is made, responseHeaders becomes 5000 spaces rather than staying empty.
  EXPECT_EQ(responseHeaders, std::string(5000, ' '));
  // The header block is completed and written back even though nothing was sent.
  EXPECT_EQ(headers,
            "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn\r\nCookie: a = 1");
  // The merge still runs: the kept cookies lose their spaces.
  EXPECT_EQ(cookies, "a=1");
  EXPECT_EQ(responseCookies, "a=1");
}

TEST(WinInetRequest, NoHostLeavesOutArgumentsAlone) {
  mv::Text cookies = "a=1", responseCookies = "rc", responseHeaders = "rh", headers = "X: 1";
  EXPECT_EQ(mv::WinInetRequest("http:///path", 0, "", &cookies, &responseCookies, &headers,
                               &responseHeaders),
            "");
  EXPECT_EQ(cookies, "a=1");
  EXPECT_EQ(responseCookies, "rc");
  EXPECT_EQ(responseHeaders, "rh");
  EXPECT_EQ(headers, "X: 1");
}

// A header block beyond 5000 bytes comes back whole, with all its cookies.
TEST(WinInetRequest, LongHeaderBlockIsKept) {
  std::vector<std::string> lines;
  std::string expected;
  // Each line is a little over 110 bytes, so 60 lines make a head of roughly 6.9 KB, beyond 5000.
  for (int i = 0; i < 60; ++i) {
    lines.push_back("Set-Cookie: c" + std::to_string(i) + "=" + std::string(90, 'v') + "; path=/");
    expected += "c" + std::to_string(i) + "=" + std::string(90, 'v') + "; ";
  }
  // Drops only the trailing space, leaving the final ";" that the unmerged raw list keeps.
  expected.pop_back();
  RecordingServer server([&](const RecordedRequest&) { return Reply::Make(200, lines, "ok"); });
  mv::Text responseHeaders, responseCookies;
  EXPECT_EQ(mv::WinInetRequest(server.Url("/"), 0, "", nullptr, &responseCookies, nullptr,
                               &responseHeaders),
            "ok");
  EXPECT_GT(responseHeaders.size(), 5000u);
  EXPECT_THAT(responseHeaders, HasSubstr("Set-Cookie: c59="));
  EXPECT_EQ(responseCookies, expected);
}

TEST(WinInetRequest, StallingServerTimesOut) {
  // Shortens the time-outs for the lifetime of this object only, so the whole test stays within
  // seconds.
  httptest::ScopedHttpTimeouts shortTimeouts({2000, 1000});
  RecordingServer server([](const RecordedRequest& req) {
    // /silent never answers, and it is expected to end like an unreachable server, with 5000
    // spaces as the head.
    if (req.target == "/silent") return Reply::Stall();
    Reply r = Reply::Make(200, {}, std::string(1000, 'p'));
    r.stallAfter = r.bytes.size() - 400;  // 600 body bytes, then silence
    return r;
  });
  httptest::Stopwatch watch;
  mv::Text responseHeaders;
  EXPECT_EQ(
      mv::WinInetRequest(server.Url("/silent"), 0, "", nullptr, nullptr, nullptr, &responseHeaders),
      "");
  EXPECT_EQ(responseHeaders, std::string(5000, ' '));
  // What arrived before the stall is answered.
  EXPECT_EQ(mv::WinInetRequest(server.Url("/partial")), std::string(600, 'p'));
  // Both calls together finish in under 10 seconds, which only holds if the shortened time-outs
  // were in force.
  EXPECT_LT(watch.Seconds(), 10.0);
}

TEST(WinInetRequest, DefaultTimeoutsAreFinite) {
  EXPECT_EQ(mv::kDefaultHttpTimeouts.connectMs, 60000);
  EXPECT_EQ(mv::kDefaultHttpTimeouts.idleMs, 30000);
  EXPECT_EQ(mv::kDefaultHttpTimeouts.overallMs, 60000);
  // 64u << 20 is 67,108,864 bytes, that is 64 MiB.
  EXPECT_EQ(mv::kHttpMaxBodyBytes, 64u << 20);
}

// A body that never ends stops at the size limit; the part that arrived is answered.
struct EndlessCase {
  const char* name;
  Framing framing;
};
MV_PRINT_CASE(EndlessCase)
class WinInetEndlessBody : public ::testing::TestWithParam<EndlessCase> {};

TEST_P(WinInetEndlessBody, StopsAtTheSizeLimit) {
  // GetParam is a static member of TestWithParam, so this captureless lambda can call it.
  RecordingServer server([](const RecordedRequest&) { return Reply::Endless(GetParam().framing); });
  httptest::Stopwatch watch;
  const mv::Bytes body = mv::WinInetRequest(server.Url("/"));
  // The body stops at exactly the limit. That it holds only 'e' bytes shows no chunk-size lines
  // leaked into it.
  EXPECT_EQ(body.size(), mv::kHttpMaxBodyBytes);
  EXPECT_EQ(body.find_first_not_of('e'), std::string::npos);
  EXPECT_LT(watch.Seconds(), 30.0);
}

INSTANTIATE_TEST_SUITE_P(Table, WinInetEndlessBody,
                         ::testing::Values(EndlessCase{"CloseDelimited", Framing::kCloseDelimited},
                                           EndlessCase{"Chunked", Framing::kChunked}),
                         mvtest::CaseName());

TEST(WinInetRequest, AnnouncedBodyOverTheLimitIsNotRead) {
  RecordingServer server([](const RecordedRequest&) {
    Reply r = Reply::Endless();
    // Replaces the endless stream with a head that announces 100,000,000,000 bytes, far above the
    // 64 MiB limit.
    r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n";
    return r;
  });
  mv::Text responseHeaders;
  // The routine answers "" without reading any body, yet responseHeaders still shows the announced
  // length.
  EXPECT_EQ(mv::WinInetRequest(server.Url("/"), 0, "", nullptr, nullptr, nullptr, &responseHeaders),
            "");
  EXPECT_THAT(responseHeaders, HasSubstr("Content-Length: 100000000000"));
}

// Running out of memory ends the transfer, never the process.
TEST(WinInetRequest, AllocationFailureEndsOnlyTheTransfer) {
  httptest::ExpectAllocationFailureEndsOnlyTheTransfer([](const std::string& url) {
    // The transfer counts as ended early when the answer is shorter than the size limit.
    return mv::WinInetRequest(url).size() < mv::kHttpMaxBodyBytes;
  });
}

// One byte a while keeps every idle time-out quiet; the overall bound ends the exchange.
TEST(WinInetRequest, TricklingBodyEndsAtTheOverallBound) {
  const mv::Bytes body =
      httptest::FetchTrickle([](const std::string& url) { return mv::WinInetRequest(url); });
  EXPECT_FALSE(body.empty()) << "the part that arrived is answered";
  // Only the trickled 't' bytes come back, whatever amount arrived before the bound.
  EXPECT_EQ(body.find_first_not_of('t'), std::string::npos);
}

// A failure leaves a line saying why and where, without the path or query (they may carry keys).
TEST(WinInetRequest, FailureLeavesATrace) {
  mvtest::LogCapture log;
  // The query carries a key, and the log line must not.
  mv::WinInetRequest(httptest::UnreachableUrl("/api.php?key=secret"));
  ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
  // Exactly one warning line is written. It names the routine and the scheme and host, but nothing
  // past them.
  EXPECT_THAT(log.Lines()[0], StartsWith("mv.http: warning: WinInetRequest: http://127.0.0.1:"));
  EXPECT_THAT(log.Text(), Not(HasSubstr("secret")));
  // Cleared so that the second check sees only the line about the endless body.
  log.Clear();
  RecordingServer server([](const RecordedRequest&) { return Reply::Endless(); });
  mv::WinInetRequest(server.Url("/"));
  EXPECT_THAT(log.Text(), HasSubstr("larger than the size limit"));
}

// The bound is for the whole call: a slow redirect leaves less time to the next hop.
TEST(WinInetRequest, OverallBoundCoversAllRedirects) {
  // Three values here, with a 3000 ms overall bound. The first hop waits 2500 ms before it
  // redirects.
  httptest::ScopedHttpTimeouts shortTimeouts({5000, 5000, 3000});
  RecordingServer server([](const RecordedRequest& req) {
    if (req.target == "/last") return Reply::Trickle(200);
    Reply r = Reply::Redirect(302, "/last");
    r.delayMs = 2500;
    return r;
  });
  httptest::Stopwatch watch;
  mv::WinInetRequest(server.Url("/first"));
  // At least 2.9 s passes, since the trickle runs until the overall bound ends the call.
  EXPECT_GE(watch.Seconds(), 2.9);
  // If each hop had its own bound, the call would need 2.5 s plus 3 s, or 5.5 s. Staying under 5 s
  // shows one bound covers both hops.
  EXPECT_LT(watch.Seconds(), 5.0) << "each hop had a bound of its own";
  EXPECT_EQ(server.RequestCount(), 2u);
}

TEST(WinInetRequest, UrlCannotSplitTheRequest) {
  RecordingServer server(OkFor);
  // A space followed by CR LF in the path would break the request line into a fake header line if
  // sent raw.
  mv::WinInetRequest(server.Url("/a b\r\nX-Injected: 1"));
  const RecordedRequest req = server.LastRequest();
  // The space, the CR and the LF all go out percent-encoded, so the request line stays whole.
  EXPECT_EQ(req.requestLine, "GET /a%20b%0D%0AX-Injected:%201 HTTP/1.1");
  EXPECT_FALSE(req.HasHeader("X-Injected"));
  // The Referer escapes only the CR and LF, and the spaces stay as they were.
  EXPECT_EQ(req.Header("Referer"), server.Url("/a b%0D%0AX-Injected: 1"));
}

TEST(WinInetRequest, PlainUrlThroughProxyUsesAbsoluteUri) {
  RecordingServer server(OkFor);
  mvtest::TestProxy proxy;
  EXPECT_EQ(GetThroughProxy(server.Url("/via?x=1"), proxy.HostPort()), "ok");
  ASSERT_EQ(proxy.Heads().size(), 1u);
  // Through a proxy, a plain URL is sent in absolute form, scheme and host included.
  EXPECT_EQ(httptest::FirstLine(proxy.Heads()[0]), "GET " + server.Url("/via?x=1") + " HTTP/1.1");
  EXPECT_THAT(proxy.Heads()[0], Not(HasSubstr("Proxy-Connection")));
  // The proxy forwards it to the server in origin form.
  EXPECT_EQ(server.LastRequest().requestLine, "GET /via?x=1 HTTP/1.1");
}

TEST(WinInetRequest, SecureUrlThroughProxyTunnelsAndChecksCertificate) {
  mvtest::TlsContext tls;
  RecordingServer server(OkFor, tls.Streams());
  mvtest::TestProxy proxy;
  mv::Text responseHeaders;
  // The self-signed certificate is refused: nothing is sent to the server.
  EXPECT_EQ(GetThroughProxy(server.Url("/s"), proxy.HostPort(), &responseHeaders), "");
  ASSERT_EQ(proxy.Heads().size(), 1u);
  // For https the proxy sees only a CONNECT to the host and port, never the path.
  EXPECT_EQ(proxy.Heads()[0].rfind(
                "CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1\r\n", 0),
            0u);
  EXPECT_EQ(server.RequestCount(), 0u);
  // A refused certificate leaves the same 5000-space head as an unreachable host.
  EXPECT_EQ(responseHeaders, std::string(5000, ' '));
}

// The proxy of an http:// URL serves plain HTTP only: a redirect to https:// goes direct.
TEST(WinInetRequest, ProxyOfPlainUrlServesHttpOnly) {
  mvtest::TlsContext tls;
  RecordingServer secure(OkFor, tls.Streams());
  // The plain server redirects to the TLS server, so the second hop changes scheme.
  RecordingServer plain(
      [&](const RecordedRequest&) { return Reply::Redirect(302, secure.Url("/")); });
  mvtest::TestProxy proxy;
  GetThroughProxy(plain.Url("/"), proxy.HostPort());
  EXPECT_EQ(proxy.Heads().size(), 1u);  // the plain request only, no CONNECT
  EXPECT_EQ(plain.RequestCount(), 1u);
  EXPECT_EQ(secure.ConnectionCount(), 1u);  // reached directly (then refused for its certificate)
}

TEST(WinInetRequest, SelfSignedCertificateIsRefused) {
  mvtest::TlsContext tls;
  RecordingServer server(OkFor, tls.Streams());
  EXPECT_EQ(mv::WinInetRequest(server.Url("/")), "");
  EXPECT_EQ(server.RequestCount(), 0u);
}

}  // namespace

namespace {

// Connections are pooled across the routines; one opened without the certificate check must
// not carry a later request that asks for the check.
TEST(WinInetRequest, UncheckedConnectionIsNotReusedForCheckedRequest) {
  mvtest::TlsContext tls;
  RecordingServer server(OkFor, tls.Streams());
  int status = 0;
  // HttpRequest accepts this certificate here, and that leaves a pooled connection open to the
  // server.
  EXPECT_EQ(mv::HttpRequest(server.Url("/"), 0, "", nullptr, nullptr, nullptr, nullptr, &status),
            "ok");
  // WinInetRequest refuses the same server. The request count staying at 1 shows the pooled
  // connection was not used for this request.
  EXPECT_EQ(mv::WinInetRequest(server.Url("/")), "");
  EXPECT_EQ(server.RequestCount(), 1u);
}

}  // namespace
