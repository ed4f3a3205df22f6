#include "base/codepage.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace mv {
namespace {

const std::string kNiHaoGbk = "\xC4\xE3\xBA\xC3";
const std::string kNiHaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
const std::string kEmojiUtf8 = "\xF0\x9F\x98\x80";  // U+1F600

struct RoundCase {
  const char* name;
  std::string gbk;
  std::u16string utf16;
  std::string utf8;
};

class CodePageRoundTrip : public testing::TestWithParam<RoundCase> {};

TEST_P(CodePageRoundTrip, ConvertsEveryWay) {
  const RoundCase& c = GetParam();
  EXPECT_EQ(GbkToUtf16(c.gbk), c.utf16);
  EXPECT_EQ(Utf16ToGbk(c.utf16), c.gbk);
  EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
  EXPECT_EQ(Utf16ToUtf8(c.utf16), c.utf8);
  EXPECT_EQ(GbkToUtf8(c.gbk), c.utf8);
  EXPECT_EQ(Utf8ToGbk(c.utf8), c.gbk);
  EXPECT_EQ(GbkUtf16Length(c.gbk), c.utf16.size());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CodePageRoundTrip,
    testing::Values(RoundCase{"empty", "", u"", ""},
                    RoundCase{"ascii", "abc\r\n", u"abc\r\n", "abc\r\n"},
                    RoundCase{"chinese", kNiHaoGbk, u"\u4F60\u597D", kNiHaoUtf8},
                    RoundCase{"euro", "\x80", u"\u20AC", "\xE2\x82\xAC"},
                    RoundCase{"fullwidth_colon", "\xA3\xBA", u"\uFF1A", "\xEF\xBC\x9A"},
                    RoundCase{"ideographic_space", "\xA1\xA1", u"\u3000", "\xE3\x80\x80"},
                    RoundCase{"trail_byte_A", "\x81\x41", u"\u4E04", "\xE4\xB8\x84"},
                    RoundCase{"zero_byte", std::string("a\0b", 3), std::u16string(u"a\0b", 3),
                              std::string("a\0b", 3)}),
    [](const testing::TestParamInfo<RoundCase>& info) { return std::string(info.param.name); });

TEST(CodePage, CharactersGbkCannotHoldBecomeQuestionMarks) {
  // An emoji is two UTF-16 units and becomes two question marks.
  EXPECT_EQ(Utf8ToGbk("a" + kEmojiUtf8 + "b"), "a??b");
  EXPECT_EQ(Utf16ToGbk(u"\u0E01"), "?");  // Thai
  EXPECT_EQ(Utf16ToGbk(std::u16string(1, char16_t(0xD800))), "?");
}

TEST(CodePage, InvalidGbkInputHasADefinedRendering) {
  const struct {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\xC4", u"\uFFFD"},  // lead byte at the end
      {"a\xC4", u"a\uFFFD"},
      {"\xC4"
       "\x20"
       "b",
       u"\uFFFD b"},  // invalid trail: read again on its own
      {"\xFF"
       "a",
       u"\uFFFDa"},
      {"\x81\x7F", u"\uFFFD\x7F"},  // 0x7F is never a trail byte
  };
  for (const auto& c : cases) EXPECT_EQ(GbkToUtf16(c.in), c.out);
  EXPECT_EQ(GbkToUtf8("\xC4"), "\xEF\xBF\xBD");
}

TEST(CodePage, InvalidUtf8InputHasADefinedRendering) {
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
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(CodePage, ByCodePageNumber) {
  EXPECT_EQ(MultiByteToWide(kCodePageAnsi, kNiHaoGbk), u"\u4F60\u597D");
  EXPECT_EQ(MultiByteToWide(kCodePageGbk, kNiHaoGbk), u"\u4F60\u597D");
  EXPECT_EQ(MultiByteToWide(kCodePageUtf8, kNiHaoUtf8), u"\u4F60\u597D");
  EXPECT_EQ(WideToMultiByte(kCodePageUtf8, u"\u4F60\u597D"), kNiHaoUtf8);
  EXPECT_EQ(MultiByteToWide(12345, "abc"), u"");
  EXPECT_EQ(WideToMultiByte(12345, u"abc"), "");
}

TEST(CodePage, Utf16LeBytes) {
  EXPECT_EQ(Utf16LeBytesToUnits(std::string("\x60\x4F\x7D\x59", 4)), u"\u4F60\u597D");
  EXPECT_EQ(Utf16LeBytesToUnits(std::string("\x41\x00\x42", 3)), u"A");  // odd byte ignored
  EXPECT_EQ(UnitsToUtf16LeBytes(u"A\u4F60"), std::string("\x41\x00\x60\x4F", 4));
}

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

TEST(CodePage, ThreadSafeFirstUse) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&results, i] { results[i] = Utf8ToGbk(kNiHaoUtf8); });
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, kNiHaoGbk);
}

}  // namespace
}  // namespace mv
