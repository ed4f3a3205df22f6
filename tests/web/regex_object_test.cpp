/*
 * Tests a regular-expression object over GBK subjects. Create compiles a pattern with case,
 * multi-line, global and quote-placeholder switches and stores the matches, which MatchCount,
 * MatchText, SubMatchText, FirstIndex and ReplaceMatches then read. Parameterised tables cover
 * pattern syntax, CheckPattern's message and offset, and replacement tokens. Single tests pin
 * one-based numbering, the -2 position when a match is absent, copies that keep their results, a
 * compiled-pattern cache shared by objects and threads, bounded matching on huge subjects, and the
 * chat monitor's list and entry patterns.
 */
#include "web/regex_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "support/case_name.h"
#include "support/chat_patterns.h"

namespace {

using mv::RegexObject;

// GBK spellings used below.
const std::string kZhong = "\xD6\xD0";                 // 中
const std::string kWen = "\xCE\xC4";                   // 文
const std::string kPlaceholder = "#\xD2\xFD\xBA\xC5";  // #引号

// The defaults a case gets from an empty {}: case-insensitive, multi-line anchors, every match
// collected, and the placeholder left as literal text.
struct Options {
  bool caseSensitive = false;
  bool multiLine = true;
  bool global = true;
  bool quotePlaceholder = false;
};

// One Syntax row. The size of matches is also the expected MatchCount. firstGroups may be shorter
// than matches, and only its leading entries are checked.
struct MatchCase {
  const char* name;
  std::string pattern;
  std::string subject;
  Options options;
  std::vector<std::string> matches;           // whole match texts, in order
  std::vector<std::string> firstGroups = {};  // group 1 of each match, when given
};
MV_PRINT_CASE(MatchCase)

class RegexMatches : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RegexMatches, FindsTheExpectedMatches) {
  const MatchCase& c = GetParam();
  RegexObject re;
  // ASSERT stops the case when the pattern fails to compile, so no match is read from a failed
  // object.
  ASSERT_TRUE(re.Create(c.pattern, c.subject, c.options.caseSensitive, c.options.multiLine,
                        c.options.global, c.options.quotePlaceholder));
  // A wrong count ends the case here, so the per-match checks below only run when both lengths
  // agree.
  ASSERT_EQ(re.MatchCount(), static_cast<int>(c.matches.size()));
  for (size_t i = 0; i < c.matches.size(); ++i) {
    // Match numbers are one-based, hence i + 1.
    EXPECT_EQ(re.MatchText(static_cast<int>(i) + 1), c.matches[i]) << "match " << i + 1;
  }
  for (size_t i = 0; i < c.firstGroups.size(); ++i) {
    // Both the match number and the group number are one-based: this reads group 1 of match i + 1.
    EXPECT_EQ(re.SubMatchText(static_cast<int>(i) + 1, 1), c.firstGroups[i]) << "match " << i + 1;
  }
}

// The default options with one of them changed.
Options With(bool Options::*option, bool value) {
  // Starts from the defaults and sets one field through the member pointer. With(&Options::global,
  // false) gives caseSensitive false, multiLine true, global false and quotePlaceholder false.
  Options o;
  o.*option = value;
  return o;
}
// These namespace-scope constants are built during static initialisation, before any test runs.
const Options kCaseSensitive = With(&Options::caseSensitive, true);
const Options kSingleLine = With(&Options::multiLine, false);
const Options kFirstOnly = With(&Options::global, false);
const Options kQuotePlaceholder = With(&Options::quotePlaceholder, true);

// Worked rows: "x*" on "ab" yields empty matches at offsets 0, 1 and 2, because each empty match
// moves the search one character on. "a*" on "baa" gives "" at 0, "aa" at 1 and "" at the end.
// "x{2,3}" over seven x's takes "xxx" twice, and the seventh x alone cannot match.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RegexMatches,
    ::testing::Values(
        MatchCase{"NoMatchIsStillCreated", "xyz", "abc", {}, {}},
        MatchCase{"ListItemsAnyCase",
                  "<li([\\s\\S]*?)</li>",
                  "<li>a</li><LI>b</LI><Li>\nc</lI>",
                  {},
                  {"<li>a</li>", "<LI>b</LI>", "<Li>\nc</lI>"},
                  {">a", ">b", ">\nc"}},
        MatchCase{"CaseSensitiveOption", "<li>", "<LI><li>", kCaseSensitive, {"<li>"}},
        MatchCase{"MultiLineAnchorsByDefault", "^b$", "a\nb\r\nc", {}, {"b"}},
        MatchCase{"LineStartAfterCarriageReturn", "^c", "a\rc", {}, {"c"}},
        MatchCase{"SingleLineAnchors", "^b", "a\nb", kSingleLine, {}},
        MatchCase{"DollarOnlyAtVeryEnd", "a$", "a\n", kSingleLine, {}},
        MatchCase{"GlobalOff", "a", "aaa", kFirstOnly, {"a"}},
        MatchCase{"DotStopsAtLineBreaks", "a.b", "a\nb a\rb axb", {}, {"axb"}},
        MatchCase{"AnyCharacterClass", "a[\\s\\S]b", "a\nb", {}, {"a\nb"}},
        MatchCase{"LazyStar", "<(.*?)>", "<a><b>", {}, {"<a>", "<b>"}, {"a", "b"}},
        MatchCase{"GreedyStar", "<(.*)>", "<a><b>", {}, {"<a><b>"}},
        MatchCase{"BoundedRepeat", "x{2,3}", "xxxxxxx", {}, {"xxx", "xxx"}},
        MatchCase{"ChineseLiterals",
                  kZhong + "(" + kWen + "+)",
                  "a" + kZhong + kWen + kWen,
                  {},
                  {kZhong + kWen + kWen},
                  {kWen + kWen}},
        MatchCase{"UnicodeEscape", "\\u4E2D", "ab" + kZhong, {}, {kZhong}},
        MatchCase{"HexEscape", "\\x41", "xA", {}, {"A"}},
        MatchCase{"UnsetBackReferenceMatchesEmpty", "(?:(a)|b)\\1", "b", {}, {"b"}},
        MatchCase{"BackReference", "(ab)\\1", "abab", {}, {"abab"}},
        MatchCase{"NamedGroupAndReference", "(?<q>['\"])x\\k<q>", "'x' \"x'", {}, {"'x'"}},
        MatchCase{"Lookarounds", "(?<=a)b(?!c)(?=d)", "abc abd", {}, {"b"}},
        MatchCase{"OctalEscapeWithoutGroup", "\\101", "A", {}, {"A"}},
        MatchCase{"VerticalTabIsNotNewline", "a\\vb", "a\nb a\vb", {}, {"a\vb"}},
        MatchCase{"IdentityEscapes", "\\h\\e", "he", {}, {"he"}},
        MatchCase{"EmptyClassMatchesNothing", "a[]", "a", {}, {}},
        MatchCase{"NegatedEmptyClassMatchesAll", "a[^]", "a\n", {}, {"a\n"}},
        MatchCase{"EmptyMatchesAdvance", "x*", "ab", {}, {"", "", ""}},
        MatchCase{"EmptyThenLongerMatch", "a*", "baa", {}, {"", "aa", ""}},
        MatchCase{"PlaceholderStandsForQuote",
                  "=" + kPlaceholder + "([^" + kPlaceholder + "]*)",
                  "a=\"x\"",
                  kQuotePlaceholder,
                  {"=\"x"},
                  {"x"}},
        MatchCase{"PlaceholderOffIsLiteral",
                  "=" + kPlaceholder,
                  "a=\" b=" + kPlaceholder,
                  {},
                  {"=" + kPlaceholder}},
        MatchCase{"CaselessFullWidthLetters", "\xA3\xC1", "\xA3\xE1", {}, {"\xA3\xE1"}}),
    mvtest::CaseName());

// After a failed Create every reader returns empty or zero, while GetPattern still returns the
// pattern exactly as passed.
TEST(RegexObject, BadPatternFailsEverywhere) {
  // Engine instructions that ECMAScript does not know are bad patterns too.
  for (const char* pattern : {"(a", "a)", "[a", "*a", "a{2,1}", "\\", "(*LIMIT_MATCH=1)a", "(?i)a",
                              "(?R)", "(?C1)a", "(?>a)", "(?|a)", "(?#c)a"}) {
    // A fresh object on each pass keeps results from an earlier pattern out of these checks.
    RegexObject re;
    EXPECT_FALSE(re.Create(pattern, "aaa")) << pattern;
    EXPECT_EQ(re.MatchCount(), 0);
    EXPECT_EQ(re.SubMatchCount(), 0);
    EXPECT_EQ(re.SubMatchText(1, 1), "");
    EXPECT_EQ(re.MatchText(1), "");
    // ReplaceMatches gives "" rather than the subject "aaa" when nothing compiled.
    EXPECT_EQ(re.ReplaceMatches("x"), "");
    EXPECT_EQ(re.GetPattern(), pattern);
  }
}

// message and offset are only compared when compiles is false. Judging by AfterChinese, offset
// counts characters rather than bytes: two double-byte characters and "(" put the end at 3, not 5.
struct CheckCase {
  const char* name;
  std::string pattern;
  bool compiles;
  std::string message;  // the library's message, as GBK
  int offset;
};
MV_PRINT_CASE(CheckCase)

class RegexCheckPattern : public ::testing::TestWithParam<CheckCase> {};

TEST_P(RegexCheckPattern, GivesTheLibrarysMessageAndOffset) {
  const CheckCase& c = GetParam();
  // Sentinel values prove that CheckPattern writes neither output when the pattern compiles.
  mv::Text message = "untouched";
  int offset = -1;
  EXPECT_EQ(RegexObject::CheckPattern(c.pattern, false, &message, &offset), c.compiles);
  EXPECT_EQ(message, c.compiles ? "untouched" : c.message);
  EXPECT_EQ(offset, c.compiles ? -1 : c.offset);
  RegexObject re;
  // Create with its default options must accept exactly the patterns CheckPattern accepts.
  EXPECT_EQ(re.Create(c.pattern, "abc"), c.compiles) << "agrees with Create";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegexCheckPattern,
    ::testing::Values(
        CheckCase{"Sound", "^a(b|c)+$", true, "", 0},
        CheckCase{"SoundWithChinese", kZhong + "(" + kWen + ")?", true, "", 0},
        CheckCase{"OpenGroup", "a(b", false, "missing closing parenthesis", 3},
        CheckCase{"OpenClass", "[a", false, "missing terminating ] for character class", 2},
        CheckCase{"NothingToRepeat", "*a", false, "quantifier does not follow a repeatable item",
                  0},
        CheckCase{"AfterChinese", kZhong + kWen + "(", false, "missing closing parenthesis", 3},
        CheckCase{"EngineVerb", "(*LIMIT_MATCH=1)a", false, "unsupported construct", 0}),
    mvtest::CaseName());

// A failed Create discards the two matches from the successful one before it.
TEST(RegexObject, FailedCreateDropsEarlierMatches) {
  RegexObject re;
  ASSERT_TRUE(re.Create("a", "aa"));
  ASSERT_EQ(re.MatchCount(), 2);
  EXPECT_FALSE(re.Create("(", "aa"));
  EXPECT_EQ(re.MatchCount(), 0);
}

// "(a)(b)?" on "ab a" matches "ab" and then "a". Match 0, a negative number and numbers past the
// last match all read as "". SubMatchCount is the pattern's group count (2), the same for each
// match.
TEST(RegexObject, NumbersAreOneBased) {
  RegexObject re;
  ASSERT_TRUE(re.Create("(a)(b)?", "ab a"));
  EXPECT_EQ(re.MatchCount(), 2);
  EXPECT_EQ(re.SubMatchCount(), 2);
  EXPECT_EQ(re.MatchText(0), "");
  EXPECT_EQ(re.MatchText(1), "ab");
  EXPECT_EQ(re.MatchText(2), "a");
  EXPECT_EQ(re.MatchText(3), "");
  EXPECT_EQ(re.MatchText(-1), "");
  EXPECT_EQ(re.SubMatchText(1, 0), "");
  EXPECT_EQ(re.SubMatchText(1, 1), "a");
  EXPECT_EQ(re.SubMatchText(1, 2), "b");
  EXPECT_EQ(re.SubMatchText(1, 3), "");
  // Match 2 is just "a", so its optional group 2 took no part and reads as "".
  EXPECT_EQ(re.SubMatchText(2, 2), "") << "a group that took no part";
}

// With no pattern created, the position out-parameter is overwritten with -2, replacing the 7.
TEST(RegexObject, EmptyObject) {
  RegexObject re;
  EXPECT_EQ(re.GetPattern(), "");
  EXPECT_EQ(re.MatchCount(), 0);
  EXPECT_EQ(re.SubMatchCount(), 0);
  EXPECT_EQ(re.ReplaceMatches("x"), "");
  int position = 7;
  EXPECT_EQ(re.MatchText(1, position), "");
  EXPECT_EQ(position, -2);
}

// GetPattern reports the pattern after the placeholder has become a double quote. Create's result
// is not checked because only the stored pattern matters here.
TEST(RegexObject, GetPatternAfterPlaceholderExpansion) {
  RegexObject re;
  re.Create("a" + kPlaceholder, "", false, true, true, true);
  EXPECT_EQ(re.GetPattern(), "a\"");
}

// global defaults to true. The test always creates case-insensitive and multi-line.
struct ReplaceCase {
  const char* name;
  std::string pattern;
  std::string subject;
  std::string replacement;
  std::string expected;
  bool global = true;
};
MV_PRINT_CASE(ReplaceCase)

class RegexReplace : public ::testing::TestWithParam<ReplaceCase> {};

// Replacing builds a new string and leaves the stored matches as they were, which the count and
// first-match checks confirm.
TEST_P(RegexReplace, FollowsReplacementSyntax) {
  const ReplaceCase& c = GetParam();
  RegexObject re;
  ASSERT_TRUE(re.Create(c.pattern, c.subject, false, true, c.global));
  const int count = re.MatchCount();
  const mv::Text first = re.MatchText(1);
  EXPECT_EQ(re.ReplaceMatches(c.replacement), c.expected);
  EXPECT_EQ(re.MatchCount(), count) << "replacing changes no match";
  EXPECT_EQ(re.MatchText(1), first);
}

// Worked rows: with one group, "$10" reads as $1 followed by "0", giving "ab0c". "$0" and a "$2"
// with no group 2 stay literal. "x*" on "abc" has four empty matches, before each character and at
// the end, so "-" is inserted four times.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegexReplace,
    ::testing::Values(ReplaceCase{"Groups", "(\\w)(\\d)", "a1 b2", "$2$1", "1a 2b"},
                      ReplaceCase{"WholeMatch", "b", "abc", "[$&]", "a[b]c"},
                      ReplaceCase{"BeforeAndAfter", "b", "abc", "<$`|$'>", "a<a|c>c"},
                      ReplaceCase{"Dollar", "b", "abc", "$$", "a$c"},
                      ReplaceCase{"DollarZeroIsLiteral", "b", "abc", "$0", "a$0c"},
                      ReplaceCase{"MissingGroupIsLiteral", "(b)", "abc", "$2", "a$2c"},
                      ReplaceCase{"TwoDigitsFallBackToOne", "(b)", "abc", "$10", "ab0c"},
                      ReplaceCase{"UnsetGroupIsEmpty", "(x)?b", "abc", "[$1]", "a[]c"},
                      ReplaceCase{"TrailingDollar", "b", "abc", "$", "a$c"},
                      ReplaceCase{"DefaultEmptyReplacement", "b", "abcb", "", "ac"},
                      ReplaceCase{"FirstOnlyWhenNotGlobal", "b", "bbb", "x", "xbb", false},
                      ReplaceCase{"EmptyMatches", "x*", "abc", "-", "-a-b-c-"},
                      ReplaceCase{"ChineseText", "(\xD6\xD0)", "a\xD6\xD0z", "<$1>",
                                  "a<\xD6\xD0>z"}),
    mvtest::CaseName());

// Found by fuzzing: a search for the match text from its UTF-16 index started inside a
// double-byte character and missed the match; positions are exact offsets instead.
TEST(RegexObject, PositionAfterOddRunOfDoubleByteCharacters) {
  // The pattern and the subject are built from runs of one repeated byte. The expected values
  // below are checked against the subject as converted, not reasoned from its bytes.
  const std::string pattern(25, '\x9F');
  const std::string subject = std::string(3, '\0') + std::string(12, '\x9F') +
                              "(ab?1\x14"
                              "ab$" +
                              std::string(48, '\x9F') + "\xB1";
  // The subject after a round trip through UTF-16 and back to GBK. The match text is cut from this
  // form at the reported position.
  const std::string ansi = mv::Utf16ToGbk(mv::GbkToUtf16(subject));
  RegexObject re;
  // Case-sensitive, multi-line, global, with the placeholder expanded.
  ASSERT_TRUE(re.Create(pattern, subject, true, true, true, true));
  ASSERT_EQ(re.MatchCount(), 1);
  int position = 0;
  const std::string text = re.MatchText(1, position);
  EXPECT_EQ(position, 48);
  // The text found at the byte offset must equal the match text, which is what the exact offset
  // guarantees.
  EXPECT_EQ(ansi.substr(position, text.size()), text);
}

// Re-creating the original gives it three new matches, while the copy still reports its single old
// match and group text.
TEST(RegexObject, CopiesShareResults) {
  RegexObject re;
  ASSERT_TRUE(re.Create("(a)", "xa"));
  RegexObject copy = re;
  re.Create("b", "bbb");
  EXPECT_EQ(copy.MatchCount(), 1);
  EXPECT_EQ(copy.SubMatchText(1, 1), "a");
  EXPECT_EQ(re.MatchCount(), 3);
}

// The first Create is made before sampling the count, so the pattern is already cached. Ten
// further Creates by two objects must leave the count unchanged.
TEST(RegexObject, RecreatingAPatternReusesTheCompiledOne) {
  RegexObject re;
  re.Create(mvtest::kListPattern, "<li>a</li>");
  const size_t cached = RegexObject::CachedPatternCount();
  RegexObject other;
  for (int i = 0; i < 5; ++i) {
    other.Create(mvtest::kListPattern, "<li>b</li>");
    re.Create(mvtest::kListPattern, "<li>c</li>");
  }
  EXPECT_EQ(RegexObject::CachedPatternCount(), cached);
  // Reusing a compiled pattern still yields results for the latest subject.
  EXPECT_EQ(re.SubMatchText(1, 1), ">c");
}

// Objects on different threads share the compiled-pattern cache.
TEST(RegexObject, ObjectsOnSeveralThreads) {
  // A list that the list pattern splits into 40 items, per the check inside the threads.
  const std::string list = mvtest::ChatList(40);
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // Each thread owns its object but shares the cache. It alternates the common list pattern with
    // seven patterns unique to the thread ("t<t>x0" to "t<t>x6"), and only the one ending in 3
    // matches the subject "t<t>x3".
    threads.emplace_back([&, t] {
      RegexObject re;
      for (int i = 0; i < 50; ++i) {
        re.Create(mvtest::kListPattern, list);
        // wrong is atomic because all four threads increment it.
        if (re.MatchCount() != 40) ++wrong;
        re.Create("t" + std::to_string(t) + "x" + std::to_string(i % 7),
                  "t" + std::to_string(t) + "x3");
        if (re.MatchCount() != (i % 7 == 3 ? 1 : 0)) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The unpaired 0xD800 between the two a's does not stop either of them from matching.
TEST(RegexObject, Utf16SubjectWithLoneSurrogate) {
  RegexObject re;
  std::u16string subject = u"a";
  subject.push_back(char16_t(0xD800));
  subject += u"a";
  ASSERT_TRUE(re.CreateUtf16("a", subject));
  EXPECT_EQ(re.MatchCount(), 2);
}

// The emoji is two UTF-16 units. Four empty matches, before a, before the emoji, before b and at
// the end, show that no match falls between its halves.
TEST(RegexObject, EmptyMatchesStepOverSurrogatePairs) {
  RegexObject re;
  ASSERT_TRUE(re.CreateUtf16("x*", u"a\U0001F600b"));
  EXPECT_EQ(re.MatchCount(), 4);
}

// Runaway matching ends as "no further match" instead of spinning or overflowing the stack.
TEST(RegexObject, HugeSubjectsStayBounded) {
  const std::string openOnly(3 * 1024 * 1024, 'x');
  std::string unclosed;
  // 200000 opening tags, each followed by a Chinese character, and never a closing tag. Nothing
  // may match.
  for (int i = 0; i < 200000; ++i) unclosed += "<li>" + kZhong;
  std::string oneHugeItem = "<li>" + openOnly + "</li>";

  RegexObject re;
  ASSERT_TRUE(re.Create(mvtest::kListPattern, unclosed));
  EXPECT_EQ(re.MatchCount(), 0);
  ASSERT_TRUE(re.Create(mvtest::kListPattern, oneHugeItem));
  EXPECT_EQ(re.MatchCount(), 1);
  // Group 1 starts right after "<li", so it holds the ">" plus the 3 MiB run of x: 3145728 + 1
  // bytes.
  EXPECT_EQ(re.SubMatchText(1, 1).size(), openOnly.size() + 1);
  ASSERT_TRUE(re.Create(mvtest::kChatPattern,
                        "\xB5\xC8\xBC\xB6\xA3\xBA"
                        "1\"" +
                            oneHugeItem));
  EXPECT_EQ(re.MatchCount(), 0);
  // Nested quantifiers that backtrack without end on a subject they cannot match. The bounded
  // search must report no match.
  ASSERT_TRUE(re.Create("(a*)*b", std::string(100000, 'a')));
  EXPECT_EQ(re.MatchCount(), 0);
  ASSERT_TRUE(re.Create("(x+x+)+y", std::string(5000, 'x')));
  EXPECT_EQ(re.MatchCount(), 0);
}

// ------------------------------------------------------------------------------------------
// The chat monitor's patterns over chat-list markup with Chinese text.

TEST(ChatPatterns, ListPatternCutsItemsAtTheirBytePositions) {
  // Each match position must be the byte offset that std::string::find gives for "<li". Group 1
  // must start 3 bytes later.
  const std::string list = mvtest::ChatList(30);
  RegexObject re;
  ASSERT_TRUE(re.Create(mvtest::kListPattern, list));
  ASSERT_EQ(re.MatchCount(), 30);
  size_t from = 0;
  for (int n = 1; n <= 30; ++n) {
    const size_t expected = list.find("<li", from);
    int position = -1;
    const std::string item = re.MatchText(n, position);
    EXPECT_EQ(position, static_cast<int>(expected)) << "item " << n;
    EXPECT_EQ(list.compare(expected, item.size(), item), 0);
    int groupPosition = -1;
    re.SubMatchText(n, 1, groupPosition);
    EXPECT_EQ(groupPosition, static_cast<int>(expected) + 3);
    if (n > 1) {
      // FirstIndex counts UTF-16 units, and each double-byte character is two bytes but one unit.
      // Once Chinese text precedes an item, that index falls below the byte offset.
      EXPECT_LT(re.FirstIndex(n), position) << "Chinese text before the item";
    }
    // Moving past the item lets the next find land on the following "<li".
    from = expected + item.size();
  }
}

// pattern points at one of the namespace-scope patterns, and groups 1 to 3 of its first match are
// level, nickname and text.
struct EntryCase {
  const char* name;
  std::string item;
  const std::string* pattern;
  std::string level;
  std::string nickname;
  std::string text;
};
MV_PRINT_CASE(EntryCase)

class ChatEntries : public ::testing::TestWithParam<EntryCase> {};

// Two stages: the list pattern cuts out the item, and the item's group 1 is the subject of the
// entry pattern.
TEST_P(ChatEntries, EntryPatternPullsLevelNicknameAndText) {
  const EntryCase& c = GetParam();
  RegexObject list;
  ASSERT_TRUE(list.Create(mvtest::kListPattern, c.item));
  ASSERT_EQ(list.MatchCount(), 1);
  RegexObject entry;
  ASSERT_TRUE(entry.Create(*c.pattern, list.SubMatchText(1, 1)));
  ASSERT_GE(entry.MatchCount(), 1);
  EXPECT_EQ(entry.SubMatchText(1, 1), c.level);
  EXPECT_EQ(entry.SubMatchText(1, 2), c.nickname);
  EXPECT_EQ(entry.SubMatchText(1, 3), c.text);
}

// The last row has no digits after its level title, and its level group is expected to read as
// empty.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, ChatEntries,
    ::testing::Values(
        EntryCase{"EnteringViewer", mvtest::EnterItem(3), &mvtest::kEnterPattern, "13",
                  "\xD0\xA1\xC3\xF7\xCD\xAC\xD1\xA7"
                  "3",
                  ""},
        EntryCase{"Gift", mvtest::GiftItem(7), &mvtest::kGiftPattern, "12",
                  "\xCC\xEC\xB2\xC5\xB5\xC4\xB0\xD7\xD4\xC6"
                  "7",
                  ""},
        EntryCase{"ChatLine", mvtest::ChatItem(5), &mvtest::kChatPattern, "6",
                  "\xB0\xAE\xBF\xB4\xD6\xB1\xB2\xA5\xB5\xC4\xC8\xCB"
                  "5",
                  "vu \xC4\xE3\xBA\xC3\xA3\xAC\xBD\xF1\xCC\xEC\xB5\xC4\xD6\xB1\xB2\xA5\xD5\xE6"
                  "\xBA\xC3\xBF\xB4&nbsp;666"},
        EntryCase{"ChatLineWithoutLevelDigits",
                  "<li><a title=\"\xB5\xC8\xBC\xB6\xA3\xBA\"></a><a data-nn=\"x\">x</a><>"
                  "\xA3\xBA</><div chatid=\"1\">hi</div></li>",
                  &mvtest::kChatPattern, "", "x", "hi"}),
    mvtest::CaseName());

// A second heading of 51 characters sits after the first. The single match's group 1 must still be
// the first heading's text.
TEST(ChatPatterns, NobleBannerNameIsAtMostFiftyCharacters) {
  RegexObject re;
  ASSERT_TRUE(re.Create(mvtest::kNoblePattern, "<div><h2>\xB9\xF3\xD7\xE5</h2><h2>" +
                                                   std::string(51, 'n') + "</h2></div>"));
  ASSERT_EQ(re.MatchCount(), 1);
  EXPECT_EQ(re.SubMatchText(1, 1), "\xB9\xF3\xD7\xE5");
}

TEST(ChatPatterns, UpperCaseSpanLeftInPlaceDefeatsEntryPatterns) {
  std::string item = mvtest::ChatItem(1);
  // Only the empty "<>" tag is replaced by "<SPAN>". The enter pattern then finds nothing, while
  // the chat pattern still matches once.
  item.replace(item.find("<>"), 2, "<SPAN>");
  RegexObject list;
  ASSERT_TRUE(list.Create(mvtest::kListPattern, item));
  RegexObject entry;
  ASSERT_TRUE(entry.Create(mvtest::kEnterPattern, list.SubMatchText(1, 1)));
  EXPECT_EQ(entry.MatchCount(), 0);
  ASSERT_TRUE(entry.Create(mvtest::kChatPattern, list.SubMatchText(1, 1)));
  EXPECT_EQ(entry.MatchCount(), 1) << "the chat pattern does not rely on the span tags";
}

}  // namespace

namespace {

// The benchmark's list: about 400 KB, 200 entries, every one recognised as its kind.
TEST(ChatPatterns, DecoratedListOfTwoHundredEntries) {
  const std::string list = mvtest::ChatList(200, true);
  // The decorated 200-entry list must fall between 380 and 440 KiB.
  EXPECT_GT(list.size(), 380u * 1024);
  EXPECT_LT(list.size(), 440u * 1024);
  mv::RegexObject items;
  ASSERT_TRUE(items.Create(mvtest::kListPattern, list));
  ASSERT_EQ(items.MatchCount(), 200);
  int kinds[3] = {0, 0, 0};
  mv::RegexObject entry;
  // Each item's body is tried against the enter, gift and chat patterns in that order. The first
  // pattern with any match claims the item and the loop breaks, so each item counts for one kind
  // only.
  for (int n = 1; n <= items.MatchCount(); ++n) {
    const std::string item = items.SubMatchText(n, 1);
    const std::string* patterns[] = {&mvtest::kEnterPattern, &mvtest::kGiftPattern,
                                     &mvtest::kChatPattern};
    for (int k = 0; k < 3; ++k) {
      entry.Create(*patterns[k], item);
      if (entry.MatchCount() > 0) {
        ++kinds[k];
        EXPECT_FALSE(entry.SubMatchText(1, 2).empty());
        // A nickname of 1 to 20 bytes shows that group 2 stopped at the nickname's end.
        EXPECT_LE(entry.SubMatchText(1, 2).size(), 20u) << "nickname of entry " << n;
        break;
      }
    }
  }
  // Of the 200 entries, 20 enter, 20 give gifts and 160 are chat lines.
  EXPECT_EQ(kinds[0], 20);
  EXPECT_EQ(kinds[1], 20);
  EXPECT_EQ(kinds[2], 160);
}

}  // namespace
