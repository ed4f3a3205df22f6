// The program texts written in UTF-8 in the sources give, converted, the GBK bytes the
// program has always used.
#include <gtest/gtest.h>

#include <string>

#include "chat/activity_log.h"
#include "chat/chat_assistant.h"
#include "chat/chat_entry.h"
#include "chat/chat_monitor.h"
#include "chat/chat_patterns.h"
#include "chat/post_message.h"
#include "chat/replies.h"
#include "chat/robot.h"
#include "chat/rules.h"
#include "chat/translate.h"
#include "support/case_name.h"
#include "support/test_bytes.h"

namespace {

// Ties one program text constant to the exact bytes expected of it, so the table checks every
// listed constant against a fixed hexadecimal string.
struct ProgramTextCase {
  const char* name;
  std::string text;
  const char* gbkHex;  // the bytes, as hexadecimal digits
};
MV_PRINT_CASE(ProgramTextCase)

const ProgramTextCase kCases[] = {
    {"kKindWelcome", mv::kKindWelcome, "bbb6d3ad"},
    {"kKindGift", mv::kKindGift, "c0f1ceef"},
    {"kKindChat", mv::kKindChat, "b5afc4bb"},
    {"kBlockedWordText", mv::kBlockedWordText, "baacc6c1b1ceb4caa3acceb4b7a2cbcda3ba"},
    {"kTodayPageNotice", mv::kTodayPageNotice, "c1c4ccecc1d0b1eda3bad0c2b0e6d2b3c3e6"},
    {"kClassicPageNotice", mv::kClassicPageNotice, "c1c4ccecc1d0b1eda3babec9b0e6d2b3c3e6"},
    {"kClearScreen", mv::kClearScreen, "c7e5c6c1"},
    {"kNewMessagesMarker", mv::kNewMessagesMarker, "ccf5d0c2cffbcfa23c2f7370616e3e"},
    {"kFieldNickname", mv::kFieldNickname, "eac7b3c6"},
    {"kFieldLevel", mv::kFieldLevel, "b5c8bcb6"},
    {"kFieldGift", mv::kFieldGift, "c0f1ceef"},
    {"kFieldCount", mv::kFieldCount, "cafdc1bf"},
    {"kFieldAnswer", mv::kFieldAnswer, "bbd8b4f0"},
    {"kDefaultWelcomeTemplate", mv::kDefaultWelcomeTemplate, "bbb6d3ad207beac7b3c67d"},
    {"kDefaultGiftTemplate", mv::kDefaultGiftTemplate, "b8d0d0bb207beac7b3c67d20c0f1ceef"},
    {"kDefaultRobotTemplate", mv::kDefaultRobotTemplate, "40207beac7b3c67d207bbbd8b4f07d"},
    {"kNoChatBoxText", mv::kNoChatBoxText, "ceb4b7a2cbcda3bad2b3c3e6c9cfc3bbd3d0c1c4ccecbff2"},
    {"kBarredText", mv::kBarredText,
     "ceb4b7a2cbcda3bab7a2d1d4b0b4c5a5b2bbbfc9d3c3a3a8ceb4b5c7c2bcbbf2b1bbbdfb"
     "d1d4a3a9"},
    {"kCooldownText", mv::kCooldownText, "ceb4b7a2cbcda3bab7a2d1d4c0e4c8b4ceb4bde1caf8"},
    {"kNotSentPrefix", mv::kNotSentPrefix, "ceb4b7a2cbcda3ba"},
    {"kNotEmptiedText", mv::kNotEmptiedText, "ceb4b7a2cbcda3bac1c4ccecbff2ceb4c7e5bfd5"},
    {"kNoAnswerText", mv::kNoAnswerText, "ceb4b7a2cbcda3bad2b3c3e6c3bbd3d0bbd8d3a6"},
    {"kCutText", mv::kCutText, "cffbcfa2b3acb9fd3530d7d6a3acd2d1bdd8b6cfa3ba"},
    {"kOwnMessageMark", mv::kOwnMessageMark, "a1f9"},
    {"kEnglishTarget", mv::kEnglishTarget, "d3a2"},
    {"kStaleMark", mv::kStaleMark, "b9fdcab1"},
    {"kEnterPattern", mv::kEnterPattern,
     "b5c8bcb6a3ba285b302d395d2a29225b5c735c535d2a3f646174612d6e6f626c653d225b"
     "302d395d2a223e285b5c735c535d7b312c35307d293c2f613e3c3ebbb6d3adc0b4b5bdb1"
     "bed6b1b2a5bce43c"},
    {"kGiftPattern", mv::kGiftPattern,
     "d3c3bba7b5c8bcb6a3ba285b302d395d2a29225b5c735c535d2a3f646174612d6e6f626c"
     "653d225b302d395d2a223e285b5c735c535d7b312c35307d293c2f613e3c3ed4f9cbcdb8"
     "f8d6f7b2a5"},
    {"kChatPattern", mv::kChatPattern,
     "b5c8bcb6a3ba285b302d395d2a29225b5c735c535d2a3f646174612d6e6e3d22285b5c73"
     "5c535d7b312c35307d29223e5b5c735c535d2a3f6368617469643d5b5c735c535d2a3f22"
     "3e285b5c735c535d2a3f293c"},
};

class ProgramTextTest : public ::testing::TestWithParam<ProgramTextCase> {};

TEST_P(ProgramTextTest, GivesTheGbkBytes) {
  const ProgramTextCase& c = GetParam();
  // The comparison is on plain strings, so mvtest::Hex must give the same form as the table: two
  // lower-case digits per byte and no separators.
  EXPECT_EQ(mvtest::Hex(c.text), c.gbkHex);
}
INSTANTIATE_TEST_SUITE_P(Table, ProgramTextTest, ::testing::ValuesIn(kCases), mvtest::CaseName());

// Defined in its own source file, so read here rather than in a table built before main.
TEST(ProgramTexts, TranslationHelpTextGivesTheGbkBytes) {
  // A single hexadecimal string covers the whole help text, so any changed, added or dropped byte
  // anywhere in it fails this test.
  EXPECT_EQ(mvtest::Hex(mv::kTranslationHelpText),
            "d5fdc8b7b7add2ebb7bdb7a8a3a10d0ac0fdd7d3a3ba31a1a22768656c6c6f27d2aab7ad"
            "d2ebb5bdd6d0cec42020a1aeb7add2ebd6d068656c6c6fa1af200d0ac0fdd7d3a3ba2032"
            "a1a227c4e3bac327d2aab7add2ebb5bdbaabcec4202020a1aeb7add2ebbaabc4e3bac3a1"
            "af2020c4bfb1ead3efd1d4d6bbcceec7b0c3e6d2bbb8f6cec4d7d6a3a10d0ad6a7b3d6d3"
            "efd1d4d3d0a3ba0d0ad6d0cec4a1a2d3a2d3efa1a2d4c1d3efa1a2cec4d1d4cec4a1a2c8"
            "d5d3efa1a2baabd3efa1a2b7a8d3efa1a2cef7b0e0d1c0d3efa1a2cca9d3efa1a2b0a2c0"
            "adb2aed3efa1a2b6edd3efa1a2c6cfccd1d1c0d3efa1a2b5c2d3efa1a2d2e2b4f3c0fbd3"
            "efa1a2cfa3c0b0d3efa1a2bac9c0bcd3efa1a2b2a8c0bcd3efa1a2b1a3bcd3c0fbd1c7d3"
            "efa1a2b0aec9b3c4e1d1c7d3efa1a2b5a4c2f3d3efa1a2b7d2c0bcd3efa1a2bdddbfcbd3"
            "efa1a2c2dec2edc4e1d1c7d3efa1a2cbb9c2e5cec4c4e1d1c7d3efa1a2c8f0b5e4d3efa1"
            "a2d0d9d1c0c0fbd3efa1a2b7b1cce5d6d0cec4a1a2d4bdc4cfd3ef");
}

// Pairs a translation target, written as hexadecimal digits of its bytes, with the short code
// mv::TranslationCode should return for it.
struct TargetCase {
  const char* name;
  const char* gbkHex;
  const char* code;
};
MV_PRINT_CASE(TargetCase)

const TargetCase kTargets[] = {
    {"zh", "d6d0", "zh"},   {"en", "d3a2", "en"},   {"yue", "d4c1", "yue"}, {"wyw", "cec4", "wyw"},
    {"jp", "c8d5", "jp"},   {"kor", "baab", "kor"}, {"fra", "b7a8", "fra"}, {"spa", "cef7", "spa"},
    {"th", "cca9", "th"},   {"ara", "b0a2", "ara"}, {"ru", "b6ed", "ru"},   {"pt", "c6cf", "pt"},
    {"de", "b5c2", "de"},   {"it", "d2e2", "it"},   {"el", "cfa3", "el"},   {"nl", "bac9", "nl"},
    {"pl", "b2a8", "pl"},   {"bul", "b1a3", "bul"}, {"est", "b0ae", "est"}, {"dan", "b5a4", "dan"},
    {"fin", "b7d2", "fin"}, {"cs", "bddd", "cs"},   {"rom", "c2de", "rom"}, {"slo", "cbb9", "slo"},
    {"swe", "c8f0", "swe"}, {"hu", "d0d9", "hu"},   {"cht", "b7b1", "cht"}, {"vie", "d4bd", "vie"},
};

class TranslationTargetTest : public ::testing::TestWithParam<TargetCase> {};

TEST_P(TranslationTargetTest, KnowsTheTargetByItsGbkBytes) {
  const TargetCase& c = GetParam();
  std::string target;
  // Each pair of hex digits becomes one byte, so a four-digit entry gives a two-byte target
  // string.
  for (size_t i = 0; c.gbkHex[i] != 0; i += 2)
    target += static_cast<char>(std::stoi(std::string(c.gbkHex + i, 2), nullptr, 16));
  const char* code = mv::TranslationCode(target);
  // A null result means the target was not recognised; the ASSERT stops the test before
  // EXPECT_STREQ would be handed a null pointer.
  ASSERT_NE(code, nullptr);
  EXPECT_STREQ(code, c.code);
}
INSTANTIATE_TEST_SUITE_P(Table, TranslationTargetTest, ::testing::ValuesIn(kTargets),
                         mvtest::CaseName());

TEST(ProgramTexts, RobotKeywordsAndNameAreTheirGbkBytes) {
  // The two byte sequences placed between a, b and c are removed by mv::RobotQuestion as keywords,
  // leaving only the plain letters, so the keywords must be known by exactly these bytes.
  EXPECT_EQ(mv::RobotQuestion("a\xD0\xA6\xBB\xB0"
                              "b\xC1\xE9\xC7\xA9"
                              "c"),
            "abc");
  // A body of only these two characters comes back as vu, so mv::RobotAnswerFromBody must know the
  // name by its exact bytes.
  EXPECT_EQ(mv::RobotAnswerFromBody("茉莉"), "vu");
}

}  // namespace
