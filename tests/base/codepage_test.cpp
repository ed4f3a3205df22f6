/*
 * Tests the GBK/GB18030 and UTF-8/UTF-16 conversions declared in base/codepage.h. Table-driven
 * suites round-trip strings among the three encodings and pin the output for ill-formed GBK, UTF-8
 * and UTF-16 input. Standalone tests cover conversion by code page number, UTF-16LE byte packing
 * and per-unit byte offsets. Exhaustive sweeps cover the two-byte area, the four-byte codes of the
 * BMP and all of Unicode, followed by buffer growth and first use from several threads at once.
 * Each case struct carries a name field, and every suite is instantiated with mvtest::CaseName().
 */
#include "base/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "support/case_name.h"

namespace mv {
namespace {

const std::string kNiHaoGbk = "\xC4\xE3\xBA\xC3";
const std::string kNiHaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
const std::string kEmojiUtf8 = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kEmojiGbk = "\x94\x39\xFC\x36";   // its GB18030 code

// One string in all three encodings; each must convert to both others, so a single row checks six
// functions plus the length count.
struct RoundCase {
  const char* name;
  std::string gbk;
  std::u16string utf16;
  std::string utf8;
};
MV_PRINT_CASE(RoundCase)

class CodePageRoundTrip : public testing::TestWithParam<RoundCase> {};

TEST_P(CodePageRoundTrip, ConvertsEveryWay) {
  const RoundCase& c = GetParam();
  EXPECT_EQ(GbkToUtf16(c.gbk), c.utf16);
  EXPECT_EQ(Utf16ToGbk(c.utf16), c.gbk);
  EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
  // The count is in UTF-16 units, not characters: the emoji row's four GBK bytes count as 2.
  EXPECT_EQ(GbkUtf16Length(c.gbk), c.utf16.size());
}

// The zero_byte row needs the embedded NUL to survive every direction, so a conversion that
// stopped at the first zero would return "a" and fail.
INSTANTIATE_TEST_SUITE_P(
    Table, CodePageRoundTrip,
    testing::Values(
        RoundCase{"empty", "", u"", ""}, RoundCase{"ascii", "abc\r\n", u"abc\r\n", "abc\r\n"},
        RoundCase{"chinese", kNiHaoGbk, u"\u4F60\u597D", kNiHaoUtf8},
        RoundCase{"euro", "\x80", u"\u20AC", "\xE2\x82\xAC"},
        RoundCase{"fullwidth_colon", "\xA3\xBA", u"\uFF1A", "\xEF\xBC\x9A"},
        RoundCase{"ideographic_space", "\xA1\xA1", u"\u3000", "\xE3\x80\x80"},
        RoundCase{"trail_byte_A", "\x81\x41", u"\u4E04", "\xE4\xB8\x84"},
        RoundCase{"zero_byte", std::string("a\0b", 3), std::u16string(u"a\0b", 3),
                  std::string("a\0b", 3)},
        // Characters code page 936 cannot hold take their GB18030 codes.
        RoundCase{"emoji", kEmojiGbk, u"\U0001F600", kEmojiUtf8},
        RoundCase{
            "welcome_with_emoji",
            "\xBB\xB6\xD3\xAD \xA1\xF9\xD3\xE3\xCD\xE8\xB4\xF3\xCD\xF5" + kEmojiGbk + "\xA1\xF9",
            u"\u6B22\u8FCE \u203B\u9C7C\u4E38\u5927\u738B\U0001F600\u203B",
            "\xE6\xAC\xA2\xE8\xBF\x8E \xE2\x80\xBB\xE9\xB1\xBC\xE4\xB8\xB8\xE5\xA4\xA7"
            "\xE7\x8E\x8B" +
                kEmojiUtf8 + "\xE2\x80\xBB"},
        RoundCase{"thai", "\x81\x32\xCE\x39", u"\u0E01", "\xE0\xB8\x81"},
        RoundCase{"hangul", "\x82\x37\xCF\x35", u"\uAC00", "\xEA\xB0\x80"},
        RoundCase{"no_break_space", "\x81\x30\x84\x32", u"\u00A0", "\xC2\xA0"},
        RoundCase{"zero_width_joiner", "\x81\x36\xA4\x39", u"\u200D", "\xE2\x80\x8D"},
        RoundCase{"first_four_byte", "\x81\x30\x81\x30", u"\u0080", "\xC2\x80"},
        RoundCase{"last_of_bmp", "\x84\x31\xA4\x39", u"\uFFFF", "\xEF\xBF\xBF"},
        RoundCase{"replacement_character", "\x84\x31\xA4\x37", u"\uFFFD", "\xEF\xBF\xBD"},
        RoundCase{"first_beyond_bmp", "\x90\x30\x81\x30", u"\U00010000", "\xF0\x90\x80\x80"},
        RoundCase{"last_of_unicode", "\xE3\x32\x9A\x35", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        RoundCase{"cjk_extension_b", "\x95\x32\x90\x31", u"\U00020087", "\xF0\xA0\x82\x87"},
        // GB18030's two-byte codes on pairs code page 936 leaves unused.
        RoundCase{"user_defined_area", "\xAA\xA1", u"\uE000", "\xEE\x80\x80"},
        RoundCase{"m_acute", "\xA8\xBC", u"\u1E3F", "\xE1\xB8\xBF"},
        RoundCase{"moved_private_use_to_four_bytes", "\x81\x35\xF4\x37", u"\uE7C7", "\xEE\x9F\x87"},
        RoundCase{"radical_row_fe", "\xFE\x59", u"\u9FB4", "\xE9\xBE\xB4"},
        RoundCase{"private_use_of_row_fe", "\x82\x35\x90\x37", u"\uE81E", "\xEE\xA0\x9E"},
        RoundCase{"private_use_kept_on_fe51", "\xFE\x51", u"\uE816", "\xEE\xA0\x96"},
        RoundCase{"mixed", "a\x80" + kEmojiGbk + kNiHaoGbk + "\x81\x32\xCE\x39z",
                  u"a\u20AC\U0001F600\u4F60\u597D\u0E01z",
                  "a\xE2\x82\xAC" + kEmojiUtf8 + kNiHaoUtf8 + "\xE0\xB8\x81z"}),
    mvtest::CaseName());

// Checked in one direction only, because the U+FFFD in the output cannot encode back to the
// ill-formed bytes.
struct InvalidGbkCase {
  const char* name;
  std::string in;
  std::u16string out;
};
MV_PRINT_CASE(InvalidGbkCase)

class InvalidGbk : public testing::TestWithParam<InvalidGbkCase> {};

TEST_P(InvalidGbk, HasADefinedRendering) {
  const InvalidGbkCase& c = GetParam();
  EXPECT_EQ(GbkToUtf16(c.in), c.out);
  EXPECT_EQ(GbkUtf16Length(c.in), c.out.size());
  // The direct GBK-to-UTF-8 path must apply the same replacement rules as going through UTF-16.
  EXPECT_EQ(GbkToUtf8(c.in), Utf16ToUtf8(c.out));
}

// Traced for byte_ff_before_digits: FF starts no code, so it gives U+FFFD; 30 is '0'; 81 30 could
// begin a four-byte code, but only two bytes remain, so 81 gives U+FFFD and the last 30 gives '0'.
INSTANTIATE_TEST_SUITE_P(
    Table, InvalidGbk,
    testing::Values(
        InvalidGbkCase{"lead_at_end", "\xC4", u"\uFFFD"},
        InvalidGbkCase{"lead_at_end_after_ascii", "a\xC4", u"a\uFFFD"},
        // A byte that is no trail is read again on its own.
        InvalidGbkCase{"invalid_trail",
                       "\xC4\x20"
                       "b",
                       u"\uFFFD b"},
        InvalidGbkCase{"byte_ff",
                       "\xFF"
                       "a",
                       u"\uFFFDa"},
        InvalidGbkCase{"trail_7f", "\x81\x7F", u"\uFFFD\x7F"},
        // A four-byte sequence cut short: the lead gives U+FFFD, the rest is read afresh.
        InvalidGbkCase{"four_byte_cut_after_two", "\x81\x30", u"\uFFFD0"},
        InvalidGbkCase{"four_byte_cut_after_three", "\x81\x30\x81", u"\uFFFD0\uFFFD"},
        InvalidGbkCase{"four_byte_with_letter_last", "\x81\x30\x81\x41", u"\uFFFD0\u4E04"},
        InvalidGbkCase{"four_byte_with_ascii_third", "\x81\x30\x20\x30", u"\uFFFD0 0"},
        InvalidGbkCase{"byte_ff_before_digits", "\xFF\x30\x81\x30", u"\uFFFD0\uFFFD0"},
        InvalidGbkCase{"euro_before_digits", "\x80\x30\x81\x30", u"\u20AC0\uFFFD0"},
        // A whole four-byte sequence that stands for no character is one U+FFFD.
        InvalidGbkCase{"four_byte_after_bmp",
                       "\x84\x31\xA5\x30"
                       "a",
                       u"\uFFFDa"},
        InvalidGbkCase{"four_byte_before_supplementary", "\x8F\x39\xFE\x39", u"\uFFFD"},
        InvalidGbkCase{"four_byte_beyond_unicode", "\xE3\x32\x9A\x36", u"\uFFFD"},
        InvalidGbkCase{"four_byte_highest", "\xFE\x39\xFE\x39", u"\uFFFD"}),
    mvtest::CaseName());

// A truncated sequence gives a single '?', while an overlong form, an encoded surrogate or a value
// above Unicode gives one '?' per byte: 2, 3 and 4 in this table.
struct ToGbkCase {
  const char* name;
  std::string utf8;
  std::string gbk;
};
MV_PRINT_CASE(ToGbkCase)

class InvalidUtf8ToGbk : public testing::TestWithParam<ToGbkCase> {};

TEST_P(InvalidUtf8ToGbk, GivesAQuestionMarkPerIllFormedPart) {
  EXPECT_EQ(Utf8ToGbk(GetParam().utf8), GetParam().gbk);
}

// emoji_between_bad_bytes shows that a valid sequence between bad bytes is still converted whole.
INSTANTIATE_TEST_SUITE_P(Table, InvalidUtf8ToGbk,
                         testing::Values(ToGbkCase{"truncated", "\xE4\xBD", "?"},
                                         ToGbkCase{"truncated_before_ascii",
                                                   "\xE4\xBD"
                                                   "a",
                                                   "?a"},
                                         ToGbkCase{"overlong", "\xC0\x80", "??"},
                                         ToGbkCase{"encoded_surrogate", "\xED\xA0\x80", "???"},
                                         ToGbkCase{"above_unicode", "\xF4\x90\x80\x80", "????"},
                                         ToGbkCase{"lone_continuation",
                                                   "\x80"
                                                   "a",
                                                   "?a"},
                                         ToGbkCase{"byte_ff", "\xFF", "?"},
                                         ToGbkCase{"truncated_emoji", "\xF0\x9F\x98", "?"},
                                         ToGbkCase{"emoji_between_bad_bytes",
                                                   "\xFF" + kEmojiUtf8 + "\xFF",
                                                   "?" + kEmojiGbk + "?"}),
                         mvtest::CaseName());

// UTF-16 input with surrogates that have no partner, each of which becomes '?' in GBK.
struct Utf16ToGbkCase {
  const char* name;
  std::u16string in;
  std::string out;
};
MV_PRINT_CASE(Utf16ToGbkCase)

class LoneSurrogates : public testing::TestWithParam<Utf16ToGbkCase> {};

TEST_P(LoneSurrogates, BecomeQuestionMarks) {
  EXPECT_EQ(Utf16ToGbk(GetParam().in), GetParam().out);
}

// In high_before_pair, the first high surrogate is followed by another high, not a low, so it
// gives '?'; the following pair still joins into the emoji's four bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, LoneSurrogates,
    testing::Values(Utf16ToGbkCase{"high_alone", std::u16string(1, char16_t(0xD83D)), "?"},
                    Utf16ToGbkCase{"low_alone", std::u16string(1, char16_t(0xDE00)), "?"},
                    Utf16ToGbkCase{"high_before_ascii", std::u16string{0xD83D, u'a'}, "?a"},
                    Utf16ToGbkCase{"pair_reversed", std::u16string{0xDE00, 0xD83D}, "??"},
                    Utf16ToGbkCase{"high_before_pair", std::u16string{0xD83D, 0xD83D, 0xDE00},
                                   "?" + kEmojiGbk}),
    mvtest::CaseName());

// The same ill-formed UTF-8 as InvalidUtf8ToGbk, with the same counts, but U+FFFD takes the place
// of '?'.
TEST(CodePage, InvalidUtf8ToUtf16HasADefinedRendering) {
  const struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xE4\xBD", u"\uFFFD"},  // truncated
      {"\xE4\xBD"
       "a",
       u"\uFFFDa"},
      {"\xC0\x80", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80"
       "a",
       u"\uFFFDa"},
      {"\xFF", u"\uFFFD"},
      {kEmojiUtf8, u"\U0001F600"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out) << testing::PrintToString(c.in);
  // A lone low surrogate going to UTF-8 becomes the three-byte U+FFFD, the same bytes as in the
  // replacement_character row.
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

// kCodePageAnsi decodes as GBK here, four-byte codes included; an unknown code page number gives
// an empty result rather than a partial one.
TEST(CodePage, ByCodePageNumber) {
  EXPECT_EQ(MultiByteToWide(kCodePageAnsi, kNiHaoGbk), u"\u4F60\u597D");
  EXPECT_EQ(MultiByteToWide(kCodePageGbk, kNiHaoGbk), u"\u4F60\u597D");
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, kNiHaoUtf8), u"\u4F60\u597D");
  EXPECT_EQ(WideToMultiByte(kCodePageUtf8, u"\u4F60\u597D"), kNiHaoUtf8);
  EXPECT_EQ(WideToMultiByte(kCodePageGbk, u"\U0001F600"), kEmojiGbk);
  EXPECT_EQ(MultiByteToWide(kCodePageAnsi, kEmojiGbk), u"\U0001F600");
  EXPECT_EQ(MultiByteToWide(12345, "abc"), u"");
  EXPECT_EQ(WideToMultiByte(12345, u"abc"), "");
}

// Low byte first; a trailing odd byte forms no unit and is dropped.
TEST(CodePage, Utf16LeBytes) {
  EXPECT_EQ(Utf16LeBytesToUnits(std::string("\x60\x4F\x7D\x59", 4)), u"\u4F60\u597D");
  EXPECT_EQ(Utf16LeBytesToUnits(std::string("\x41\x00\x42", 3)), u"A");  // odd byte ignored
  EXPECT_EQ(UnitsToUtf16LeBytes(u"A\u4F60"), std::string("\x41\x00\x60\x4F", 4));
}

TEST(CodePage, UnitOffsetsPointAtEachCharacter) {
  // a, euro, emoji (two units), ni, a lone lead byte, thai (one unit, four bytes), z.
  const std::string gbk = "a\x80" + kEmojiGbk + "\xC4\xE3\xFF\x81\x32\xCE\x39z";
  // One byte offset for each UTF-16 unit, plus one at the end. Traced: a 0, euro 1, emoji 2 and 4
  // (its second unit is placed two bytes into its code), the ni character 6, FF 8, thai 9, z 13,
  // end 14.
  EXPECT_EQ(GbkUnitOffsets(gbk), (std::vector<uint32_t>{0, 1, 2, 4, 6, 8, 9, 13, 14}));
  EXPECT_EQ(GbkUnitOffsets(gbk).size(), GbkUtf16Length(gbk) + 1);
  // Empty input still has the end entry.
  EXPECT_EQ(GbkUnitOffsets(""), std::vector<uint32_t>{0});
}

// Each lead from 81 to FE with each trail from 40 to FE except 7F must decode to exactly one unit.
// Pairs that give U+FFFD are skipped, and the rest are compared by character rather than by byte,
// so two codes for one character still pass.
TEST(CodePage, EveryDoubleByteCharacterRoundTrips) {
  // Every pair the table decodes to a real character encodes back to itself, except where
  // two codes share one character (then the lower code is the canonical one).
  int checked = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string gbk{static_cast<char>(lead), static_cast<char>(trail)};
      const std::u16string u = GbkToUtf16(gbk);
      ASSERT_EQ(u.size(), 1u);
      if (u[0] == 0xFFFD) continue;
      const std::string back = Utf16ToGbk(u);
      ASSERT_EQ(GbkToUtf16(back), u) << lead << "," << trail;
      ++checked;
    }
  }
  EXPECT_GT(checked, 21000);  // GBK has 21,886 characters in its double-byte area
}

// Codes are visited in order. Each lead covers 10 * 126 * 10 = 12,600 codes, so 39,420 means three
// full leads (37,800) plus 1,620 more, and the last one checked is 84 31 A4 39.
TEST(CodePage, EveryFourByteCodeOfTheBmpStandsForOneCharacter) {
  // 81 30 81 30 .. 84 31 A4 39 hold the BMP characters that have no shorter code; each
  // decodes to one character that encodes back to the same four bytes.
  int number = 0;
  for (int b1 = 0x81; b1 <= 0x84; ++b1) {
    for (int b2 = 0x30; b2 <= 0x39; ++b2) {
      for (int b3 = 0x81; b3 <= 0xFE; ++b3) {
        for (int b4 = 0x30; b4 <= 0x39; ++b4, ++number) {
          // break leaves only the innermost loop, and it comes before that loop's ++number. Every
          // later pass breaks at once without counting, so number stops at exactly 39420.
          if (number >= 39420) break;
          const std::string gbk{static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3),
                                static_cast<char>(b4)};
          const std::u16string u = GbkToUtf16(gbk);
          ASSERT_EQ(u.size(), 1u) << number;
          ASSERT_EQ(Utf16ToGbk(u), gbk) << number;
        }
      }
    }
  }
  EXPECT_EQ(number, 39420);
}

TEST(CodePage, EveryCharacterOfUnicodeRoundTrips) {
  std::u16string all;
  size_t characters = 0;
  // Starts at U+0001 and skips the surrogate range, so each value built is a Unicode scalar value;
  // those above the BMP are split into a high and a low surrogate.
  for (char32_t cp = 1; cp <= 0x10FFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    if (cp < 0x10000) {
      all.push_back(static_cast<char16_t>(cp));
    } else {
      all.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      all.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
    ++characters;
  }
  // Compared with EXPECT_TRUE: a failure would otherwise print megabytes.
  const std::string gbk = Utf16ToGbk(all);
  // The string starts at U+0001 and each ASCII character is one GBK byte, so '?' (0x3F) sits at
  // index 62. Finding no earlier '?' means no character fell back to the replacement mark.
  EXPECT_EQ(gbk.find('?'), static_cast<size_t>('?' - 1));  // only the question mark itself
  EXPECT_TRUE(GbkToUtf16(gbk) == all);
  const std::string utf8 = Utf16ToUtf8(all);
  EXPECT_TRUE(Utf8ToGbk(utf8) == gbk);
  EXPECT_TRUE(GbkToUtf8(gbk) == utf8);
  EXPECT_EQ(GbkUtf16Length(gbk), all.size());
  // Values 1 through 0x10FFFF, less the 2,048 surrogates.
  EXPECT_EQ(characters, 0x10FFFFu - 2048u);
}

// 10,000 Thai characters take 40,000 bytes, twice the 20,000 that two bytes per unit would give.
TEST(CodePage, GrowsItsBufferForManyFourByteCharacters) {
  // Thai is one UTF-16 unit but four bytes: more than the two bytes a unit first set aside.
  const std::u16string thai(10000, u'\u0E01');
  std::string expected;
  for (int i = 0; i < 10000; ++i) expected += "\x81\x32\xCE\x39";
  // Compared with EXPECT_TRUE: a failure would otherwise print 40,000 bytes.
  EXPECT_TRUE(Utf16ToGbk(thai) == expected);
  EXPECT_TRUE(Utf8ToGbk(Utf16ToUtf8(thai)) == expected);
  // Mixing one-, four- and two-byte characters checks that growing the buffer keeps what was
  // already written.
  EXPECT_TRUE(Utf16ToGbk(u"ab" + thai + u"\u4F60") == "ab" + expected + "\xC4\xE3");
}

// Eight threads convert at once, so the first call in the process runs alongside others; every
// result must still equal the expected bytes.
TEST(CodePage, ThreadSafeFirstUse) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&results, i] { results[i] = Utf8ToGbk(kNiHaoUtf8 + kEmojiUtf8); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, kNiHaoGbk + kEmojiGbk);
}

// Texts converted from threads at once each get their own lasting copy.
TEST(ProgramText, GivesLastingGbkTextsFromAnyThread) {
  // ProgramText returns a reference to stored GBK text, so the reference itself is kept and
  // compared again after the other threads add texts.
  const std::string& welcome = ProgramText("欢迎");
  EXPECT_EQ(welcome, "\xBB\xB6\xD3\xAD");
  std::vector<const std::string*> texts(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < texts.size(); ++t)
    threads.emplace_back([&texts, t] { texts[t] = &ProgramText("礼物 " + std::to_string(t)); });
  for (std::thread& t : threads) t.join();
  for (size_t t = 0; t < texts.size(); ++t)
    EXPECT_EQ(*texts[t], "\xC0\xF1\xCE\xEF " + std::to_string(t));
  EXPECT_EQ(welcome, "\xBB\xB6\xD3\xAD");  // still where it was
}

}  // namespace
}  // namespace mv
