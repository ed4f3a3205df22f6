/*
 * Drives mv::HttpRequest against local servers: a RecordingServer that logs each request and
 * answers as told, a TestProxy that records request heads, and a TlsContext for HTTPS. Tests call
 * both the positional form and the form taking named fields, and check the default headers and
 * their write-back, method numbers, bodies, status and response headers, cookie merging,
 * redirects, time-out arithmetic, how failures clear the out-values, proxy credentials and
 * tunnels, connection reuse through an HttpRequestObject and concurrent calls. Failures are shown
 * as an empty body with status 0.
 */
#include "web/http_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/http_test_util.h"
#include "support/log_capture.h"
#include "support/recording_server.h"
#include "support/test_proxy.h"
#include "support/tls_server.h"
#include "web/encodings.h"

namespace {

using httptest::OkFor;
using mvtest::RecordedRequest;
using mvtest::RecordingServer;
using mvtest::Reply;
using ::testing::HasSubstr;
using ::testing::Not;

// A GET through `proxy` (HOST:PORT, or with a scheme), with these proxy credentials.
mv::Bytes GetThroughProxy(const std::string& url, const std::string& proxy,
                          const std::string& user = {}, const std::string& password = {},
                          bool sendCredentials = true) {
  // Fields left out keep their defaults, so only the proxy settings differ from a plain GET.
  return mv::HttpRequest({.url = url,
                          .proxy = proxy,
                          .proxyUser = user,
                          .proxyPassword = password,
                          .sendProxyCredentials = sendCredentials});
}

// A GET over the connection kept by `client`.
mv::Bytes GetWithObject(const std::string& url, mv::HttpRequestObject& client,
                        int timeoutSeconds = 0) {
  return mv::HttpRequest({.url = url, .timeoutSeconds = timeoutSeconds, .requestObject = &client});
}

// Without arguments the request carries, after Host, Accept, a Referer equal to the URL itself,
// Accept-Language and User-Agent, in that order and with nothing else.
TEST(HttpRequest, DefaultsInOrderWithNothingElse) {
  RecordingServer server(OkFor);
  const std::string url = server.Url("/api/trans?q=1");
  EXPECT_EQ(mv::HttpRequest(url), "ok");
  EXPECT_EQ(server.LastRequest().raw,
            httptest::RawRequest(
                "GET /api/trans?q=1 HTTP/1.1",
                {"Host: " + httptest::HostHeader(server.port()), "Accept: */*", "Referer: " + url,
                 "Accept-Language: zh-cn", "User-Agent: " + std::string(httptest::kAgent)}));
}

// One case of the header completion: the method number, the caller's header text, the block
// written back into that text, and the names the server saw.
struct CompletionCase {
  const char* name;
  int method;
  const char* headers;
  const char* expectedBlock;           // written back; "$URL" stands for the URL
  std::vector<std::string> sentNames;  // header names after Host, in order
};

// Name checks are case-sensitive, so lowercase "accept" or "referer" does not stop the default
// being added; method 9 falls back to GET; POST adds Content-Type to the written-back block, while
// Content-Length is sent but never written back.
const CompletionCase kCompletionCases[] = {
    {"Empty",
     0,
     "",
     "Accept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn\r\nUser-Agent: $UA",
     {"Accept", "Referer", "Accept-Language", "User-Agent"}},
    {"PostAddsContentType",
     1,
     "",
     "Accept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn\r\nUser-Agent: $UA\r\n"
     "Content-Type: application/x-www-form-urlencoded",
     {"Accept", "Referer", "Accept-Language", "User-Agent", "Content-Type", "Content-Length"}},
    {"MethodNineIsGet",
     9,
     "",
     "Accept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn\r\nUser-Agent: $UA",
     {"Accept", "Referer", "Accept-Language", "User-Agent"}},
    {"LowerCaseAcceptDoesNotCount",
     0,
     "accept: text/html",
     "accept: text/html\r\nAccept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn\r\n"
     "User-Agent: $UA",
     {"accept", "Accept", "Referer", "Accept-Language", "User-Agent"}},
    {"LowerCaseRefererDoesNotCount",
     0,
     "referer: r",
     "referer: r\r\nAccept: */*\r\nReferer: $URL\r\nAccept-Language: zh-cn\r\nUser-Agent: $UA",
     {"referer", "Accept", "Referer", "Accept-Language", "User-Agent"}},
    {"OwnValuesKept",
     1,
     "Referer: r\r\nUser-Agent: Bot\r\nAccept: a\r\nAccept-Language: en\r\nContent-Type: t",
     "Referer: r\r\nUser-Agent: Bot\r\nAccept: a\r\nAccept-Language: en\r\nContent-Type: t",
     {"Referer", "User-Agent", "Accept", "Accept-Language", "Content-Type", "Content-Length"}},
};

class HttpRequestCompletionTest : public ::testing::TestWithParam<CompletionCase> {};

TEST_P(HttpRequestCompletionTest, WritesBackAndSends) {
  const CompletionCase& c = GetParam();
  RecordingServer server(OkFor);
  const std::string url = server.Url("/c");
  mv::Text headers = c.headers;
  // The header text is passed by pointer, so the call both reads it and replaces it with the
  // completed block.
  mv::HttpRequest(url, c.method, "", nullptr, nullptr, &headers);
  // Both placeholders are filled in, so the expected block follows this server's URL and the
  // client's agent string.
  EXPECT_EQ(headers, mv::ReplaceText(mv::ReplaceText(c.expectedBlock, "$URL", url), "$UA",
                                     httptest::kAgent));
  std::vector<std::string> names = server.LastRequest().HeaderNames();
  ASSERT_FALSE(names.empty());
  // Host always comes first and is not part of the written-back block, so it is checked and
  // removed before comparing.
  EXPECT_EQ(names.front(), "Host");
  names.erase(names.begin());
  EXPECT_EQ(names, c.sentNames);
  // Only method 1 maps to POST among these cases; 0 and 9 both send GET.
  EXPECT_EQ(server.LastRequest().method, c.method == 1 ? "POST" : "GET");
}

INSTANTIATE_TEST_SUITE_P(Table, HttpRequestCompletionTest, ::testing::ValuesIn(kCompletionCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HttpRequest, HeaderLinesAreTrimmedAndNamelessLinesDropped) {
  RecordingServer server(OkFor);
  // "\xA1\xA1" is the full-width space.
  mv::Text headers = "  X-A :  1 \r\n\r\nno colon here\r\n\xA1\xA1X-B\xA1\xA1:\xA1\xA1two\xA1\xA1";
  // Spaces and full-width spaces are trimmed around names and values, empty lines and lines
  // without a colon are dropped, and the caller's headers come before the added Accept.
  mv::HttpRequest(server.Url("/"), 0, "", nullptr, nullptr, &headers);
  const RecordedRequest req = server.LastRequest();
  EXPECT_THAT(req.headerBlock, HasSubstr("\r\nX-A: 1\r\nX-B: two\r\nAccept: */*\r\n"));
  EXPECT_THAT(req.headerBlock, Not(HasSubstr("no colon")));

  // A text without a line break is one header.
  headers = "X-Single:  s ";
  mv::HttpRequest(server.Url("/"), 0, "", nullptr, nullptr, &headers);
  EXPECT_EQ(server.LastRequest().Header("X-Single"), "s");
}

TEST(HttpRequest, MethodTableAndBodies) {
  // Numbers 0 to 7 pick a method; anything outside, such as -3 or 8, sends GET.
  const std::pair<int, const char*> cases[] = {
      {0, "GET"},    {1, "POST"},  {2, "HEAD"},    {3, "PUT"},  {4, "OPTIONS"},
      {5, "DELETE"}, {6, "TRACE"}, {7, "CONNECT"}, {-3, "GET"}, {8, "GET"}};
  RecordingServer server(OkFor);
  for (const auto& [number, name] : cases) {
    mv::HttpRequest(server.Url("/m"), number);
    EXPECT_EQ(server.LastRequest().requestLine, std::string(name) + " /m HTTP/1.1") << number;
  }
  // Bytes win over text; text is sent otherwise, with any method.
  mv::HttpRequest(server.Url("/"), 3, "text", nullptr, nullptr, nullptr, nullptr, nullptr, false,
                  std::string("b\0y", 3));
  EXPECT_EQ(server.LastRequest().body, std::string("b\0y", 3));
  mv::HttpRequest(server.Url("/"), 5, "gone");
  EXPECT_EQ(server.LastRequest().body, "gone");
  // 4 is the length of "gone"; only POST gains a Content-Type.
  EXPECT_EQ(server.LastRequest().Header("Content-Length"), "4");
  EXPECT_FALSE(server.LastRequest().HasHeader("Content-Type"));  // not the client's own either
  EXPECT_FALSE(server.LastRequest().HasHeader("Expect"));
}

TEST(HttpRequest, StatusHeadersAndCookies) {
  RecordingServer server([](const RecordedRequest&) {
    return Reply::Make(404, {"set-cookie: a=1; path=/", "Set-Cookie: b=2", "X-Note: n"},
                       "not here");
  });
  mv::Text responseHeaders, responseCookies;
  int status = -1;
  EXPECT_EQ(mv::HttpRequest(server.Url("/"), 0, "", nullptr, &responseCookies, nullptr,
                            &responseHeaders, &status),
            "not here");
  EXPECT_EQ(status, 404);
  // Header names are written in their usual capitalisation, and the block ends with the blank
  // line; Content-Length 8 is the length of "not here".
  EXPECT_EQ(responseHeaders,
            "Set-Cookie: a=1; path=/\r\nSet-Cookie: b=2\r\nX-Note: n\r\nContent-Length: 8\r\n\r\n");
  // Only the name=value part of each Set-Cookie is kept, so "; path=/" is gone.
  EXPECT_EQ(responseCookies, "a=1; b=2");
}

TEST(HttpRequest, NamedArgumentsReachTheirPlaces) {
  RecordingServer server(
      [](const RecordedRequest& req) { return Reply::Make(201, {}, req.method + " " + req.body); });
  mv::Text headers;
  int status = 0;
  EXPECT_EQ(mv::HttpRequest({.url = server.Url("/p"),
                             .method = 1,
                             .bodyText = "x=1",
                             .headers = &headers,
                             .status = &status,
                             .timeoutSeconds = 5}),
            "POST x=1");
  EXPECT_EQ(status, 201);
  // A POST gains the form Content-Type even when the call gave no header text.
  EXPECT_THAT(headers, HasSubstr("\r\nContent-Type: application/x-www-form-urlencoded"));
}

TEST(HttpRequest, CookiesSentAndMerged) {
  RecordingServer server([](const RecordedRequest&) {
    return Reply::Make(200, {"SET-COOKIE: sid=new; HttpOnly", "Set-Cookie: old=deleted"}, "ok");
  });
  mv::Text cookies = "old=1; sid=s; keep=k";
  mv::Text responseCookies;
  mv::HttpRequest(server.Url("/"), 0, "", &cookies, &responseCookies);
  EXPECT_EQ(server.LastRequest().Header("Cookie"), "old=1; sid=s; keep=k");
  // Index 1 means the Cookie header comes straight after Host.
  EXPECT_EQ(server.LastRequest().HeaderNames()[1], "Cookie");  // before the header lines
  // The reply's cookies, "sid=new;old=deleted" once HttpOnly is dropped, come first; sid replaces
  // s, old is deleted and dropped, and keep=k survives from the kept string.
  EXPECT_EQ(cookies, "sid=new; keep=k");
  EXPECT_EQ(responseCookies, "sid=new; keep=k");

  // The cookie string carries over to the next call.
  mv::HttpRequest(server.Url("/"), 0, "", &cookies);
  EXPECT_EQ(server.LastRequest().Header("Cookie"), "sid=new; keep=k");

  // Merging switched off.
  mv::Text kept = "x=1";
  mv::HttpRequest({.url = server.Url("/"),
                   .cookies = &kept,
                   .responseCookies = &responseCookies,
                   .mergeCookies = false});
  EXPECT_EQ(kept, "x=1");
  // Without merging the kept string is left alone, and responseCookies holds the reply's cookies
  // as sent, deleted one included.
  EXPECT_EQ(responseCookies, "sid=new; old=deleted");
}

TEST(HttpRequest, RedirectSwitch) {
  RecordingServer server([](const RecordedRequest& req) {
    return req.target == "/from" ? Reply::Redirect(301, "/to") : Reply::Ok("at " + req.target);
  });
  int status = 0;
  EXPECT_EQ(
      mv::HttpRequest(server.Url("/from"), 0, "", nullptr, nullptr, nullptr, nullptr, &status),
      "at /to");
  EXPECT_EQ(status, 200);
  // With redirects off the redirect reply itself is the answer: its status and an empty body.
  EXPECT_EQ(mv::HttpRequest(server.Url("/from"), 0, "", nullptr, nullptr, nullptr, nullptr, &status,
                            /*noRedirects=*/true),
            "");
  EXPECT_EQ(status, 301);
}

TEST(HttpRequest, TimeoutTable) {
  // A positive number of seconds gives that many seconds in ms for connecting and idling, zero or
  // below gives 15000, and the overall bound is twice the idle one.
  const std::pair<int, int> cases[] = {{0, 15000}, {-5, 15000}, {1, 1000}, {30, 30000}};
  for (const auto& [seconds, ms] : cases) {
    EXPECT_EQ(mv::HttpRequestTimeouts(seconds).connectMs, ms) << seconds;
    EXPECT_EQ(mv::HttpRequestTimeouts(seconds).idleMs, ms) << seconds;
  }
  for (const auto& [seconds, ms] : cases)
    EXPECT_EQ(mv::HttpRequestTimeouts(seconds).overallMs, 2 * ms) << seconds;
  // 2000000000 seconds clamp instead of overflowing an int: idle stops at 1000000000 ms and
  // overall at 2000000000 ms.
  EXPECT_EQ(mv::HttpRequestTimeouts(2000000000).idleMs, 1000000000) << "no overflow";
  EXPECT_EQ(mv::HttpRequestTimeouts(2000000000).overallMs, 2000000000);
  // -1, unlike 0 and -5, stands for the values DefaultHttpTimeouts() answers.
  const mv::HttpTimeouts none = mv::HttpRequestTimeouts(-1);
  EXPECT_EQ(none.connectMs, mv::DefaultHttpTimeouts().connectMs);
  EXPECT_EQ(none.idleMs, mv::DefaultHttpTimeouts().idleMs);
  EXPECT_EQ(none.overallMs, mv::DefaultHttpTimeouts().overallMs);
}

// A body past the size limit fails the request the way any failure does.
TEST(HttpRequest, EndlessBodyFailsTheRequest) {
  for (const mvtest::Framing framing :
       {mvtest::Framing::kCloseDelimited, mvtest::Framing::kChunked}) {
    RecordingServer server([framing](const RecordedRequest&) { return Reply::Endless(framing); });
    // Preset to "x" so the test shows a failure clears it.
    mv::Text responseHeaders = "x";
    int status = -1;
    httptest::Stopwatch watch;
    EXPECT_EQ(mv::HttpRequest(server.Url("/"), 0, "", nullptr, nullptr, nullptr, &responseHeaders,
                              &status),
              "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(responseHeaders, "");
    EXPECT_LT(watch.Seconds(), 30.0);
  }
}

// A HEAD answer announces the length of a body it does not carry: no limit applies to it.
TEST(HttpRequest, HeadOfAHugeResourceSucceeds) {
  RecordingServer server([](const RecordedRequest&) {
    Reply r;
    // The raw reply promises a huge body and sends none; method 2 below is HEAD, so nothing more
    // is awaited.
    r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 100000000000\r\n\r\n";
    return r;
  });
  int status = -1;
  mv::Text responseHeaders;
  EXPECT_EQ(
      mv::HttpRequest(server.Url("/"), 2, "", nullptr, nullptr, nullptr, &responseHeaders, &status),
      "");
  EXPECT_EQ(status, 200);
  EXPECT_THAT(responseHeaders, HasSubstr("Content-Length: 100000000000"));
}

TEST(HttpRequest, AllocationFailureEndsOnlyTheTransfer) {
  httptest::ExpectAllocationFailureEndsOnlyTheTransfer([](const std::string& url) {
    int status = -1;
    // A failure shows as an empty body with status 0.
    const mv::Bytes body = mv::HttpRequest(url, 0, "", nullptr, nullptr, nullptr, nullptr, &status);
    return body.empty() && status == 0;
  });
}

TEST(HttpRequest, FailureLeavesATrace) {
  mvtest::LogCapture log;
  // The URL's query carries "secret" so the test can show it stays out of the warning.
  mv::HttpRequest(httptest::UnreachableUrl("/trans?sign=secret"));
  ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
  EXPECT_THAT(log.Lines()[0], ::testing::StartsWith("mv.http: warning: HttpRequest: http://"));
  EXPECT_THAT(log.Text(), Not(HasSubstr("secret")));
}

// One byte a while keeps the per-wait time-out quiet; twice the time-out ends the request.
TEST(HttpRequest, TricklingBodyEndsAtTheOverallBound) {
  int status = -1;
  const mv::Bytes body = httptest::FetchTrickle(
      [&](const std::string& url) {
        // timeoutSeconds 1 gives a 2000 ms overall bound, which the helper checks against
        // boundSeconds.
        return mv::HttpRequest(url, 0, "", nullptr, nullptr, nullptr, nullptr, &status, false, {},
                               {}, /*timeoutSeconds=*/1);
      },
      /*boundSeconds=*/2.0);
  EXPECT_EQ(body, "");
  EXPECT_EQ(status, 0);
}

TEST(HttpRequest, StallingServerHonoursTimeout) {
  RecordingServer server([](const RecordedRequest&) { return Reply::Stall(); });
  mv::Text responseHeaders = "x", responseCookies = "x", cookies = "a=1";
  int status = -1;
  httptest::Stopwatch watch;
  EXPECT_EQ(mv::HttpRequest(server.Url("/"), 0, "", &cookies, &responseCookies, nullptr,
                            &responseHeaders, &status, false, {}, {}, /*timeoutSeconds=*/1),
            "");
  EXPECT_LT(watch.Seconds(), 5.0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(responseHeaders, "");
  // On a failure responseCookies takes the unchanged request cookies, and the cookie string itself
  // is left alone.
  EXPECT_EQ(responseCookies, "a=1");
  EXPECT_EQ(cookies, "a=1");
}

TEST(HttpRequest, BrokenOffResponseCountsAsFailure) {
  RecordingServer server([](const RecordedRequest&) {
    Reply r = Reply::Make(200, {"Set-Cookie: a=1"}, std::string(1000, 'p'));
    // The server stops 500 bytes short of the 1000-byte body, so the one-second time-out ends the
    // request.
    r.stallAfter = r.bytes.size() - 500;
    return r;
  });
  mv::Text responseHeaders = "x", responseCookies = "x";
  int status = -1;
  EXPECT_EQ(mv::HttpRequest(server.Url("/"), 0, "", nullptr, &responseCookies, nullptr,
                            &responseHeaders, &status, false, {}, {}, 1),
            "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(responseHeaders, "");
  // The Set-Cookie of a reply that never completed is not reported.
  EXPECT_EQ(responseCookies, "");
}

TEST(HttpRequest, UnreachableServer) {
  const std::string url = httptest::UnreachableUrl();
  mv::Text headers, responseHeaders = "x", responseCookies = "x";
  int status = -1;
  EXPECT_EQ(
      mv::HttpRequest(url, 0, "", nullptr, &responseCookies, &headers, &responseHeaders, &status),
      "");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(responseHeaders, "");
  EXPECT_EQ(responseCookies, "");
  // The completed header text is written back even though the request never reached a server.
  EXPECT_THAT(headers, HasSubstr("Referer: " + url));
}

TEST(HttpRequest, SelfSignedCertificateIsAccepted) {
  mvtest::TlsContext tls;
  // The server uses the self-signed certificate made for this test.
  RecordingServer server(OkFor, tls.Streams());
  int status = 0;
  EXPECT_EQ(
      mv::HttpRequest(server.Url("/secure"), 0, "", nullptr, nullptr, nullptr, nullptr, &status),
      "ok");
  EXPECT_EQ(status, 200);
  EXPECT_EQ(server.LastRequest().requestLine, "GET /secure HTTP/1.1");
}

TEST(HttpRequest, ProxyWithCredentials) {
  RecordingServer server(OkFor);
  mvtest::TestProxy proxy;
  EXPECT_EQ(GetThroughProxy(server.Url("/p"), proxy.HostPort(), "user", "pw"), "ok");
  ASSERT_EQ(proxy.Heads().size(), 1u);
  const std::string head = proxy.Heads()[0];
  // Through a proxy the request line carries the absolute URL.
  EXPECT_EQ(httptest::FirstLine(head), "GET " + server.Url("/p") + " HTTP/1.1");
  EXPECT_THAT(head,
              HasSubstr("\r\nProxy-Authorization: Basic " + mv::Base64Encode("user:pw") + "\r\n"));
  EXPECT_THAT(head, Not(HasSubstr("Proxy-Connection")));
}

TEST(HttpRequest, ProxyMayBeGivenWithScheme) {
  RecordingServer server(OkFor);
  mvtest::TestProxy proxy;
  EXPECT_EQ(GetThroughProxy(server.Url("/p"), "http://" + proxy.HostPort()), "ok");
  EXPECT_EQ(proxy.Heads().size(), 1u);
}

TEST(HttpRequest, ProxyCredentialsOnlyWhenAskedFor) {
  RecordingServer server(OkFor);
  struct Case {
    const char* user;
    bool send;
  };
  // An empty user sends no credentials even when asked to, and a user with sending switched off
  // sends none either.
  for (const Case c : {Case{"", true}, Case{"user", false}}) {
    mvtest::TestProxy proxy;
    GetThroughProxy(server.Url("/p"), proxy.HostPort(), c.user, "pw", c.send);
    ASSERT_EQ(proxy.Heads().size(), 1u);
    EXPECT_THAT(proxy.Heads()[0], Not(HasSubstr("Proxy-Authorization")));
  }
}

TEST(HttpRequest, SecureUrlThroughProxyTunnels) {
  mvtest::TlsContext tls;
  RecordingServer server(OkFor, tls.Streams());
  mvtest::TestProxy proxy;
  EXPECT_EQ(GetThroughProxy(server.Url("/t"), proxy.HostPort(), "user", "pw"), "ok");
  ASSERT_EQ(proxy.Heads().size(), 1u);
  // An HTTPS URL makes the first request to the proxy a CONNECT to the server's host and port.
  EXPECT_EQ(proxy.Heads()[0].rfind("CONNECT 127.0.0.1:" + std::to_string(server.port()), 0), 0u);
  EXPECT_THAT(proxy.Heads()[0], HasSubstr("Proxy-Authorization: Basic "));
  // The credentials are for the proxy, not for the server behind it.
  EXPECT_FALSE(server.LastRequest().HasHeader("Proxy-Authorization"));
}

TEST(HttpRequest, RequestObjectIsReused) {
  RecordingServer server(OkFor);
  mv::HttpRequestObject client;
  ASSERT_TRUE(client.valid());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(GetWithObject(server.Url("/r"), client), "ok");
  EXPECT_EQ(server.RequestCount(), 3u);
  // Three requests and one connection show the object kept the connection open between calls.
  EXPECT_EQ(server.ConnectionCount(), 1u);  // one connection, kept open by the object
}

TEST(HttpRequest, StallOnReusedConnectionTimesOut) {
  RecordingServer server([](const RecordedRequest& req) {
    return req.target == "/stall" ? Reply::Stall() : Reply::Ok("ok");
  });
  mv::HttpRequestObject client;
  EXPECT_EQ(GetWithObject(server.Url("/"), client, 1), "ok");
  httptest::Stopwatch watch;
  EXPECT_EQ(GetWithObject(server.Url("/stall"), client, 1), "");
  EXPECT_LT(watch.Seconds(), 5.0);
  // The stall happened on the kept connection, and the one-second time-out still ended the call.
  EXPECT_EQ(server.ConnectionCount(), 1u);  // the stalled request went over the kept connection
}

TEST(HttpRequest, ConcurrentCallsAreIndependent) {
  RecordingServer server([](const RecordedRequest& req) { return Reply::Ok(req.target); });
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        if (mv::HttpRequest(server.Url(path)) != path) results[t] = "wrong for " + path;
      }
    });
  for (auto& th : threads) th.join();
  for (const std::string& r : results) EXPECT_EQ(r, "");
  // 8 threads of 10 requests each.
  EXPECT_EQ(server.RequestCount(), 80u);
}

}  // namespace
