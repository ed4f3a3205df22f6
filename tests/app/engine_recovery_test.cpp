/*
 * Tests EngineRecovery, which starts the browser engine again after it ends and reopens the last
 * remembered address, until too many endings come close together. At that point it gives up and
 * shows one message box. A Recorder plays the window: it supplies the clock and a script of start
 * outcomes through the hooks passed to the constructor, and it counts starts, created views,
 * monitor resets, reports and message boxes. Tests move time by setting r.now before each
 * OnEngineEnded call. Retry, with or without an address, starts again with a fresh allowance after
 * giving up.
 */
#include "app/shell/engine_recovery.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace {

// The recovery's clock is in milliseconds.
constexpr int64_t kSecond = 1000;
constexpr int64_t kMinute = 60 * kSecond;

// The window's side, recorded: starts answer from a script of outcomes (true = ready).
struct Recorder {
  int64_t now = 0;
  std::deque<bool> startOutcomes;  // empty: every start succeeds
  int starts = 0;
  int messageBoxes = 0;
  int monitorResets = 0;
  std::vector<mv::Text> views;
  std::vector<std::string> reports;

  // Every hook captures this, so the Recorder must outlive the EngineRecovery built from its
  // hooks.
  mv::EngineRecoveryHooks Hooks() {
    mv::EngineRecoveryHooks h;
    h.nowMs = [this] { return now; };
    // Each call counts as a start, whether it succeeds or fails. Outcomes are taken from the front
    // of the script one per start.
    h.startEngine = [this] {
      ++starts;
      if (startOutcomes.empty()) return true;
      const bool ok = startOutcomes.front();
      startOutcomes.pop_front();
      return ok;
    };
    h.createView = [this](const mv::Text& a) { views.push_back(a); };
    h.resetMonitor = [this] { ++monitorResets; };
    h.report = [this](const std::string& what) { reports.push_back(what); };
    h.showKeepsEnding = [this] { ++messageBoxes; };
    return h;
  }
};

TEST(EngineRecovery, EndedEngineIsStartedAgainOnTheLastAddress) {
  Recorder r;
  mv::EngineRecovery recovery(r.Hooks());
  recovery.RememberAddress("http://127.0.0.1:1/9999");
  // The data: page is not kept, so the http address stays the one reopened.
  recovery.RememberAddress("data:text/html;charset=UTF-8,stopped");  // our own page: not kept
  EXPECT_TRUE(recovery.OnEngineEnded());
  EXPECT_EQ(r.starts, 1);
  ASSERT_EQ(r.views.size(), 1u);
  EXPECT_EQ(r.views[0], "http://127.0.0.1:1/9999");
  EXPECT_EQ(r.monitorResets, 1);
  EXPECT_FALSE(recovery.EngineAway());
  // Reports arrive in order: the ending first, then the engine being back once the new view is
  // created.
  EXPECT_EQ(r.reports, (std::vector<std::string>{mv::kEngineEndedUtf8, mv::kEngineBackUtf8}));
  EXPECT_EQ(r.messageBoxes, 0);
}

// One row of the restart-allowance table: ending times in milliseconds and what must have happened
// after the last of them.
struct BoundCase {
  const char* name;
  std::vector<int64_t> endings;  // when the engine ends
  int starts;                    // starts made in all
  int messageBoxes;
  bool awayAtTheEnd;
};
MV_PRINT_CASE(BoundCase)

const BoundCase kBoundCases[] = {
    {"ThreeEndingsAreRestarted", {0, 10 * kSecond, 20 * kSecond}, 3, 0, false},
    {"TheFourthEndingWithinFiveMinutesGivesUp",
     {0, 10 * kSecond, 20 * kSecond, 30 * kSecond},
     3,
     1,
     true},
    {"LaterEndingsAfterGivingUpStartNothing",
     {0, 1 * kSecond, 2 * kSecond, 3 * kSecond, 4 * kSecond, 6 * kMinute},
     3,
     1,
     true},
    {"EndingsSpreadOverMoreThanFiveMinutesAreAllRestarted",
     {0, 2 * kMinute, 4 * kMinute, 6 * kMinute, 8 * kMinute},
     5,
     0,
     false},
    {"TheFourthJustAfterTheWindowIsRestarted",
     {0, 1 * kSecond, 2 * kSecond, 5 * kMinute},
     4,
     0,
     false},
};

class EngineRestartBounds : public ::testing::TestWithParam<BoundCase> {};

TEST_P(EngineRestartBounds, AsTheAllowanceSays) {
  const BoundCase& c = GetParam();
  Recorder r;
  mv::EngineRecovery recovery(r.Hooks());
  // Traced with "TheFourthJustAfterTheWindowIsRestarted": endings at 0, 1 s and 2 s are restarted.
  // The fourth comes at exactly 5 min after the first, which is outside the window, so it is
  // restarted too, making 4 starts. In the 30 s case the fourth falls inside the window, so
  // recovery gives up after 3 starts.
  for (int64_t at : c.endings) {
    r.now = at;
    recovery.OnEngineEnded();
  }
  EXPECT_EQ(r.starts, c.starts);
  EXPECT_EQ(r.messageBoxes, c.messageBoxes);
  EXPECT_EQ(recovery.EngineAway(), c.awayAtTheEnd);
}

INSTANTIATE_TEST_SUITE_P(Table, EngineRestartBounds, ::testing::ValuesIn(kBoundCases),
                         mvtest::CaseName());

TEST(EngineRecovery, CompanionDyingDuringItsStartIsTriedAgainWithinTheAllowance) {
  Recorder r;
  // The first start fails and the second succeeds. The failure is reported, and one view opens
  // after the successful start.
  r.startOutcomes = {false, true};
  mv::EngineRecovery recovery(r.Hooks());
  recovery.RememberAddress("http://a/");
  EXPECT_TRUE(recovery.OnEngineEnded());
  EXPECT_EQ(r.starts, 2);
  EXPECT_EQ(r.views.size(), 1u);
  EXPECT_EQ(r.reports, (std::vector<std::string>{mv::kEngineEndedUtf8, mv::kEngineStartFailedUtf8,
                                                 mv::kEngineBackUtf8}));
}

TEST(EngineRecovery, CompanionThatNeverStartsEndsInTheMessageBoxNotALoop) {
  Recorder r;
  // Failed starts use up the same allowance: after 3 starts recovery gives up, opens no view and
  // returns false instead of looping over the seven failures.
  r.startOutcomes = {false, false, false, false, false, false, false};
  mv::EngineRecovery recovery(r.Hooks());
  EXPECT_FALSE(recovery.OnEngineEnded());
  EXPECT_EQ(r.starts, 3);
  EXPECT_EQ(r.messageBoxes, 1);
  EXPECT_TRUE(r.views.empty());
  EXPECT_TRUE(recovery.GivenUp());
  EXPECT_EQ(r.reports.back(), mv::kEngineGivenUpUtf8);
}

TEST(EngineRecovery, RefreshOrHomeAfterGivingUpTriesAgainWithAFreshAllowance) {
  Recorder r;
  mv::EngineRecovery recovery(r.Hooks());
  recovery.RememberAddress("http://a/");
  // Four endings at time 0: three are restarted and the fourth gives up.
  for (int i = 0; i < 4; ++i) recovery.OnEngineEnded();
  ASSERT_TRUE(recovery.GivenUp());
  ASSERT_EQ(r.starts, 3);
  r.now = 10 * kSecond;
  // Retry starts once more and reopens the remembered address, even though giving up happened in
  // the same window.
  EXPECT_TRUE(recovery.Retry());
  EXPECT_EQ(r.starts, 4);
  EXPECT_EQ(r.views.back(), "http://a/");
  EXPECT_FALSE(recovery.EngineAway());
  // Home gives its own address.
  recovery.OnEngineEnded();
  recovery.OnEngineEnded();
  recovery.OnEngineEnded();  // the fourth within the window since the retry
  ASSERT_TRUE(recovery.GivenUp());
  // An address passed to Retry is opened in place of the remembered one.
  EXPECT_TRUE(recovery.Retry("file:///x/sc.html"));
  EXPECT_EQ(r.views.back(), "file:///x/sc.html");
}

TEST(EngineRecovery, RetryWhileTheEngineIsThereDoesNothing) {
  Recorder r;
  mv::EngineRecovery recovery(r.Hooks());
  // While the engine is running, Retry refuses, starts nothing and reports nothing.
  EXPECT_FALSE(recovery.Retry());
  EXPECT_EQ(r.starts, 0);
  EXPECT_TRUE(r.reports.empty());
}

}  // namespace
