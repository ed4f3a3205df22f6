/*
 * Checks the scripts built for the browser view. mv::ScriptLiteralBody must turn a GBK message
 * into the body of a single-quoted script literal that holds only printable ASCII and none of the
 * characters that could end the literal or open a tag, template or format directive. Read back,
 * that body must give the message's UTF-16 text. DecodeLiteral plays the script engine's part for
 * a table of hostile messages, and fixed expected strings pin the exact shape of the set-value,
 * click and innerHTML scripts.
 */
#include "chat/page_script.h"

#include <gtest/gtest.h>

#include <string>

#include "base/codepage.h"
#include "chat_fixtures.h"
#include "support/case_name.h"

namespace {

using chattest::G;

// Reads a single-quoted script string literal's body the way a script engine does, for the
// escapes the body may use; nullopt-like failure (false) for anything else.
bool DecodeLiteral(const std::string& body, std::u16string& out) {
  out.clear();
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\'' || c == '\n' || c == '\r') return false;  // would end or break the literal
    if (c != '\\') {
      // Any other byte stands for itself, widened through unsigned char so that a byte above 0x7F
      // becomes a unit of 0x80 to 0xFF, not a sign-extended value.
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
      continue;
    }
    if (i + 6 > body.size()) return false;
    if (body[i + 1] != 'u') return false;
    out.push_back(static_cast<char16_t>(std::stoul(body.substr(i + 2, 4), nullptr, 16)));
    i += 5;
  }
  return true;
}

struct HostileCase {
  const char* name;
  std::string message;  // GBK
};
MV_PRINT_CASE(HostileCase)

class ScriptLiteralTest : public ::testing::TestWithParam<HostileCase> {};

TEST_P(ScriptLiteralTest, BodyIsPlainAsciiAndEvaluatesToTheMessage) {
  const std::string& message = GetParam().message;
  const std::string body = mv::ScriptLiteralBody(message);
  for (const char c : body) {
    const unsigned char u = static_cast<unsigned char>(c);
    EXPECT_TRUE(u >= 0x20 && u < 0x7F) << "byte " << int(u);
    // Beyond being printable, the body must avoid quotes, backtick, angle brackets, dollar,
    // percent, ampersand and line breaks.
    EXPECT_EQ(std::string("'\"`<>$%&\r\n").find(c), std::string::npos) << body;
  }
  std::u16string decoded;
  ASSERT_TRUE(DecodeLiteral(body, decoded)) << body;
  // The decoded units must equal mv::GbkToUtf16 of the message, so the escaping neither loses nor
  // alters a character.
  EXPECT_EQ(decoded, mv::GbkToUtf16(message));
}

const HostileCase kHostileCases[] = {
    {"plain", G("感谢 ※小明※ 礼物")},
    {"quotes", "it's \"quoted\" 'x'"},
    {"closing_the_literal", "';alert(1);//"},
    {"backslashes", "a\\b\\\\c\\u0041\\"},
    {"line_breaks", "one\r\ntwo\nthree\rfour"},
    {"line_and_paragraph_separators", G("a\u2028b\u2029c")},
    {"script_end_tag", "</script><script>alert(1)</script>"},
    {"format_directives", "%s%d%n%1%%"},
    {"template", "${alert(1)}`x`"},
    {"emoji_and_other_characters_outside_gbk", G("笑😀\u00e9\u20ac")},
    {"euro_sign", std::string("\x80")},
    {"nul_and_controls", std::string("a\0b\x01\x1f\x7f", 6)},
    {"lone_lead_byte", std::string("x\x81")},
    {"empty", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, ScriptLiteralTest, ::testing::ValuesIn(kHostileCases),
                         mvtest::CaseName());

TEST(PageScript, ScriptsAreBuiltAsTheBrowserViewBuildsThem) {
  EXPECT_EQ(mv::SetValueScript(mv::kChatBoxSelector, "a\\u0027b"),
            "(document.querySelector(\"#js-send-msg > textarea\")||{})['value']='a\\u0027b';");
  EXPECT_EQ(mv::ClickScript(mv::kSendButtonSelector),
            "document.querySelector(\"#js-send-msg > div.b-btn\")?.click();");
  EXPECT_EQ(mv::InnerHtmlScript("#js-chat-cont"),
            "document.querySelector(\"#js-chat-cont\")?.['innerHTML']||'';");
}

TEST(PageScript, ChineseIsWrittenAsUnitEscapes) {
  EXPECT_EQ(mv::ScriptLiteralBody(G("你好 vu!")), "\\u4f60\\u597d vu!");
}

}  // namespace
