/*
 * Checks FetchUrlBytes against RecordingServer instances, each answering every request with a
 * scripted Reply, covering the request sent, bodies under each framing, redirects, hang-ups,
 * stalls, size and time bounds, unusable URLs, a refused certificate and concurrent callers. Most
 * tests use the default limits and compare only the returned bytes. The FetchWithLimits table also
 * passes a FetchLimits and checks the flag that reports whether the whole body arrived. The
 * FakeOpener fixture puts a recording xdg-open script first on PATH so that OpenUrlWithSystem can
 * be checked, and LaunchDetached is tried with missing and present programs.
 */
#include "net/fetch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "net/launch.h"
#include "support/case_name.h"
#include "support/http_test_util.h"
#include "support/log_capture.h"
#include "support/recording_server.h"
#include "support/tls_server.h"
#include "support/wait_until.h"
#include "web/http_timeouts.h"

namespace {

using mvtest::Framing;
using mvtest::RecordedRequest;
using mvtest::RecordingServer;
using mvtest::Reply;

TEST(FetchUrlBytes, SendsHttp10GetWithAgentAndAccept) {
  RecordingServer server;
  EXPECT_EQ(mv::FetchUrlBytes(server.Url("/lol/lntr.txt?v=1")), "ok");
  EXPECT_EQ(server.LastRequest().raw,
            httptest::RawRequest(
                "GET /lol/lntr.txt?v=1 HTTP/1.0",
                {"Host: " + httptest::HostHeader(server.port()),
                 "User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", "Accept: */*"}));
}

TEST(FetchUrlBytes, FragmentIsNeverSent) {
  RecordingServer server;
  // Everything from the first '#' on is dropped: "/page.html?a=1#top#more" sends "/page.html?a=1",
  // and "/#x" sends "/".
  mv::FetchUrlBytes(server.Url("/page.html?a=1#top#more"));
  EXPECT_EQ(server.LastRequest().target, "/page.html?a=1");
  mv::FetchUrlBytes(server.Url("/#x"));
  EXPECT_EQ(server.LastRequest().target, "/");
}

TEST(FetchUrlBytes, WholeBodyWhateverTheFraming) {
  const std::string big = httptest::PatternedBytes(4 * 1024 * 1024 + 3, 7, 253);
  const std::string justOver(102401, 'j');
  const std::pair<Framing, std::string> cases[] = {
      {Framing::kContentLength, ""},        {Framing::kCloseDelimited, ""},
      {Framing::kCloseDelimited, "short"},  {Framing::kContentLength, justOver},
      {Framing::kCloseDelimited, justOver}, {Framing::kChunked, big},
      {Framing::kContentLength, big},
  };
  for (const auto& [framing, body] : cases) {
    // The init-capture copies the framing into the lambda. body is captured by reference, and it
    // outlives the server, which is destroyed at the end of each iteration.
    RecordingServer server([&, framing = framing](const RecordedRequest&) {
      return Reply::Make(200, {}, body, framing);
    });
    EXPECT_EQ(mv::FetchUrlBytes(server.Url("/")), body)
        << static_cast<int>(framing) << " " << body.size();
  }
}

TEST(FetchUrlBytes, ErrorPageBodyIsAnswered) {
  RecordingServer server(
      [](const RecordedRequest&) { return Reply::Make(404, {}, "<html>404</html>"); });
  EXPECT_EQ(mv::FetchUrlBytes(server.Url("/favicon.ico")), "<html>404</html>");
}

TEST(FetchUrlBytes, FollowsRedirects) {
  RecordingServer server([](const RecordedRequest& req) {
    return req.target == "/old" ? Reply::Redirect(302, "/new") : Reply::Ok("new");
  });
  EXPECT_EQ(mv::FetchUrlBytes(server.Url("/old")), "new");
}

TEST(FetchUrlBytes, PartThatArrivedWhenTheServerHangsUp) {
  RecordingServer server([](const RecordedRequest&) {
    Reply r;  // promises 1000 bytes, sends 500, closes
    // The header promises 1000 bytes, but only 500 follow before the close. The 500 that arrived
    // are answered, not an empty string.
    r.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + std::string(500, 'h');
    r.close = true;
    return r;
  });
  EXPECT_EQ(mv::FetchUrlBytes(server.Url("/")), std::string(500, 'h'));
}

TEST(FetchUrlBytes, StallingServerTimesOut) {
  httptest::ScopedHttpTimeouts shortTimeouts({2000, 1000});
  RecordingServer server([](const RecordedRequest& req) {
    if (req.target == "/silent") return Reply::Stall();
    Reply r = Reply::Make(200, {}, std::string(3000, 's'));
    // stallAfter counts bytes of the whole reply, so stopping 1000 short of the end sends the
    // header plus 2000 of the 3000 body bytes. The 2000 are what /partial answers once the short
    // timeout expires.
    r.stallAfter = r.bytes.size() - 1000;
    return r;
  });
  httptest::Stopwatch watch;
  EXPECT_EQ(mv::FetchUrlBytes(server.Url("/silent")), "");
  EXPECT_EQ(mv::FetchUrlBytes(server.Url("/partial")), std::string(2000, 's'));
  EXPECT_LT(watch.Seconds(), 10.0);
}

TEST(FetchUrlBytes, EndlessBodyStopsAtTheSizeLimit) {
  RecordingServer server([](const RecordedRequest&) { return Reply::Endless(); });
  httptest::Stopwatch watch;
  const mv::Bytes body = mv::FetchUrlBytes(server.Url("/"));
  // The default limits cap the body at kHttpMaxBodyBytes, and an endless reply yields exactly that
  // many bytes.
  EXPECT_EQ(body.size(), mv::kHttpMaxBodyBytes) << "the part that arrived";
  EXPECT_LT(watch.Seconds(), 30.0);
}

TEST(FetchUrlBytes, AllocationFailureEndsOnlyTheTransfer) {
  httptest::ExpectAllocationFailureEndsOnlyTheTransfer([](const std::string& url) {
    bool complete = true;
    const mv::Bytes body = mv::FetchUrlBytes(url, mv::FetchLimits{}, &complete);
    // The transfer counts as ended only if it fell short of the size cap and was flagged
    // incomplete.
    return body.size() < mv::kHttpMaxBodyBytes && !complete;
  });
}

TEST(FetchUrlBytes, TricklingBodyEndsAtTheOverallBound) {
  const mv::Bytes body =
      httptest::FetchTrickle([](const std::string& url) { return mv::FetchUrlBytes(url); });
  EXPECT_FALSE(body.empty()) << "the part that arrived is answered";
}

// The bounds a caller passes, and whether the whole body arrived.
struct LimitCase {
  const char* name;
  Reply reply;
  mv::FetchLimits limits;
  std::string body;
  bool complete;
};
MV_PRINT_CASE(LimitCase)
class FetchWithLimits : public ::testing::TestWithParam<LimitCase> {};

TEST_P(FetchWithLimits, AnswersBodyAndCompleteness) {
  const LimitCase& c = GetParam();
  RecordingServer server([&](const RecordedRequest&) { return c.reply; });
  // The flag starts opposite to the expected value, so the check passes only if FetchUrlBytes
  // actually wrote it.
  bool complete = !c.complete;
  httptest::Stopwatch watch;
  EXPECT_EQ(mv::FetchUrlBytes(server.Url("/"), c.limits, &complete), c.body);
  EXPECT_EQ(complete, c.complete);
  EXPECT_LT(watch.Seconds(), 10.0);
}

Reply CloseDelimited(std::string body) {
  return Reply::Make(200, {}, std::move(body), Framing::kCloseDelimited);
}
Reply Stalled(Reply reply, size_t bodyBytesSent) {
  // The stall point is the end of the header plus bodyBytesSent. For Ok("abcdef") with 3, only
  // "abc" of the body goes out.
  reply.stallAfter = reply.bytes.find("\r\n\r\n") + 4 + bodyBytesSent;
  return reply;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FetchWithLimits,
    ::testing::Values(
        LimitCase{"WholeBody", Reply::Ok("icon"), {}, "icon", true},
        LimitCase{"BodyAtTheCap",
                  Reply::Ok(std::string(1000, 'i')),
                  {1000},
                  std::string(1000, 'i'),
                  true},
        LimitCase{"AnnouncedBodyOverTheCap", Reply::Ok(std::string(1001, 'i')), {1000}, "", false},
        LimitCase{"UnannouncedBodyOverTheCap",
                  CloseDelimited(std::string(5000, 'i')),
                  {1000},
                  std::string(1000, 'i'),
                  false},
        LimitCase{"EndlessBodyOverTheCap", Reply::Endless(), {100}, std::string(100, 'e'), false},
        LimitCase{"StallOverTheBound", Stalled(Reply::Ok("abcdef"), 3), {0, 1000}, "abc", false},
        LimitCase{"ErrorPageIsComplete", Reply::Make(404, {}, "gone"), {}, "gone", true}),
    mvtest::CaseName());

TEST(FetchUrlBytes, FailureLeavesATrace) {
  mvtest::LogCapture log;
  RecordingServer server([](const RecordedRequest&) { return Reply::Endless(); });
  // The log line must show only the scheme and host:port, so the path and the query never appear
  // in it.
  mv::FetchUrlBytes(server.Url("/favicon.ico?id=secret"), mv::FetchLimits{100});
  ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
  EXPECT_EQ(log.Lines()[0], "mv.net: warning: FetchUrlBytes: http://" + server.HostPort() +
                                ": response larger than the size limit (100 body bytes arrived)");
}

TEST(FetchUrlBytes, RefusedHostFailsAtOnce) {
  bool complete = true;
  httptest::Stopwatch watch;
  // The bounds here are 5000 ms, yet the check demands under two seconds: a refused connection
  // must fail at once rather than wait out a bound.
  EXPECT_EQ(mv::FetchUrlBytes(httptest::UnreachableUrl("/favicon.ico"),
                              mv::FetchLimits{4096, 5000, 5000}, &complete),
            "");
  EXPECT_FALSE(complete);
  EXPECT_LT(watch.Seconds(), 2.0);
}

// However the resolver behaves, a name that does not resolve costs at most the bound.
TEST(FetchUrlBytes, UnresolvableHostFailsWithinTheBound) {
  bool complete = true;
  httptest::Stopwatch watch;
  EXPECT_EQ(mv::FetchUrlBytes("http://no-such-host.invalid/favicon.ico",
                              mv::FetchLimits{4096, 2000, 2000}, &complete),
            "");
  EXPECT_FALSE(complete);
  EXPECT_LT(watch.Seconds(), 4.0);
}

TEST(FetchUrlBytes, UnusableUrlsGiveEmptyBytes) {
  const std::string unreachable = httptest::UnreachableUrl("/favicon.ico");
  for (const std::string& url :
       {std::string(), std::string("not a url"), std::string("ftp://127.0.0.1/x"),
        std::string("file:///etc/passwd"), std::string("http:///favicon.ico"), unreachable}) {
    EXPECT_EQ(mv::FetchUrlBytes(url), "") << url;
  }
}

TEST(FetchUrlBytes, SelfSignedCertificateIsRefused) {
  mvtest::TlsContext tls;
  RecordingServer server({}, tls.Streams());
  EXPECT_EQ(mv::FetchUrlBytes(server.Url("/")), "");
  // No request was recorded, so the fetch stopped before sending anything over the refused
  // connection.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(FetchUrlBytes, ConcurrentCallersShareTheClient) {
  RecordingServer server([](const RecordedRequest& req) { return Reply::Ok(req.target); });
  std::vector<std::thread> threads;
  // Each thread touches only its own slot, so the counters need no lock. The server echoes the
  // target, so a body that differs from the path shows a crossed response.
  std::vector<int> wrong(6, 0);
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string path = "/" + std::to_string(t) + "-" + std::to_string(i);
        if (mv::FetchUrlBytes(server.Url(path)) != path) ++wrong[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int w : wrong) EXPECT_EQ(w, 0);
}

// A directory with a stand-in for xdg-open that records its arguments and then lingers.
class FakeOpener : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the Xs in place, so the pattern must be a writable array rather than a
    // string literal.
    char pattern[] = "/tmp/mv-opener-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    record_ = dir_ + "/args";
    std::ofstream script(dir_ + "/xdg-open");
    // The script joins its arguments with '|' into a temporary file, renames it into place so
    // Recorded never reads it half-written, and then sleeps for three seconds.
    script << "#!/bin/sh\nprintf '%s|' \"$@\" > " << record_ << ".tmp\nmv " << record_ << ".tmp "
           << record_ << "\nsleep 3\n";
    script.close();
    chmod((dir_ + "/xdg-open").c_str(), 0755);
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    // Prepending the directory makes this xdg-open the first one found on PATH. TearDown restores
    // the saved value.
    setenv("PATH", (dir_ + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", savedPath_.c_str(), 1);
    std::system(("rm -rf " + dir_).c_str());
  }
  // The recorded arguments, waiting up to five seconds for them.
  std::string Recorded() {
    // If the file never appears, Recorded answers this text, and the comparison fails with it.
    std::string recorded = "(nothing)";
    mvtest::WaitUntil([&] {
      std::ifstream in(record_);
      if (!in) return false;
      std::stringstream s;
      s << in.rdbuf();
      recorded = s.str();
      return true;
    });
    return recorded;
  }

  std::string dir_, record_, savedPath_;
};

TEST_F(FakeOpener, OpenUrlWithSystemHandsTheUrlOverWithoutWaiting) {
  httptest::Stopwatch watch;
  mv::OpenUrlWithSystem("http://example.test/a b?x=1&y=2");
  EXPECT_LT(watch.Seconds(), 1.0);  // the opener lingers for three seconds
  EXPECT_EQ(Recorded(), "http://example.test/a b?x=1&y=2|");
}

TEST_F(FakeOpener, EmptyUrlIsPassedAsItIs) {
  mv::OpenUrlWithSystem("");
  // A single empty argument prints just "|", which shows the empty URL is passed along rather than
  // dropped.
  EXPECT_EQ(Recorded(), "|");
}

TEST(LaunchDetached, MissingProgramIsReported) {
  // A missing program is reported whether it is looked up by name on PATH or given as an absolute
  // path. "true" is found on PATH and succeeds.
  EXPECT_FALSE(mv::LaunchDetached("mv-no-such-program-here", {}));
  EXPECT_FALSE(mv::LaunchDetached("/nonexistent/program", {}));
  EXPECT_TRUE(mv::LaunchDetached("true", {}));
}

}  // namespace
