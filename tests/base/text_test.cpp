/*
 * Tests the byte-string text helpers on GBK and GB18030 text, where a high byte starts a two-byte
 * character whose trail may be an ASCII byte, and some leads start four-byte characters whose
 * second and fourth bytes are digits. Every search, replace, split, trim and fold must work on
 * whole characters: a needle never matches a trail byte, the inside of a four-byte character, or
 * bytes that straddle two characters. FindText, FindTextLast and TextBetween take and return
 * 1-based positions with -1 for not found, while CharLength and IsCharStart use 0-based offsets.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <string>
#include <vector>

#include "support/case_name.h"

namespace mv {
namespace {

// GBK bytes used throughout.
const std::string kNiHao = "\xC4\xE3\xBA\xC3";       // 你好
const std::string kShangA = "\x81\x41";              // 丄: trail byte is 'A'
const std::string kBackslashTrail = "\x81\x5C";      // 乗: trail byte is '\'
const std::string kIdeoSpace = "\xA1\xA1";           // ideographic space
const std::string kQuoteWord = "#\xD2\xFD\xBA\xC5";  // #引号
// Four-byte characters (GB18030 codes of characters outside code page 936).
const std::string kEmoji = "\x94\x39\xFC\x36";  // U+1F600
const std::string kFourA = "\x82\x35\x81\x30";  // U+9E8A
const std::string kFourB = "\x81\x30\x81\x30";  // U+0080
const std::string kFourC = "\x81\x30\x81\x39";  // U+0089
// Their halves side by side: kFourA's second half and kFourC's first half read "81 30 81 30",
// the bytes of kFourB, which no search may find there.
const std::string kHalvesLikeFourB = kFourA + kFourC;

// start is 1-based: values below 1 act as 1, a start past the end finds nothing, and expected is
// the 1-based match position or -1; an empty needle never matches.
struct FindCase {
  const char* name;
  std::string text, needle;
  int start;
  bool ignoreCase;
  int expected;
};
MV_PRINT_CASE(FindCase)

class FindTextTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindTextTest, Finds) {
  const FindCase& c = GetParam();
  EXPECT_EQ(FindText(c.text, c.needle, c.start, c.ignoreCase), c.expected);
}

// The third-to-last byte rows trace like this. kEmoji fills bytes 1 to 4, so an x after it is at
// 5. "\x81\x30" then "0" is not a four-byte character, so the first two bytes form one two-byte
// character and the '0' is at 3. In the halves case the text is kFourA, kFourC, kFourB (12 bytes);
// bytes 3 to 6 read like kFourB but start inside kFourA, so the first real match is at 9.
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
                    FindCase{"needle_longer", "ab", "abc", 1, false, -1},
                    FindCase{"no_match_across_four_byte_halves", kHalvesLikeFourB + kFourB, kFourB,
                             1, false, 9},
                    FindCase{"no_match_at_second_half", "a" + kEmoji, "\xFC\x36", 1, false, -1},
                    FindCase{"no_digit_inside_four_byte", kEmoji, "9", 1, false, -1},
                    FindCase{"after_four_byte", kEmoji + "x", "x", 1, false, 5},
                    FindCase{"four_byte_needle", "a" + kNiHao + kEmoji, kEmoji, 1, false, 6},
                    FindCase{"chinese_after_four_byte", kEmoji + kNiHao, kNiHao, 1, false, 5},
                    FindCase{"lead_and_digit_without_tail",
                             "\x81\x30"
                             "0",
                             "0", 1, false, 3},
                    FindCase{"four_byte_cut_at_end", "\x81\x30\x81", "\x81", 2, false, 3}),
    mvtest::CaseName());

// The third argument limits how far back the search starts: with 4 in "abcabc" only the "bc" at 2
// remains, while -1 or a value past the end searches the whole text.
TEST(FindTextLast, FindsLastOnCharacterBoundaries) {
  EXPECT_EQ(FindTextLast("abcabc", "bc"), 5);
  EXPECT_EQ(FindTextLast("abcabc", "bc", 4), 2);
  EXPECT_EQ(FindTextLast("abcabc", "x"), -1);
  EXPECT_EQ(FindTextLast("abc", ""), -1);
  EXPECT_EQ(FindTextLast("", "a"), -1);
  EXPECT_EQ(FindTextLast("ABab", "a", -1, true), 3);
  EXPECT_EQ(FindTextLast("A" + kShangA, "A"), 1);  // the trailing 'A' byte is part of a character
  EXPECT_EQ(FindTextLast("abc", "a", 99), 1);
  // The last "81 30 81 30" in the bytes straddles two four-byte characters: not a match.
  EXPECT_EQ(FindTextLast(kFourB + kHalvesLikeFourB, kFourB), 1);
  // The second kEmoji starts after the first one's four bytes, at 5.
  EXPECT_EQ(FindTextLast(kEmoji + kEmoji, kEmoji), 5);
  EXPECT_EQ(FindTextLast("x" + kEmoji, "\xFC\x36"), -1);
}

// Every non-overlapping match is replaced, scanning left to right; an empty from leaves the text
// as it is.
struct ReplaceCase {
  const char* name;
  std::string text, from, to;
  bool ignoreCase;
  std::string expected;
};
MV_PRINT_CASE(ReplaceCase)

class ReplaceTextTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTextTest, Replaces) {
  const ReplaceCase& c = GetParam();
  EXPECT_EQ(ReplaceText(c.text, c.from, c.to, c.ignoreCase), c.expected);
}

// "aaaa" with "aa" gives "bb", and "aaa" gives "xa", because the scan resumes after each replaced
// match. In kHalvesLikeFourB the bytes of kFourB appear only across a character boundary, so
// nothing is replaced.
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
                    ReplaceCase{"empty_text", "", "a", "b", false, ""},
                    ReplaceCase{"four_byte_halves_untouched", kHalvesLikeFourB, kFourB, "x", false,
                                kHalvesLikeFourB},
                    ReplaceCase{"four_byte", "a" + kEmoji + "b" + kEmoji, kEmoji, "", false, "ab"},
                    ReplaceCase{"ascii_after_four_byte", kEmoji + "6", "6", "x", false,
                                kEmoji + "x"}),
    mvtest::CaseName());

// left is searched from start, and right only after the end of left; if either is missing, the
// result is empty.
struct BetweenCase {
  const char* name;
  std::string text, left, right;
  int start;
  bool ignoreCase;
  std::string expected;
};
MV_PRINT_CASE(BetweenCase)

class TextBetweenTest : public testing::TestWithParam<BetweenCase> {};

TEST_P(TextBetweenTest, Extracts) {
  const BetweenCase& c = GetParam();
  EXPECT_EQ(TextBetween(c.text, c.left, c.right, c.start, c.ignoreCase), c.expected);
}

// In quote_placeholder, kQuoteWord inside a marker matches a double quote in the text, so the
// markers id=" and " enclose v. In the last row, kFourA's own last byte is the '0' byte but lies
// inside the character, so the right marker is the '0' after it.
INSTANTIATE_TEST_SUITE_P(
    Table, TextBetweenTest,
    testing::Values(
        BetweenCase{"simple", "<a>x</a>", "<a>", "</a>", 1, false, "x"},
        BetweenCase{"empty_between", "<a></a>", "<a>", "</a>", 1, false, ""},
        BetweenCase{"left_missing", "x</a>", "<a>", "</a>", 1, false, ""},
        BetweenCase{"right_missing", "<a>x", "<a>", "</a>", 1, false, ""},
        BetweenCase{"right_searched_after_left", "]a[b]", "[", "]", 1, false, "b"},
        BetweenCase{"start_position", "[a][b]", "[", "]", 2, false, "b"},
        BetweenCase{"quote_placeholder", "id=\"v\" x", "id=" + kQuoteWord, kQuoteWord, 1, false,
                    "v"},
        BetweenCase{"case_insensitive", "<B>x</b>", "<b>", "</B>", 1, true, "x"},
        BetweenCase{"case_sensitive_miss", "<B>x</b>", "<b>", "</b>", 1, false, ""},
        BetweenCase{"chinese_markers", kNiHao + "123" + kNiHao, kNiHao, kNiHao, 1, false, "123"},
        BetweenCase{"adjacent_markers", "ab", "a", "b", 1, false, ""},
        BetweenCase{"four_byte_between", "[" + kEmoji + "]", "[", "]", 1, false, kEmoji},
        BetweenCase{"left_marker_inside_four_byte", kEmoji + "x]", "\xFC\x36", "]", 1, false, ""},
        BetweenCase{"right_marker_inside_four_byte", "[" + kFourA + "0]", "[", "0", 1, false,
                    kFourA}),
    mvtest::CaseName());

// Empty pieces between separators are kept but an empty last piece is dropped, so "a,b," gives two
// pieces. An empty text gives none, an empty separator returns the text whole, and a separator
// byte inside a character does not split.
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
  EXPECT_EQ(SplitText("a" + kEmoji + "b", "\xFC\x36"), V{"a" + kEmoji + "b"});
  EXPECT_EQ(SplitText(kEmoji + "," + kEmoji, ","), (V{kEmoji, kEmoji}));
}

// Length in bytes of the character at the 0-based offset. Any byte from 0x80 up takes the byte
// after it, or is 1 byte long when it is last. Four bytes need, per the cases, a lead other than
// 0x80 or 0xFF, then a digit, then a byte that is not 0x41 or 0xFF, then a digit; a cut or broken
// sequence counts as 2.
struct CharCase {
  const char* name;
  std::string text;
  size_t at;
  size_t length;
};
MV_PRINT_CASE(CharCase)

class CharLengthTest : public testing::TestWithParam<CharCase> {};

TEST_P(CharLengthTest, Measures) {
  EXPECT_EQ(CharLength(GetParam().text, GetParam().at), GetParam().length);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CharLengthTest,
    testing::Values(CharCase{"ascii", "ab", 0, 1}, CharCase{"double_byte", kNiHao, 0, 2},
                    CharCase{"double_byte_ascii_trail", kShangA, 0, 2},
                    CharCase{"lead_at_end", "a\xC4", 1, 1},
                    CharCase{"euro_takes_next", "\x80x", 0, 2}, CharCase{"four_byte", kEmoji, 0, 4},
                    CharCase{"four_byte_first", kFourB, 0, 4},
                    CharCase{"four_byte_before_more", kEmoji + "abc", 0, 4},
                    CharCase{"four_byte_cut", "\x94\x39\xFC", 0, 2},
                    CharCase{"third_byte_not_lead", "\x94\x39\x41\x36", 0, 2},
                    CharCase{"third_byte_ff", "\x94\x39\xFF\x36", 0, 2},
                    CharCase{"fourth_byte_not_digit", "\x94\x39\xFC\x41", 0, 2},
                    CharCase{"lead_ff_not_four_byte", "\xFF\x39\xFC\x36", 0, 2},
                    CharCase{"lead_80_not_four_byte", "\x80\x39\xFC\x36", 0, 2}),
    mvtest::CaseName());

// pos is a 0-based byte offset: true at 0 and at the end of the text, false past the end and on
// any byte inside a character.
struct CharStartCase {
  const char* name;
  std::string text;
  size_t pos;
  bool starts;
};
MV_PRINT_CASE(CharStartCase)

class IsCharStartTest : public testing::TestWithParam<CharStartCase> {};

TEST_P(IsCharStartTest, Decides) {
  EXPECT_EQ(IsCharStart(GetParam().text, GetParam().pos), GetParam().starts);
}

// The answer depends on the characters before pos, not on pos's byte alone: in kHalvesLikeFourB,
// offset 2 falls inside kFourA even though bytes 2 to 5 read like kFourB. In "a" + kNiHao + kEmoji
// + kNiHao, a is at 0, kNiHao spans 1 to 4 and kEmoji 5 to 8, so 9 starts a character and 7 does
// not.
INSTANTIATE_TEST_SUITE_P(
    Table, IsCharStartTest,
    testing::Values(
        CharStartCase{"start", "ab", 0, true}, CharStartCase{"end", "ab", 2, true},
        CharStartCase{"past_end", "ab", 3, false}, CharStartCase{"trail_byte", kNiHao, 1, false},
        CharStartCase{"ascii_trail_byte", kShangA + "A", 1, false},
        CharStartCase{"after_ascii_trail", kShangA + "A", 2, true},
        CharStartCase{"four_byte_second_half", "x" + kEmoji, 3, false},
        CharStartCase{"four_byte_digit", "x" + kEmoji, 2, false},
        CharStartCase{"after_four_byte", "x" + kEmoji + "y", 5, true},
        CharStartCase{"halves_that_read_as_a_character", kHalvesLikeFourB, 2, false},
        CharStartCase{"second_of_two_four_bytes", kHalvesLikeFourB, 4, true},
        CharStartCase{"digit_after_lead_is_not_a_start", "a\x81\x30", 2, false},
        CharStartCase{"after_chinese_and_four_byte", "a" + kNiHao + kEmoji + kNiHao, 9, true},
        CharStartCase{"inside_four_byte_after_chinese", "a" + kNiHao + kEmoji, 7, false}),
    mvtest::CaseName());

// Only ASCII spaces and whole ideographic spaces are trimmed; tabs and line breaks are kept.
TEST(TrimText, RemovesAsciiAndIdeographicSpacesOnly) {
  EXPECT_EQ(TrimText("  a b  "), "a b");
  EXPECT_EQ(TrimText(kIdeoSpace + " a" + kIdeoSpace), "a");
  EXPECT_EQ(TrimText("\ta\r\n"), "\ta\r\n");
  EXPECT_EQ(TrimText("   "), "");
  EXPECT_EQ(TrimText(""), "");
  // A1 A1 that is not a whole character (trail of one, lead of the next) stays.
  EXPECT_EQ(TrimText("\xB0\xA1\xA1"), "\xB0\xA1\xA1");
  // The one-sided forms trim only their own end.
  EXPECT_EQ(TrimTextLeft("  a  "), "a  ");
  EXPECT_EQ(TrimTextRight("  a  "), "  a");
  EXPECT_EQ(TrimText(kIdeoSpace + kEmoji + kIdeoSpace), kEmoji);
}

struct NumberCase {
  const char* name;
  std::string text;
  double expected;  // compared exactly: the double nearest the decimal text
};
MV_PRINT_CASE(NumberCase)

class TextToNumberTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(TextToNumberTest, ReadsTheLeadingDecimalNumberAsTheNearestDouble) {
  const double got = TextToNumber(GetParam().text);
  // The value is printed with 17 digits on failure so the nearest doubles can be told apart.
  EXPECT_EQ(got, GetParam().expected) << std::setprecision(17) << got;
  // Signs are compared separately because -0.0 == 0.0 would let negative_zero pass with the wrong
  // sign.
  EXPECT_EQ(std::signbit(got), std::signbit(GetParam().expected));
}

// After ASCII blanks (space, tab, CR, LF), TextToNumber reads one optional sign, digits and at
// most one point, and stops at the first other byte. An exponent is not read, so "1e3" gives 1.
// With no digits, or a blank or second sign after the sign, the result is 0.
const NumberCase kNumberCases[] = {
    {"integer", "42", 42},
    {"blanks_then_rest", "  42abc", 42},
    {"tab_and_line_breaks", " \t\r\n9", 9},
    {"minus", "-7", -7},
    {"plus", "+3", 3},
    {"fraction", "12.5x", 12.5},
    {"three_tenths", "0.3", 0.3},
    {"two_point_three_five", "2.35", 2.35},
    {"one_tenth_negative", "-0.1", -0.1},
    {"long_fraction", "0.1000000000000000055511151231257827", 0.1},
    {"many_digits", "123456789012345678901234567890", 123456789012345678901234567890.0},
    {"fraction_without_whole", ".5", 0.5},
    {"point_without_fraction", "7.", 7},
    {"leading_zeros", "0012", 12},
    {"exponent_not_read", "1e3", 1},
    {"second_point_ends", "1.2.3", 1.2},
    {"negative_zero", "-0", -0.0},
    {"sign_then_blank", "- 5", 0},
    {"two_signs", "+-5", 0},
    {"letters", "abc", 0},
    {"empty", "", 0},
    {"sign_only", "-", 0},
    {"point_only", ".", 0},
    {"blanks_only", "   ", 0},
    {"full_width_digits_need_folding", "\xA3\xB1\xA3\xB2", 0},
    {"inside_a_title", "0.3\xA1\xBF", 0.3},
};
INSTANTIATE_TEST_SUITE_P(Table, TextToNumberTest, ::testing::ValuesIn(kNumberCases),
                         mvtest::CaseName());

// Full-width forms and the ideographic space become ASCII, and other characters stay; a lone lead
// byte at the end is kept. Folding first lets TextToNumber read full-width digits as 12.
TEST(FullWidthToAscii, FoldsFullWidthForms) {
  EXPECT_EQ(FullWidthToAscii("\xA3\xB1\xA3\xB2"), "12");  // １２
  EXPECT_EQ(FullWidthToAscii("\xB5\xC8\xBC\xB6\xA3\xBA"
                             "5"),  // 等级：5
            "\xB5\xC8\xBC\xB6:5");
  EXPECT_EQ(FullWidthToAscii(kIdeoSpace + "a"), " a");
  EXPECT_EQ(FullWidthToAscii(kNiHao), kNiHao);
  EXPECT_EQ(FullWidthToAscii("ab\xA3"), "ab\xA3");  // half a character at the end stays
  EXPECT_EQ(TextToNumber(FullWidthToAscii("\xA3\xB1\xA3\xB2")), 12);
  EXPECT_EQ(FullWidthToAscii(kEmoji + "\xA3\xB1"), kEmoji + "1");
}

// Only ASCII letters are lowered; an 'A' byte that is the trail of kShangA is part of that
// character and stays.
TEST(AsciiLower, LowersOnlyAsciiLetters) {
  EXPECT_EQ(AsciiLower("AbC"), "abc");
  EXPECT_EQ(AsciiLower(kShangA + "A"), kShangA + "a");
  EXPECT_EQ(AsciiLower(kEmoji + "A"), kEmoji + "a");
}

}  // namespace
}  // namespace mv
