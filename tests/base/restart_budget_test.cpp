/*
 * Checks a restart budget allowing 3 restarts within any 5-minute sliding window, with times in
 * milliseconds. Take(time) says whether a restart at that time is allowed, and only granted
 * attempts count against the budget. Used(time) reports how many granted attempts still count at
 * that time, and Reset clears them all.
 */
#include "base/restart_budget.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/case_name.h"

namespace {

constexpr int64_t kMinute = 60 * 1000;

// One case: attempt times in order and the answer each Take must give; the two vectors must be the
// same length.
struct BudgetCase {
  const char* name;
  std::vector<int64_t> attempts;  // times of Take, in order
  std::vector<bool> granted;      // what each Take answers
};
MV_PRINT_CASE(BudgetCase)

// Three restarts in five minutes.
const BudgetCase kCases[] = {
    {"ThreeQuickOnesAreGranted", {0, 1000, 2000}, {true, true, true}},
    {"TheFourthWithinTheWindowIsRefused", {0, 1000, 2000, 3000}, {true, true, true, false}},
    {"RefusedOnesAreNotCounted",
     {0, 1, 2, 3, 4, 5 * kMinute},
     {true, true, true, false, false, true}},
    {"OneMillisecondBeforeTheWindowEndsStillRefused",
     {0, 10, 20, 5 * kMinute - 1},
     {true, true, true, false}},
    {"TheOldestLeavesTheWindowExactlyAfterFiveMinutes",
     {0, 10, 20, 5 * kMinute},
     {true, true, true, true}},
    {"SpreadOutRestartsNeverRunOut",
     {0, 2 * kMinute, 4 * kMinute, 6 * kMinute, 8 * kMinute, 10 * kMinute},
     {true, true, true, true, true, true}},
    {"FourthWithinAnySlidingWindowIsRefused",
     {0, 4 * kMinute, 4 * kMinute + 1, 4 * kMinute + 2, 5 * kMinute + 1},
     {true, true, true, false, true}},
};

class RestartBudgetTable : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(RestartBudgetTable, Grants) {
  const BudgetCase& c = GetParam();
  // A grant at t still counts at u only while u - t is below the window: after grants at 0, 10 and
  // 20, a try at 5 * kMinute - 1 is refused and one at 5 * kMinute is granted. In the sliding
  // case, grants at 0, 4m and 4m+1 refuse 4m+2, and at 5m+1 the grant at 0 has left, so the try is
  // granted.
  mv::RestartBudget budget(3, 5 * kMinute);
  ASSERT_EQ(c.attempts.size(), c.granted.size());
  for (size_t i = 0; i < c.attempts.size(); ++i) {
    EXPECT_EQ(budget.Take(c.attempts[i]), c.granted[i]) << "attempt " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RestartBudgetTable, ::testing::ValuesIn(kCases),
                         mvtest::CaseName());

TEST(RestartBudget, ResetGivesTheFullBudgetBack) {
  mv::RestartBudget budget(3, 5 * kMinute);
  // Times 0, 1 and 2 use up the budget; the refused try at 10 does not count, so Used(10) stays 3.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(budget.Take(i));
  EXPECT_FALSE(budget.Take(10));
  EXPECT_EQ(budget.Used(10), 3);
  budget.Reset();
  EXPECT_EQ(budget.Used(10), 0);
  EXPECT_TRUE(budget.Take(11));
}

}  // namespace
