#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mv {
namespace {

// GBK bytes used throughout.
const std::string kNiHao = "\xC4\xE3\xBA\xC3";       // 你好
const std::string kShangA = "\x81\x41";              // 丄: trail byte is 'A'
const std::string kBackslashTrail = "\x81\x5C";      // 乗: trail byte is '\'
const std::string kIdeoSpace = "\xA1\xA1";           // ideographic space
const std::string kQuoteWord = "#\xD2\xFD\xBA\xC5";  // #引号

struct FindCase {
  const char* name;
  std::string text, needle;
  int start;
  bool ignoreCase;
  int expected;
};

class FindTextTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindTextTest, Finds) {
  const FindCase& c = GetParam();
  EXPECT_EQ(FindText(c.text, c.needle, c.start, c.ignoreCase), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindTextTest,
    testing::Values(FindCase{"first", "abcabc", "bc", 1, false, 2},
                    FindCase{"from_start", "abcabc", "bc", 3, false, 5},
                    FindCase{"start_below_one", "abcabc", "a", -7, false, 1},
                    FindCase{"start_zero", "abcabc", "a", 0, false, 1},
                    FindCase{"absent", "abcabc", "x", 1, false, -1},
                    FindCase{"empty_needle", "abc", "", 1, false, -1},
                    FindCase{"empty_text", "", "a", 1, false, -1},
                    FindCase{"start_past_end", "abc", "a", 1000, false, -1},
                    FindCase{"start_at_last", "abc", "c", 3, false, 3},
                    FindCase{"case_sensitive", "ABC", "b", 1, false, -1},
                    FindCase{"case_insensitive", "ABC", "b", 1, true, 2},
                    FindCase{"no_match_inside_char", kShangA, "A", 1, false, -1},
                    FindCase{"no_match_inside_char_ci", kShangA, "a", 1, true, -1},
                    FindCase{"after_double_byte", kShangA + "A", "A", 1, false, 3},
                    FindCase{"backslash_trail", kBackslashTrail + "\\u", "\\u", 1, false, 3},
                    FindCase{"chinese", "x" + kNiHao + kNiHao, "\xBA\xC3", 1, false, 4},
                    FindCase{"half_char_at_end", "ab\xC4", "\xC4", 1, false, 3},
                    FindCase{"needle_longer", "ab", "abc", 1, false, -1}),
    [](const testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

TEST(FindTextLast, FindsLastOnCharacterBoundaries) {
  EXPECT_EQ(FindTextLast("abcabc", "bc"), 5);
  EXPECT_EQ(FindTextLast("abcabc", "bc", 4), 2);
  EXPECT_EQ(FindTextLast("abcabc", "x"), -1);
  EXPECT_EQ(FindTextLast("abc", ""), -1);
  EXPECT_EQ(FindTextLast("", "a"), -1);
  EXPECT_EQ(FindTextLast("ABab", "a", -1, true), 3);
  EXPECT_EQ(FindTextLast("A" + kShangA, "A"), 1);  // the trailing 'A' byte is part of a character
  EXPECT_EQ(FindTextLast("abc", "a", 99), 1);
}

struct ReplaceCase {
  const char* name;
  std::string text, from, to;
  bool ignoreCase;
  std::string expected;
};

class ReplaceTextTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTextTest, Replaces) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceText(c.text, c.from, c.to, c.ignoreCase), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceTextTest,
    testing::Values(ReplaceCase{"all", "a-a-a", "a", "bb", false, "bb-bb-bb"},
                    ReplaceCase{"non_overlapping", "aaaa", "aa", "b", false, "bb"},
                    ReplaceCase{"left_to_right", "aaa", "aa", "x", false, "xa"},
                    ReplaceCase{"empty_from", "abc", "", "x", false, "abc"},
                    ReplaceCase{"to_empty", "a\r\nb\r\n", "\r\n", "", false, "ab"},
                    ReplaceCase{"absent", "abc", "z", "y", false, "abc"},
                    ReplaceCase{"case_insensitive", "aAbB", "a", "-", true, "--bB"},
                    ReplaceCase{"skips_trail_byte", kShangA + "A", "A", "B", false, kShangA + "B"},
                    ReplaceCase{"chinese", kNiHao + "," + kNiHao, kNiHao, "x", false, "x,x"},
                    ReplaceCase{"empty_text", "", "a", "b", false, ""}),
    [](const testing::TestParamInfo<ReplaceCase>& info) { return std::string(info.param.name); });

struct BetweenCase {
  const char* name;
  std::string text, left, right;
  int start;
  bool ignoreCase;
  std::string expected;
};

class TextBetweenTest : public testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetweenTest, Extracts) {
  const BetweenCase& c = GetParam();
  EXPECT_EQ(TextBetween(c.text, c.left, c.right, c.start, c.ignoreCase), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TextBetweenTest,
    testing::Values(BetweenCase{"simple", "<a>x</a>", "<a>", "</a>", 1, false, "x"},
                    BetweenCase{"empty_between", "<a></a>", "<a>", "</a>", 1, false, ""},
                    BetweenCase{"left_missing", "x</a>", "<a>", "</a>", 1, false, ""},
                    BetweenCase{"right_missing", "<a>x", "<a>", "</a>", 1, false, ""},
                    BetweenCase{"right_searched_after_left", "]a[b]", "[", "]", 1, false, "b"},
                    BetweenCase{"start_position", "[a][b]", "[", "]", 2, false, "b"},
                    BetweenCase{"quote_placeholder", "id=\"v\" x", "id=" + kQuoteWord, kQuoteWord,
                                1, false, "v"},
                    BetweenCase{"case_insensitive", "<B>x</b>", "<b>", "</B>", 1, true, "x"},
                    BetweenCase{"case_sensitive_miss", "<B>x</b>", "<b>", "</b>", 1, false, ""},
                    BetweenCase{"chinese_markers", kNiHao + "123" + kNiHao, kNiHao, kNiHao, 1,
                                false, "123"},
                    BetweenCase{"adjacent_markers", "ab", "a", "b", 1, false, ""}),
    [](const testing::TestParamInfo<BetweenCase>& info) { return std::string(info.param.name); });

TEST(SplitText, KeepsInnerEmptyPiecesAndDropsEmptyRest) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitText("a,b,c", ","), (V{"a", "b", "c"}));
  EXPECT_EQ(SplitText("a,,b", ","), (V{"a", "", "b"}));
  EXPECT_EQ(SplitText("a,b,", ","), (V{"a", "b"}));
  EXPECT_EQ(SplitText(",a", ","), (V{"", "a"}));
  EXPECT_EQ(SplitText("a\r\n\r\nb\r\n", "\r\n"), (V{"a", "", "b"}));
  EXPECT_EQ(SplitText("", ","), V{});
  EXPECT_EQ(SplitText("abc", ""), V{"abc"});
  EXPECT_EQ(SplitText(kShangA + "A", "A"), V{kShangA});
}

TEST(TrimText, RemovesAsciiAndIdeographicSpacesOnly) {
  EXPECT_EQ(TrimText("  a b  "), "a b");
  EXPECT_EQ(TrimText(kIdeoSpace + " a" + kIdeoSpace), "a");
  EXPECT_EQ(TrimText("\ta\r\n"), "\ta\r\n");
  EXPECT_EQ(TrimText("   "), "");
  EXPECT_EQ(TrimText(""), "");
  // A1 A1 that is not a whole character (trail of one, lead of the next) stays.
  EXPECT_EQ(TrimText("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
  EXPECT_EQ(TrimTextLeft("  a  "), "a  ");
  EXPECT_EQ(TrimTextRight("  a  "), "  a");
}

TEST(TextToNumber, ReadsLeadingDecimalNumber) {
  const std::pair<const char*, double> cases[] = {
      {"42", 42}, {"  42abc", 42}, {"-7", -7}, {"+3", 3},   {"12.5x", 12.5},
      {"abc", 0}, {"", 0},         {"-", 0},   {" \t9", 9}, {"0012", 12},
  };
  for (const auto& [text, expected] : cases) EXPECT_DOUBLE_EQ(TextToNumber(text), expected) << text;
}

TEST(FullWidthToAscii, FoldsFullWidthForms) {
  EXPECT_EQ(FullWidthToAscii("\xA3\xB1\xA3\xB2"), "12");  // １２
  EXPECT_EQ(FullWidthToAscii("\xB5\xC8\xBC\xB6\xA3\xBA"
                             "5"),  // 等级：5
            "\xB5\xC8\xBC\xB6:5");
  EXPECT_EQ(FullWidthToAscii(kIdeoSpace + "a"), " a");
  EXPECT_EQ(FullWidthToAscii(kNiHao), kNiHao);
  EXPECT_EQ(FullWidthToAscii("ab\xA3"), "ab\xA3");  // half a character at the end stays
  EXPECT_EQ(TextToNumber(FullWidthToAscii("\xA3\xB1\xA3\xB2")), 12);
}

TEST(AsciiLower, LowersOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("AbC"), "abc");
  EXPECT_EQ(AsciiLower(kShangA + "A"), kShangA + "a");
}

}  // namespace
}  // namespace mv
