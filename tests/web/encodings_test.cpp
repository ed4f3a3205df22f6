#include "web/encodings.h"

#include <gtest/gtest.h>

#include <string>

#include "support/case_name.h"

namespace mv {
namespace {

const std::string kNiHaoGbk = "\xC4\xE3\xBA\xC3";
const std::string kNiHaoUtf8 = "\xE4\xBD\xA0\xE5\xA5\xBD";
const std::string kRightQuote = "\xA1\xAF";         // ’
const std::string kEmojiUtf8 = "\xF0\x9F\x98\x80";  // U+1F600
const std::string kEmojiGbk = "\x94\x39\xFC\x36";   // its GB18030 code

// Cases cover every padding length: one leftover byte gives two characters and "==", two give
// three and "=", three give four with no padding.
TEST(Base64Encode, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"user:pass", "dXNlcjpwYXNz"},
      {std::string("\0\xFF\xFE", 3), "AP/+"},
      {kNiHaoGbk, "xOO6ww=="},
  };
  // Streaming the input names the failing case.
  for (const auto& [in, out] : cases) EXPECT_EQ(Base64Encode(in), out) << in;
}

TEST(Base64Encode, LongInputHasNoLineBreaks) {
  const std::string out = Base64Encode(std::string(1000, 'x'));
  // 1000 bytes are 333 full groups of three plus one byte, so 334 groups of four characters make
  // 1336.
  EXPECT_EQ(out.size(), 1336u);
  EXPECT_EQ(out.find('\n'), std::string::npos);
  EXPECT_EQ(out.find('\r'), std::string::npos);
}

struct UnescapeCase {
  const char* name;
  std::string in, out;
};
MV_PRINT_CASE(UnescapeCase)

class UnescapeUnicodeTextTest : public testing::TestWithParam<UnescapeCase> {};

TEST_P(UnescapeUnicodeTextTest, Decodes) {
  EXPECT_EQ(UnescapeUnicodeText(GetParam().in), GetParam().out);
}

// Escapes produce GBK text; a surrogate pair combines into one GB18030 code while a lone surrogate
// becomes "?", a leading CR is dropped but one inside stays, and anything malformed, such as
// "100%" or a short "%u4F", passes through unchanged; gbk_trail_backslash shows a GBK trail byte
// equal to a backslash is not read as an escape.
INSTANTIATE_TEST_SUITE_P(
    Table, UnescapeUnicodeTextTest,
    testing::Values(
        UnescapeCase{"empty", "", ""}, UnescapeCase{"plain", "hello", "hello"},
        UnescapeCase{"u_escapes", "\\u4f60\\u597D", kNiHaoGbk},
        UnescapeCase{"percent_u", "%u4F60%u597D", kNiHaoGbk},
        UnescapeCase{"percent_hex", "%41%42", "AB"},
        UnescapeCase{"keeps_crlf", "\\u4f60\r\n\\u597d", "\xC4\xE3\r\n\xBA\xC3"},
        UnescapeCase{"leading_cr_removed", "\rabc", "abc"},
        UnescapeCase{"apostrophe_kept", "it's", "it's"},
        UnescapeCase{"curly_quote_becomes_apostrophe", "a" + kRightQuote + "b", "a'b"},
        UnescapeCase{"json_answer", "{\"dst\":\"\\u4f60\\u597d\"}",
                     "{\"dst\":\"" + kNiHaoGbk + "\"}"},
        UnescapeCase{"literal_escapes", "a\\tb\\nc\\\\d\\\"e", "a\tb\nc\\d\"e"},
        UnescapeCase{"escaped_slash", "http:\\/\\/x", "http://x"},
        UnescapeCase{"hex_escape", "\\x41", "A"}, UnescapeCase{"octal_escape", "\\101\\0", "A"},
        UnescapeCase{"v_is_plain", "\\v", "v"}, UnescapeCase{"bad_percent_kept", "100%", "100%"},
        UnescapeCase{"short_percent_u_kept", "%u4F", "%u4F"},
        UnescapeCase{"gbk_text_passes", kNiHaoGbk, kNiHaoGbk},
        UnescapeCase{"gbk_trail_backslash",
                     "\x81\x5C"
                     "u",
                     "\x81\x5C"
                     "u"},
        UnescapeCase{"emoji_pair", "\\ud83d\\ude00", kEmojiGbk},
        UnescapeCase{"emoji_pair_percent_u", "%uD83D%uDE00!", kEmojiGbk + "!"},
        UnescapeCase{"lone_surrogate", "a\\ud83db", "a?b"},
        UnescapeCase{"thai_outside_gbk", "\\u0e01", "\x81\x32\xCE\x39"},
        UnescapeCase{"emoji_text_passes", "x" + kEmojiGbk + "y", "x" + kEmojiGbk + "y"},
        // Where the script route would give up and lose the text, decode what can be decoded.
        UnescapeCase{"lone_line_feed", "\\u4f60\n\\u597d", "\xC4\xE3\n\xBA\xC3"},
        UnescapeCase{"lone_cr_inside", "a\rb", "a\rb"},
        UnescapeCase{"trailing_backslash", "ab\\", "ab\\"},
        UnescapeCase{"bad_hex_escape", "\\xZ1", "\\xZ1"},
        UnescapeCase{"marker_round_trip", "{$}", "\r\n"}),
    mvtest::CaseName());

// The result is GBK text; a truncated sequence becomes "?", and conversion stops at the first zero
// byte.
TEST(Utf8BytesToText, Decodes) {
  EXPECT_EQ(Utf8BytesToText(kNiHaoUtf8), kNiHaoGbk);
  EXPECT_EQ(Utf8BytesToText(""), "");
  EXPECT_EQ(Utf8BytesToText("\xEF\xBB\xBF"
                            "a"),
            "a");                                      // byte-order mark skipped
  EXPECT_EQ(Utf8BytesToText("\xE2\x82\xAC"), "\x80");  // euro
  EXPECT_EQ(Utf8BytesToText(kEmojiUtf8), kEmojiGbk);
  EXPECT_EQ(Utf8BytesToText("\xE4\xBD"), "?");                     // truncated
  EXPECT_EQ(Utf8BytesToText("\xF0\x9F\x98"), "?");                 // truncated emoji
  // A real U+FFFD is converted like any other character, which tells it apart from the "?" of a
  // broken sequence.
  EXPECT_EQ(Utf8BytesToText("\xEF\xBF\xBD"), "\x84\x31\xA4\x37");  // U+FFFD itself
  EXPECT_EQ(Utf8BytesToText(std::string("a\0b", 3)), "a");
}

// Units are little-endian, as "\x41\x00" giving "A" shows; a byte-order mark is skipped, an odd
// last byte is ignored, and decoding stops at a zero unit.
TEST(Utf16BytesToText, Decodes) {
  EXPECT_EQ(Utf16BytesToText(std::string("\x60\x4F\x7D\x59", 4)), kNiHaoGbk);
  EXPECT_EQ(Utf16BytesToText(std::string("\xFF\xFE\x41\x00", 4)), "A");
  EXPECT_EQ(Utf16BytesToText(std::string("\x41\x00\x42", 3)), "A");  // odd length
  EXPECT_EQ(Utf16BytesToText(std::string("\x41\x00\x00\x00\x42\x00", 6)), "A");
  EXPECT_EQ(Utf16BytesToText(""), "");
  EXPECT_EQ(Utf16BytesToText(std::string("\x3D\xD8\x00\xDE", 4)), kEmojiGbk);
  // A high surrogate without its low partner becomes "?" and the following unit is still decoded.
  EXPECT_EQ(Utf16BytesToText(std::string("\x3D\xD8\x41\x00", 4)), "?A");  // lone surrogate
}

// With keep true, letters, digits, "-" and "." pass while "_", "~", "/" and space are escaped;
// keep false escapes everything; utf8 true converts the GBK text to UTF-8 before escaping, false
// escapes the bytes as given.
TEST(UrlEncodeUtf8, Table) {
  const struct {
    std::string in;
    bool keep, utf8;
    std::string out;
  } cases[] = {
      {"", true, true, ""},
      {"aZ09-._~/ ", true, true, "aZ09-.%5F%7E%2F%20"},
      {"ab", false, false, "%61%62"},
      {kNiHaoGbk, true, true, "%E4%BD%A0%E5%A5%BD"},
      {kNiHaoGbk, true, false, "%C4%E3%BA%C3"},
      {"\x0A", true, true, "%0A"},
      {"a" + kEmojiGbk, true, true, "a%F0%9F%98%80"},
      {"\x81\x32\xCE\x39", true, true, "%E0%B8%81"},  // Thai, outside GBK
      {kEmojiGbk, true, false, "%949%FC6"},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncodeUtf8(c.in, c.keep, c.utf8), c.out) << c.in;
}

TEST(WideBytes, TextToWideBytesIncludesTerminatingZero) {
  // The buffer is sized by the ANSI reading of the bytes: the six UTF-8 bytes read as GBK are
  // three characters, so four units with the zero; the rest stays zero.
  EXPECT_EQ(TextToWideBytes(kNiHaoUtf8), std::string("\x60\x4F\x7D\x59\0\0\0\0", 8));
  EXPECT_EQ(TextToWideBytes(kNiHaoGbk, kCodePageGbk), std::string("\x60\x4F\x7D\x59\0\0", 6));
  // Empty text still yields the zero terminator unit.
  EXPECT_EQ(TextToWideBytes(""), std::string("\0\0", 2));
  // Sized by the ANSI reading: "é" in UTF-8 (C3 A9) is one GBK character too, plus the zero.
  EXPECT_EQ(TextToWideBytes("\xC3\xA9").size(), 4u);
  // A conversion needing more units than the ANSI reading still comes back whole.
  EXPECT_EQ(TextToWideBytes("\xC3"
                            "A"),
            std::string("\xFD\xFF\x41\x00\0\0", 6));
}

TEST(WideBytes, CharactersBeyondTheBmpAreSurrogatePairs) {
  // Sized by the ANSI reading: the four GBK bytes are one character of two units.
  EXPECT_EQ(TextToWideBytes(kEmojiGbk, kCodePageGbk), std::string("\x3D\xD8\x00\xDE\0\0", 6));
  EXPECT_EQ(TextToWideBytes(kEmojiUtf8), std::string("\x3D\xD8\x00\xDE\0\0", 6));
  // WideBytesToText gives GBK by default and UTF-8 when asked for kCodePageUtf8.
  EXPECT_EQ(WideBytesToText(std::string("\x3D\xD8\x00\xDE\0\0", 6)), kEmojiGbk);
  EXPECT_EQ(WideBytesToText(std::string("\x3D\xD8\x00\xDE", 4), kCodePageUtf8), kEmojiUtf8);
  EXPECT_EQ(WideBytesToText(std::string("\x00\xDE", 2)), "?");  // lone low surrogate
}

TEST(WideBytes, WideBytesToTextStopsAtZero) {
  EXPECT_EQ(WideBytesToText(std::string("\x60\x4F\x7D\x59\0\0", 6)), kNiHaoGbk);
  EXPECT_EQ(WideBytesToText(std::string("\x60\x4F\x7D\x59\0\0", 6), kCodePageUtf8), kNiHaoUtf8);
  EXPECT_EQ(WideBytesToText(std::string("A\0\0\0B\0", 6)), "A");
  // A single byte is not a whole unit, so nothing is decoded.
  EXPECT_EQ(WideBytesToText(std::string("A", 1)), "");
  EXPECT_EQ(WideBytesToText(""), "");
}

TEST(GbkUtf8, Compositions) {
  EXPECT_EQ(GbkTextToUtf8(kNiHaoGbk), kNiHaoUtf8);
  EXPECT_EQ(Utf8TextToGbk(kNiHaoUtf8), kNiHaoGbk);
  EXPECT_EQ(Utf8TextToGbk("\xE2\x82\xAC " + kEmojiUtf8), "\x80 " + kEmojiGbk);
  EXPECT_EQ(GbkTextToUtf8("\x80 " + kEmojiGbk), "\xE2\x82\xAC " + kEmojiUtf8);
  // An invalid byte becomes "?" and a zero byte ends the conversion, so "b" is lost.
  EXPECT_EQ(Utf8TextToGbk("a\xFF" + kEmojiUtf8 + std::string("\0b", 2)), "a?" + kEmojiGbk);
  EXPECT_EQ(GbkTextToUtf8(""), "");
  // A GBK lead byte without its trail byte comes out as the UTF-8 bytes of U+FFFD.
  EXPECT_EQ(GbkTextToUtf8("ab\xC4"), "ab\xEF\xBF\xBD");
}

}  // namespace
}  // namespace mv
