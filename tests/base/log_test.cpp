/*
 * Tests the mv logging rules, which follow Qt's rule syntax and return levels as bit masks built
 * with LevelBit. A parameterised table checks EnabledLevels on rule strings. LogTest cases check
 * the macros, Write, filters, environment rules and the sink. The fixture records every line
 * through its own sink and resets sink, filter and rules in TearDown, so one test's settings don't
 * reach the next.
 */
#include "base/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace mv::log {
namespace {

// Single-level bits, ORed together in the expected masks below.
constexpr unsigned kD = LevelBit(Level::kDebug);
constexpr unsigned kI = LevelBit(Level::kInfo);
constexpr unsigned kW = LevelBit(Level::kWarning);
constexpr unsigned kC = LevelBit(Level::kCritical);

// One row: rule text, category name and the mask that should be enabled. With no matching rule
// only warning and critical are on; a rule without a level sets all four; a later matching rule
// overrides an earlier one; a star counts only at the start or end of a pattern; malformed lines
// are skipped.
struct RuleCase {
  const char* name;
  const char* rules;
  const char* category;
  unsigned levels;
};
MV_PRINT_CASE(RuleCase)

const RuleCase kRuleCases[] = {
    {"NoRulesWarningAndAbove", "", "mv.http", kW | kC},
    {"DebugOfOneCategory", "mv.http.debug=true", "mv.http", kD | kW | kC},
    {"RuleForAnotherCategory", "mv.http.debug=true", "mv.web", kW | kC},
    {"CategoryIsNotAPrefix", "mv.http.debug=true", "mv.https", kW | kC},
    {"NoLevelMeansEveryLevel", "mv.chat=true", "mv.chat", kD | kI | kW | kC},
    {"EveryLevelOff", "mv.chat=false", "mv.chat", 0},
    {"WarningOff", "mv.chat.warning=false", "mv.chat", kC},
    {"InfoOn", "mv.chat.info=true", "mv.chat", kI | kW | kC},
    {"TrailingWildcard", "mv.*.debug=true", "mv.winmsg", kD | kW | kC},
    {"TrailingWildcardOtherPrefix", "mv.*.debug=true", "qt.core", kW | kC},
    {"LeadingWildcard", "*.http.debug=true", "mv.http", kD | kW | kC},
    {"BothWildcards", "*http*=true", "mv.http.body", kD | kI | kW | kC},
    {"StarAlone", "*.debug=true", "mv.loader", kD | kW | kC},
    {"LastRuleWins", "mv.*.debug=true;mv.winmsg.debug=false", "mv.winmsg", kW | kC},
    {"LastRuleWinsOtherCategoryKept", "mv.*.debug=true;mv.winmsg.debug=false", "mv.http",
     kD | kW | kC},
    {"LaterGeneralRuleOverrides", "mv.http.debug=true;mv.*=false", "mv.http", 0},
    {"LineBreaksSeparate", "mv.http.debug=true\nmv.http.info=true", "mv.http", kD | kI | kW | kC},
    {"BlanksAroundKeyAndValue", "  mv.http.debug = true ; ", "mv.http", kD | kW | kC},
    {"WindowsLineEnds", "mv.http.debug=true\r\n", "mv.http", kD | kW | kC},
    {"ValueOtherThanTrueOrFalseIgnored", "mv.http.debug=yes", "mv.http", kW | kC},
    {"LineWithoutEqualsIgnored", "mv.http.debug;mv.web.debug=true", "mv.web", kD | kW | kC},
    {"StarInTheMiddleIgnored", "mv.*p.debug=true", "mv.http", kW | kC},
    {"SectionHeaderIgnored", "[Rules]\nmv.http.debug=true", "mv.http", kD | kW | kC},
    {"LevelNameAloneIsACategory", "debug=true", "debug", kD | kI | kW | kC},
};

class LogRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(LogRuleTest, EnablesTheLevelsTheRulesSay) {
  const RuleCase& c = GetParam();
  // EnabledLevels takes the rule text and a category name and returns the mask of enabled levels.
  EXPECT_EQ(EnabledLevels(c.rules, c.category), c.levels);
}

INSTANTIATE_TEST_SUITE_P(Table, LogRuleTest, ::testing::ValuesIn(kRuleCases), mvtest::CaseName());

struct Captured {
  std::string category;
  Level level;
  std::string text;
};

// Collects the lines of the test and restores the default rules and sink afterwards.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetSink([this](const Category& category, Level level, std::string_view text) {
      // The text arrives as a string_view and is copied so the record stays valid after the call.
      lines_.push_back({category.Name(), level, std::string(text)});
    });
  }
  void TearDown() override {
    SetSink(nullptr);
    SetFilter(nullptr);
    // Empty rules bring back the default of warning and critical only.
    SetRules("");
  }

  std::vector<Captured> lines_;
};

// Counts how often it is printed, to see whether a disabled line formats its message.
struct Counted {
  int* count;
};
// Streams the counter after raising it, so with debug and info skipped the warning line reads
// "warning 1" and the critical line "critical 2".
std::ostream& operator<<(std::ostream& os, const Counted& c) { return os << ++*c.count; }

TEST_F(LogTest, WarningAndCriticalOnDebugAndInfoOffByDefault) {
  SetRules("");
  int formatted = 0;
  MV_LOG_DEBUG(kHttp) << "debug " << Counted{&formatted};
  MV_LOG_INFO(kHttp) << "info " << Counted{&formatted};
  MV_LOG_WARNING(kHttp) << "warning " << Counted{&formatted};
  MV_LOG_CRITICAL(kHttp) << "critical " << Counted{&formatted};
  EXPECT_EQ(formatted, 2) << "a disabled line must not build its message";
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[0].category, "mv.http");
  EXPECT_EQ(lines_[0].level, Level::kWarning);
  EXPECT_EQ(lines_[0].text, "warning 1");
  EXPECT_EQ(lines_[1].level, Level::kCritical);
  EXPECT_EQ(lines_[1].text, "critical 2");
}

TEST_F(LogTest, SinkReceivesCategoryLevelAndText) {
  SetRules("mv.loader.debug=true");
  MV_LOG_DEBUG(kLoader) << "section " << 3 << " of " << std::string("lib.dll");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].category, "mv.loader");
  EXPECT_EQ(lines_[0].level, Level::kDebug);
  EXPECT_EQ(lines_[0].text, "section 3 of lib.dll");
}

TEST_F(LogTest, NewRulesReachCategoriesAlreadyUsed) {
  SetRules("");
  // kWeb is read under the old rules first, so each later SetRules must also reach a category that
  // has already been used.
  EXPECT_FALSE(kWeb.Enabled(Level::kDebug));
  SetRules("mv.web.debug=true");
  EXPECT_TRUE(kWeb.Enabled(Level::kDebug));
  SetRules("mv.web=false");
  EXPECT_FALSE(kWeb.Enabled(Level::kCritical));
}

TEST_F(LogTest, RulesComeFromQtLoggingRules) {
  ::setenv("QT_LOGGING_RULES", "mv.net.info=true;mv.net.warning=false", 1);
  UseEnvironmentRules();
  EXPECT_TRUE(kNet.Enabled(Level::kInfo));
  EXPECT_FALSE(kNet.Enabled(Level::kWarning));
  EXPECT_FALSE(kNet.Enabled(Level::kDebug));
  EXPECT_TRUE(kApp.Enabled(Level::kWarning));
  ::unsetenv("QT_LOGGING_RULES");
  // With the variable gone, mv.net returns to the defaults.
  UseEnvironmentRules();
  EXPECT_FALSE(kNet.Enabled(Level::kInfo));
  EXPECT_TRUE(kNet.Enabled(Level::kWarning));
}

TEST_F(LogTest, FilterDecidesInsteadOfTheRules) {
  SetRules("mv.chat=false");
  // The filter gives a mask for each category name and decides instead of the rules: mv.chat gets
  // only info even though the rules turned it off, and every other category gets nothing.
  SetFilter([](const char* name) -> unsigned {
    return std::string_view(name) == "mv.chat" ? LevelBit(Level::kInfo) : 0u;
  });
  EXPECT_TRUE(kChat.Enabled(Level::kInfo));
  EXPECT_FALSE(kChat.Enabled(Level::kWarning));
  EXPECT_FALSE(kBrowser.Enabled(Level::kCritical));
  SetFilter(nullptr);
  EXPECT_FALSE(kChat.Enabled(Level::kInfo));
}

TEST_F(LogTest, WriteChecksTheLevel) {
  SetRules("");
  // Write, called without a macro, applies the same level check, so the debug line is dropped.
  Write(kWinMsg, Level::kDebug, "hidden");
  Write(kWinMsg, Level::kWarning, "shown");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].text, "shown");
}

TEST_F(LogTest, StaysInsideAnUnbracedIfElse) {
  SetRules("");
  bool elseRan = false;
  const bool condition = false;
  // The macro must not take an else for itself; if it did, the else would bind inside it and
  // elseRan would stay false.
  if (condition)
    MV_LOG_WARNING(kApp) << "not written";
  else
    elseRan = true;
  EXPECT_TRUE(elseRan);
  EXPECT_TRUE(lines_.empty());
}

TEST(LogDefaultSink, WritesCategoryLevelAndTextToStderr) {
  SetRules("");
  // With no sink set, lines go to stderr as "category: level: text" and a newline.
  SetSink(nullptr);
  ::testing::internal::CaptureStderr();
  MV_LOG_WARNING(kHttp) << "connect failed: " << 7;
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "mv.http: warning: connect failed: 7\n");
}

}  // namespace
}  // namespace mv::log
