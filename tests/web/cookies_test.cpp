/*
 * Checks mv::MergeCookies with a table of kept and new cookie strings, then for stability,
 * aliasing and logging. Each case gives the merged result, which the call also writes into the
 * kept variable, and what the new-cookies variable holds afterwards: its own items with spaces
 * removed, but repeats and deleted items still there. The merged string lists the new cookies
 * first, then the kept cookies whose names are not among them, joined by "; ", with the first item
 * of a name winning and items whose whole value is deleted dropped.
 */
#include "web/cookies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"
#include "support/log_capture.h"

namespace {

using namespace std::string_literals;

// One table row: the two inputs, the expected merge, and the expected state of the new-cookies
// variable.
struct MergeCase {
  const char* name;
  std::string kept;
  std::string fresh;
  std::string merged;
  std::string freshAfter;  // the new-cookies variable after the call
};
MV_PRINT_CASE(MergeCase)

class MergeCookiesTable : public ::testing::TestWithParam<MergeCase> {};

// Copies the inputs because the call writes back into both of its arguments.
TEST_P(MergeCookiesTable, MergesAndWritesBack) {
  const MergeCase& c = GetParam();
  std::string kept = c.kept;
  std::string fresh = c.fresh;
  const std::string result = mv::MergeCookies(kept, fresh);
  EXPECT_EQ(result, c.merged);
  EXPECT_EQ(kept, c.merged) << "kept variable holds the merged string";
  EXPECT_EQ(fresh, c.freshAfter);
}

// Each row's name field identifies the case; NewOrderThenKeptOrder, for example, shows n2=old
// replaced by n2=y in the new cookies' position, then k1 and k2 in their kept order.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeCookiesTable,
    ::testing::Values(
        MergeCase{"BothEmpty", "", "", "", ""},
        MergeCase{"NewReplacesKeptByName", "a=1; b=2", "b=3", "b=3; a=1", "b=3"},
        MergeCase{"DeletedReplacesThenDrops", "a=1", "a=deleted", "", "a=deleted"},
        MergeCase{"KeptRepeatNameKeepsFirst", "a=1;a=2", "", "a=1", ""},
        MergeCase{"SpaceInsideValueRemoved", "a=x y", "", "a=xy", ""},
        MergeCase{"NewRepeatsRemoved", "", "c=3;c=3", "c=3", "c=3;c=3"},
        MergeCase{"NamesCompareWithCase", "A=1", "a=2", "a=2; A=1", "a=2"},
        MergeCase{"OnlyNewCookies", "", "x=1; y=2", "x=1; y=2", "x=1;y=2"},
        MergeCase{"OnlyKeptCookies", "x=1; y=2", "", "x=1; y=2", ""},
        MergeCase{"NewOrderThenKeptOrder", "k1=a; n2=old; k2=b", "n1=x; n2=y",
                  "n1=x; n2=y; k1=a; k2=b", "n1=x;n2=y"},
        // The ideographic space (A1 A1) goes too, wherever it stands.
        MergeCase{"IdeographicSpaceRemoved",
                  "a=\xA1\xA1"
                  "1",
                  "b\xA1\xA1=2", "b=2; a=1", "b=2"},
        // A double-byte character whose trail byte is A1 stays whole.
        MergeCase{"TrailByteNotTakenForSpace", "n=\xB0\xA1\xA1\xA1", "", "n=\xB0\xA1", ""},
        MergeCase{"TrailingSemicolonAddsNothing", "a=1;", "b=2;", "b=2; a=1", "b=2;"},
        MergeCase{"EmptyPieceKept", "a=1;;b=2", "", "a=1; ; b=2", ""},
        MergeCase{"ItemWithoutEquals", "flag; a=1", "flag", "flag; a=1", "flag"},
        MergeCase{"NameBeforeFirstEquals", "t=a=b", "t=c=d", "t=c=d", "t=c=d"},
        MergeCase{"DeletedKeptItemDropped", "gone=deleted; a=1", "", "a=1", ""},
        MergeCase{"DeletedNeedsWholeTail", "a=undeleted", "", "a=undeleted", ""},
        MergeCase{"DeletedMustBeTheTail", "a=deleted1", "", "a=deleted1", ""},
        MergeCase{"AllDeleted", "a=1; b=2", "a=deleted;b=deleted", "", "a=deleted;b=deleted"},
        // A space right after a lead byte is that character's second byte and stays (found by
        // fuzzing; zero bytes pass through like any other byte).
        MergeCase{"SpaceAfterLeadByteStays", "\x01",
                  "\x00\xD4\xD4\xD4\xD4\xD4 b=2\x00b=3; c=lelet\xA3"
                  "d"s,
                  "\x00\xD4\xD4\xD4\xD4\xD4 b=2\x00b=3; c=lelet\xA3"
                  "d; \x01"s,
                  "\x00\xD4\xD4\xD4\xD4\xD4 b=2\x00b=3;c=lelet\xA3"
                  "d"s},
        MergeCase{"ChineseValue", "u=\xD6\xD0\xCE\xC4", "s=1", "s=1; u=\xD6\xD0\xCE\xC4", "s=1"}),
    mvtest::CaseName());

// After the first merge kept is "b=3; c=4; a=1" and fresh is "b=3;c=4"; merging that fresh again
// puts b and c first and keeps only a from kept, so the result is unchanged.
TEST(MergeCookies, MergingTwiceIsStable) {
  std::string kept = "a=1; b=2";
  std::string fresh = "b=3; c=4";
  mv::MergeCookies(kept, fresh);
  std::string again = fresh;
  EXPECT_EQ(mv::MergeCookies(kept, again), "b=3; c=4; a=1");
}

// Both arguments refer to one string; every name in it is new and kept alike, so the result keeps
// the single order "a=1; b=2".
TEST(MergeCookies, SameVariableForBothArguments) {
  std::string both = "a=1; b=2";
  EXPECT_EQ(mv::MergeCookies(both, both), "a=1; b=2");
}

// With mv.web debug on, a merge says which cookies it keeps and drops, by name: values are
// often session tokens and stay out of the log.
TEST(MergeCookies, DebugLineNamesCookiesWithoutValues) {
  mvtest::LogCapture log("mv.web.debug=true");
  std::string kept = "sid=secret1; lang=zh";
  // The line lists the kept names in merged order, new cookies first, and the dropped deleted ones
  // apart; the non-ASCII name appears in the converted form the expectation shows.
  std::string fresh = "sid=secret2; old=deleted; \xD6\xD0=1";
  mv::MergeCookies(kept, fresh);
  EXPECT_THAT(log.Lines(), ::testing::ElementsAre("mv.web: debug: cookies merged: keeps [sid, 中, "
                                                  "lang], drops deleted [old]"));
  // The search covers the whole captured text, so neither session value reaches any line.
  EXPECT_EQ(log.Text().find("secret"), std::string::npos);
}

TEST(MergeCookies, NothingLoggedByDefault) {
  mvtest::LogCapture log;
  std::string kept = "a=1";
  std::string fresh = "a=deleted";
  // A merge that drops a deleted cookie still writes nothing without the debug switch.
  mv::MergeCookies(kept, fresh);
  EXPECT_TRUE(log.Lines().empty()) << log.Text();
}

}  // namespace
