/*
 * Checks how mv::PauseScaleFrom turns the text of MARLINVIEW_PAUSE_SCALE into a pause factor.
 * Values from 0.05 to 1000 are taken as written. Unset or empty text gives 1.0 and logs nothing,
 * and every other value in the table gives 1.0 with one warning line. A table drives a
 * parameterised test that watches the log around each call. A death test then reads the scale
 * twice and builds two clocks in a fresh process, and checks that one warning results.
 */
#include "chat/clock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/case_name.h"
#include "support/log_capture.h"

namespace {

struct PauseScaleCase {
  const char* name;
  const char* value;  // nullptr: the variable is not set
  double scale;
  bool refused;  // a warning in mv.chat says so
};
MV_PRINT_CASE(PauseScaleCase)

const PauseScaleCase kPauseScaleCases[] = {
    {"unset", nullptr, 1.0, false},
    {"empty", "", 1.0, false},
    {"one", "1", 1.0, false},
    {"the_tests_factor", "0.05", 0.05, false},
    {"a_tenth", "0.1", 0.1, false},
    {"longer_pauses", "3", 3.0, false},
    {"largest", "1000", 1000.0, false},
    {"zero_would_remove_the_pause", "0", 1.0, true},
    {"just_below_the_least", "0.049", 1.0, true},
    {"a_hundredth", "0.01", 1.0, true},
    {"negative", "-1", 1.0, true},
    {"too_large", "1001", 1.0, true},
    {"not_a_number", "fast", 1.0, true},
    {"trailing_letters", "0.5x", 1.0, true},
    {"nan", "nan", 1.0, true},
};

class PauseScaleTest : public ::testing::TestWithParam<PauseScaleCase> {};

TEST_P(PauseScaleTest, TakesOnlyFactorsFromTheLeastUpward) {
  const PauseScaleCase& c = GetParam();
  mvtest::LogCapture log;
  EXPECT_DOUBLE_EQ(mv::PauseScaleFrom(c.value), c.scale);
  if (c.refused) {
    // A refused value must leave exactly one line, and the whole captured text is printed on
    // failure to show anything else that was logged.
    ASSERT_EQ(log.Lines().size(), 1u) << log.Text();
    const std::string line = log.Lines()[0];
    // rfind starting at position 0 only looks at the very start, so this passes only when the line
    // begins with the prefix.
    EXPECT_EQ(line.rfind("mv.chat: warning: MARLINVIEW_PAUSE_SCALE=", 0), 0u) << line;
    EXPECT_NE(line.find("refused"), std::string::npos) << line;
  } else {
    EXPECT_TRUE(log.Lines().empty()) << log.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PauseScaleTest, ::testing::ValuesIn(kPauseScaleCases),
                         mvtest::CaseName());

// In a process of its own, so the variable is read afresh: two clocks (the monitor's and the
// reply loop's) and a refused value give one warning.
TEST(PauseScaleDeathTest, ARefusedValueWarnsOncePerProcess) {
  // With the threadsafe style the child runs the test binary again, so the setenv inside the block
  // reaches only that child and the other tests keep an unset variable.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child exits with the warning count only when both reads gave 1.0, and with 100 otherwise,
  // so exit code 1 means both reads fell back and a single warning was written.
  EXPECT_EXIT(
      {
        setenv("MARLINVIEW_PAUSE_SCALE", "0", 1);
        mvtest::LogCapture log;
        const double first = mv::PauseScale();
        mv::RealClock monitorClock;
        mv::RealClock replyClock;
        const double second = mv::PauseScale();
        std::_Exit(first == 1.0 && second == 1.0 ? static_cast<int>(log.Lines().size()) : 100);
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
