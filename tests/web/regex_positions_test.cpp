// Positions of the regular-expression object: byte offsets into the GBK subject past every
// double-byte character before, and over texts with characters outside code page 936 (four-byte
// characters in the GBK subject, surrogate pairs in its UTF-16 form).
#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"
#include "web/regex_object.h"

namespace mv {
namespace {

const std::string kZhong = "\xD6\xD0";                 // 中
const std::string kWen = "\xCE\xC4";                   // 文
const std::string kEmoji = "\x94\x39\xFC\x36";         // U+1F600: two UTF-16 units, four bytes
const std::string kThai = "\x81\x32\xCE\x39";          // U+0E01: one UTF-16 unit, four bytes
const std::string kPlaceholder = "#\xD2\xFD\xBA\xC5";  // #引号

struct PositionCase {
  const char* name;
  std::string pattern;
  std::string subject;
  int match;
  int group;
  int firstIndex;  // UTF-16 index of the match
  int position;    // 0-based byte offset in the subject (-2: none)
  std::string text;
};
MV_PRINT_CASE(PositionCase)

void ExpectPosition(const PositionCase& c) {
  RegexObject re;
  ASSERT_TRUE(re.Create(c.pattern, c.subject));
  EXPECT_EQ(re.FirstIndex(c.match), c.firstIndex);
  int position = 12345;
  const Text text =
      c.group == 0 ? re.MatchText(c.match, position) : re.SubMatchText(c.match, c.group, position);
  EXPECT_EQ(text, c.text);
  EXPECT_EQ(position, c.position);
}

class RegexPositions : public testing::TestWithParam<PositionCase> {};

TEST_P(RegexPositions, StoresByteOffsets) { ExpectPosition(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RegexPositions,
    testing::Values(PositionCase{"AsciiOnly", "b", "aab", 1, 0, 2, 2, "b"},
                    PositionCase{"AfterChinese", "x", kZhong + kZhong + "x", 1, 0, 2, 4, "x"},
                    PositionCase{"RepeatedTextAfterChinese", "xa",
                                 kZhong + kZhong + kZhong + "xaxa", 2, 0, 5, 8, "xa"},
                    PositionCase{"RepeatedAscii", "a", "aa", 2, 0, 1, 1, "a"},
                    PositionCase{"GroupInsideMatch", "a(a)", kWen + "aa", 1, 1, 1, 3, "a"},
                    PositionCase{"EmptyMatchAtItsPlace", "$", kZhong + "ab", 1, 0, 3, 4, ""},
                    PositionCase{"UnsetGroup", "(x)?a", kZhong + "a", 1, 1, 1, -2, ""},
                    PositionCase{"NoSuchMatch", "a", "a", 2, 0, -1, -2, ""},
                    PositionCase{"NoSuchGroup", "a", "a", 1, 1, 0, -2, ""}),
    mvtest::CaseName());

// Four-byte characters and bytes that are not characters.
class RegexFourBytePositions : public RegexPositions {};

TEST_P(RegexFourBytePositions, CountUnitsAndBytes) { ExpectPosition(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Table, RegexFourBytePositions,
    testing::Values(
        PositionCase{"after_emoji", "b", "a" + kEmoji + "b", 1, 0, 3, 5, "b"},
        PositionCase{"emoji_itself", kEmoji, kZhong + kEmoji, 1, 0, 1, 2, kEmoji},
        PositionCase{"dot_takes_the_whole_emoji", "^.$", kEmoji, 1, 0, 0, 0, kEmoji},
        PositionCase{"class_of_emoji", "[" + kEmoji + "]+", "x" + kEmoji + kEmoji + "y", 1, 0, 1, 1,
                     kEmoji + kEmoji},
        PositionCase{"second_emoji_match", kEmoji, kEmoji + "a" + kEmoji, 2, 0, 3, 5, kEmoji},
        PositionCase{"after_thai", "x", kThai + "x", 1, 0, 1, 4, "x"},
        PositionCase{"group_after_emoji", "(b)(c)", kEmoji + "bc", 1, 2, 2, 5, "c"},
        PositionCase{"group_holding_emoji", "<(.*)>", "a<" + kEmoji + kZhong + ">", 1, 1, 1, 2,
                     kEmoji + kZhong},
        PositionCase{"digit_class_skips_four_byte_digits", "\\d", kEmoji + kThai + "7", 1, 0, 3, 8,
                     "7"},
        PositionCase{"case_insensitive_after_emoji", "B", kEmoji + "xb", 1, 0, 3, 5, "b"},
        // Offsets count the subject's own bytes, also where they are not characters.
        PositionCase{"after_invalid_byte", "b",
                     "\xFF"
                     "b",
                     1, 0, 1, 1, "b"},
        PositionCase{"after_unassigned_four_byte", "b",
                     "\x84\x31\xA5\x30"
                     "b",
                     1, 0, 1, 4, "b"},
        PositionCase{"after_cut_four_byte", "b",
                     "\x81\x30"
                     "b",
                     1, 0, 2, 2, "b"}),
    mvtest::CaseName());

TEST(RegexFourByte, NoMatchInsideAFourByteCharacter) {
  RegexObject re;
  ASSERT_TRUE(re.Create("9|6", kEmoji));  // the digits of 94 39 FC 36 are not characters
  EXPECT_EQ(re.MatchCount(), 0);
  ASSERT_TRUE(re.Create("\xFC\x36", "a" + kEmoji));  // nor is its second half
  EXPECT_EQ(re.MatchCount(), 0);
}

TEST(RegexFourByte, ReplacementKeepsCharactersOutsideGbk) {
  RegexObject re;
  ASSERT_TRUE(re.Create("a", kEmoji + "a" + kThai));
  EXPECT_EQ(re.ReplaceMatches("<$&>"), kEmoji + "<a>" + kThai);
  ASSERT_TRUE(re.Create("(x)", "x"));
  EXPECT_EQ(re.ReplaceMatches(kEmoji + "$1"), kEmoji + "x");
}

TEST(RegexFourByte, QuotePlaceholderAfterAFourByteCharacter) {
  RegexObject re;
  ASSERT_TRUE(re.Create(kEmoji + kPlaceholder, "a" + kEmoji + "\"", false, true, true, true));
  int position = 0;
  EXPECT_EQ(re.MatchText(1, position), kEmoji + "\"");
  EXPECT_EQ(position, 1);
}

TEST(RegexFourByte, PatternWithEmojiRoundTrips) {
  RegexObject re;
  ASSERT_TRUE(re.Create(kEmoji + "+", "x"));
  EXPECT_EQ(re.GetPattern(), kEmoji + "+");
}

TEST(RegexFourByte, Utf16SubjectPositionsCountFourBytesForAPair) {
  RegexObject re;
  ASSERT_TRUE(re.CreateUtf16("b", u"a\U0001F600\u0E01b"));
  EXPECT_EQ(re.FirstIndex(1), 4);
  int position = 0;
  EXPECT_EQ(re.MatchText(1, position), "b");
  EXPECT_EQ(position, 9);  // a, four bytes, four bytes
}

TEST(RegexFourByte, Utf16SubjectLoneSurrogateCountsOneByte) {
  // A lone surrogate becomes "?" in the subject's GBK form.
  RegexObject re;
  ASSERT_TRUE(re.CreateUtf16("b", std::u16string{0xD83D, u'b'}));
  EXPECT_EQ(re.FirstIndex(1), 1);
  int position = 0;
  EXPECT_EQ(re.MatchText(1, position), "b");
  EXPECT_EQ(position, 1);
}

}  // namespace
}  // namespace mv
