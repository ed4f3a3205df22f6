// Ending fetches early (a StopScope's token, the executor's shutdown) and fetching several
// URLs at once on one client.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stop_token>

#include "base/executor.h"
#include "base/stop_scope.h"
#include "net/fetch.h"
#include "support/http_test_util.h"
#include "support/log_capture.h"
#include "support/recording_server.h"
#include "support/wait_until.h"

namespace {

using mvtest::RecordedRequest;
using mvtest::RecordingServer;
using mvtest::Reply;
using ::testing::Contains;
using ::testing::HasSubstr;

// Generous: a stopped transfer ends at once, a trickling one would go on for a minute.
constexpr int kLimitMs = 20000;

// The result of one fetch, returned from the async task and read after get(). complete starts
// true, so a false value shows that the fetch itself reported a partial body.
struct Outcome {
  mv::Bytes body;
  bool complete = true;
};

// The scope is built from the token before the fetch starts and lives until it returns.
// FetchUrlBytes writes the completeness flag straight into the Outcome through the pointer.
Outcome FetchWithin(const std::string& url, std::stop_token token) {
  mv::StopScope scope(std::move(token));
  Outcome outcome;
  outcome.body = mv::FetchUrlBytes(url, mv::FetchLimits{}, &outcome.complete);
  return outcome;
}

TEST(FetchStop, StoppingTheScopeEndsATricklingTransfer) {
  mvtest::LogCapture log;
  RecordingServer server([](const RecordedRequest&) { return Reply::Trickle(20); });
  std::stop_source stop;
  // std::launch::async gives the fetch its own thread, which leaves this thread free to request
  // the stop.
  auto fetch = std::async(std::launch::async, FetchWithin, server.Url("/"), stop.get_token());
  // Waiting until the server has seen the request makes the stop land mid-transfer rather than
  // before it, the case the next test covers.
  ASSERT_TRUE(mvtest::WaitUntil([&] { return server.RequestCount() > 0; }, kLimitMs));
  stop.request_stop();
  // The bounded wait turns an ignored stop into a failure instead of a hang, since get() would
  // block for the whole trickle.
  ASSERT_EQ(fetch.wait_for(std::chrono::milliseconds(kLimitMs)), std::future_status::ready);
  const Outcome outcome = fetch.get();
  EXPECT_FALSE(outcome.complete);
  EXPECT_THAT(log.Lines(), Contains(HasSubstr("cancelled")));
}

TEST(FetchStop, AStopAskedBeforehandFetchesNothing) {
  RecordingServer server;
  std::stop_source stop;
  // The stop is requested before FetchWithin builds its scope, so the token is already stopped
  // when the fetch begins and not a byte is answered.
  stop.request_stop();
  const Outcome outcome = FetchWithin(server.Url("/"), stop.get_token());
  EXPECT_FALSE(outcome.complete);
  EXPECT_EQ(outcome.body, "");
}

TEST(FetchStop, ExecutorShutdownEndsTheTransferOfAJobAndWaitsForIt) {
  RecordingServer server([](const RecordedRequest&) { return Reply::Trickle(20); });
  mv::Executor executor;
  // These are atomic because the job writes them on an executor thread while the test thread reads
  // them.
  std::atomic<bool> ended{false}, complete{true};
  executor.Run(
      [&] {
        bool whole = true;
        mv::FetchUrlBytes(server.Url("/"), mv::FetchLimits{}, &whole);
        complete = whole;
        ended = true;
      },
      mv::Executor::Kind::kBlocking);
  ASSERT_TRUE(mvtest::WaitUntil([&] { return server.RequestCount() > 0; }, kLimitMs));
  // Shutdown is called while the trickle is under way. ended being true right after it returns
  // shows it waited for the job, and complete being false shows the transfer was cut short.
  executor.Shutdown();
  EXPECT_TRUE(ended.load());
  EXPECT_FALSE(complete.load());
}

TEST(FetchManyUrlBytes, AnswersEachUrlInItsPlace) {
  RecordingServer ok([](const RecordedRequest&) { return Reply::Ok("body"); });
  RecordingServer missing([](const RecordedRequest&) { return Reply::Make(404, {}, "gone"); });
  RecordingServer moved([](const RecordedRequest& r) {
    return r.target == "/old" ? Reply::Redirect(302, "/new") : Reply::Ok("moved " + r.target);
  });
  RecordingServer cut([](const RecordedRequest&) {
    Reply r = Reply::Make(200, {}, "0123456789");
    // Dropping the last four bytes of the encoded reply shrinks the ten-byte body to "012345",
    // which check(6) expects with status 200 and complete false.
    r.bytes.resize(r.bytes.size() - 4);  // the server hangs up part-way
    r.close = true;
    return r;
  });
  // The seven inputs are a plain answer, an error page, a redirect, an unreachable host, an
  // unsupported scheme, an empty string and a cut body. Answers must come back index for index.
  const std::vector<std::string> urls = {ok.Url("/a"),      missing.Url("/b"),
                                         moved.Url("/old"), httptest::UnreachableUrl("/c"),
                                         "ftp://x/",        "",
                                         cut.Url("/d")};
  const std::vector<mv::FetchAnswer> answers = mv::FetchManyUrlBytes(urls, mv::FetchLimits{});
  ASSERT_EQ(answers.size(), urls.size());
  const auto check = [&](size_t i, const std::string& body, bool complete, int status) {
    EXPECT_EQ(answers[i].body, body) << urls[i];
    EXPECT_EQ(answers[i].complete, complete) << urls[i];
    EXPECT_EQ(answers[i].status, status) << urls[i];
  };
  check(0, "body", true, 200);
  check(1, "gone", true, 404);
  check(2, "moved /new", true, 200);
  // Inputs that never got a response answer an empty body, complete false and status 0.
  check(3, "", false, 0);
  check(4, "", false, 0);
  check(5, "", false, 0);
  check(6, "012345", false, 200);
  // This shows that the many-URL path sends the same HTTP/1.0 GET as FetchUrlBytes.
  EXPECT_EQ(ok.LastRequest().requestLine, "GET /a HTTP/1.0");
}

TEST(FetchManyUrlBytes, RunsAtMostTheGivenNumberAtOnceAndAStopEndsThemAll) {
  RecordingServer a([](const RecordedRequest&) { return Reply::Trickle(20); });
  RecordingServer b([](const RecordedRequest&) { return Reply::Trickle(20); });
  RecordingServer c([](const RecordedRequest&) { return Reply::Trickle(20); });
  std::stop_source stop;
  auto fetch = std::async(std::launch::async, [&] {
    mv::StopScope scope(stop.get_token());
    // Three URLs with at most two running at a time.
    return mv::FetchManyUrlBytes({a.Url("/"), b.Url("/"), c.Url("/")}, mv::FetchLimits{}, 2);
  });
  // The stop waits until two transfers are running. Since c later shows no request, the third was
  // still waiting for a free slot when the stop came.
  ASSERT_TRUE(mvtest::WaitUntil(
      [&] { return a.RequestCount() + b.RequestCount() + c.RequestCount() == 2; }, kLimitMs));
  stop.request_stop();
  ASSERT_EQ(fetch.wait_for(std::chrono::milliseconds(kLimitMs)), std::future_status::ready);
  const std::vector<mv::FetchAnswer> answers = fetch.get();
  ASSERT_EQ(answers.size(), 3u);
  // Every answer reports complete false after the stop, whether its transfer ran or never started.
  for (const mv::FetchAnswer& answer : answers) EXPECT_FALSE(answer.complete);
  EXPECT_EQ(c.RequestCount(), 0u) << "the third was never started";
  EXPECT_EQ(answers[2].body, "");
}

}  // namespace
