/*
 * Checks the reply logic. mv::WantsReply decides from an entry's kind, level and text and from the
 * ticked options whether to answer. mv::LevelNumber reads a level text as a whole number.
 * mv::ComposeReply builds the message through FakeServices, which records each robot and
 * translation request in order. Entry and AllOn build the inputs: AllOn ticks welcome, gift thanks
 * and the robot, with given level thresholds.
 */
#include "chat/replies.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chat_fixtures.h"
#include "support/case_name.h"

namespace {

using chattest::FakeServices;
using chattest::G;
using chattest::U;
using mv::ChatEntry;
using mv::ChatOptions;

// The braces fill ChatEntry in member order (nickname, text, kind, level), so this list must
// follow that order. Nickname, text and level go through G, and the kind is kept as given.
ChatEntry Entry(const char* kind, const std::string& nick, const std::string& level,
                const std::string& text = "") {
  return ChatEntry{G(nick), G(text), kind, G(level)};
}

ChatOptions AllOn(const std::string& welcomeLevel = "20", const std::string& robotLevel = "20") {
  ChatOptions o;
  o.welcome = o.thankGifts = o.robot = true;
  o.welcomeLevel = G(welcomeLevel);
  o.robotLevel = G(robotLevel);
  return o;
}

struct DecisionCase {
  const char* name;
  ChatEntry entry;
  ChatOptions options;
  bool replies;
};
MV_PRINT_CASE(DecisionCase)

class WantsReplyTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(WantsReplyTest, Decides) {
  EXPECT_EQ(mv::WantsReply(GetParam().entry, GetParam().options), GetParam().replies);
}

// The member pointer lets one helper untick any of the bool boxes; o is a by-value copy, so the
// caller's options stay ticked.
ChatOptions Without(ChatOptions o, bool ChatOptions::*box) {
  o.*box = false;
  return o;
}

// Thresholds are read as whole numbers: 19.5 reads as 19, so level 19 passes it, and 20.5 reads as
// 20, which refuses 19. An empty or non-numeric threshold counts as 0. Gift thanks ignore the
// level, since level 1 passes with a threshold of 99. A chat line needs a lower-case vu and no
// own-message mark.
const DecisionCase kDecisionCases[] = {
    {"welcome_19_below_20", Entry(mv::kKindWelcome, "甲", "19"), AllOn("20"), false},
    {"welcome_20_at_20", Entry(mv::kKindWelcome, "甲", "20"), AllOn("20"), true},
    {"noble_100_at_100", Entry(mv::kKindWelcome, "贵族", "100"), AllOn("100"), true},
    {"noble_100_below_101", Entry(mv::kKindWelcome, "贵族", "100"), AllOn("101"), false},
    {"empty_threshold_is_0", Entry(mv::kKindWelcome, "甲", ""), AllOn(""), true},
    {"empty_level_is_0", Entry(mv::kKindWelcome, "甲", ""), AllOn("1"), false},
    {"full_width_threshold", Entry(mv::kKindWelcome, "甲", "20"), AllOn("２０"), true},
    {"full_width_threshold_above", Entry(mv::kKindWelcome, "甲", "19"), AllOn("２０"), false},
    {"threshold_with_blanks_and_text", Entry(mv::kKindWelcome, "甲", "20"), AllOn(" 20级"), true},
    {"threshold_19_5_takes_19", Entry(mv::kKindWelcome, "甲", "19"), AllOn("19.5"), true},
    {"threshold_20_5_refuses_19", Entry(mv::kKindWelcome, "甲", "19"), AllOn("20.5"), false},
    {"robot_threshold_19_5_takes_19", Entry(mv::kKindChat, "甲", "19", "vu"), AllOn("0", "19.5"),
     true},
    {"threshold_not_a_number", Entry(mv::kKindWelcome, "甲", "0"), AllOn("abc"), true},
    {"welcome_box_unticked", Entry(mv::kKindWelcome, "甲", "50"),
     Without(AllOn(), &ChatOptions::welcome), false},
    {"gift_ticked", Entry(mv::kKindGift, "甲", "1"), AllOn("99"), true},
    {"gift_unticked", Entry(mv::kKindGift, "甲", "99"), Without(AllOn(), &ChatOptions::thankGifts),
     false},
    {"chat_at_vu_question", Entry(mv::kKindChat, "甲", "20", "@vu 今天天气"), AllOn("0", "20"),
     true},
    {"chat_vu_only", Entry(mv::kKindChat, "甲", "20", "vuvu"), AllOn("0", "20"), true},
    {"chat_without_vu", Entry(mv::kKindChat, "甲", "20", "VU 你好"), AllOn("0", "20"), false},
    {"chat_own_mark", Entry(mv::kKindChat, "甲", "20", "@ ※乙※ vu"), AllOn("0", "20"), false},
    {"chat_below_robot_level", Entry(mv::kKindChat, "甲", "19", "vu"), AllOn("0", "20"), false},
    {"chat_full_width_level", Entry(mv::kKindChat, "甲", "２０", "vu"), AllOn("0", "20"), true},
    {"chat_robot_unticked", Entry(mv::kKindChat, "甲", "50", "vu"),
     Without(AllOn(), &ChatOptions::robot), false},
    {"unknown_kind", Entry("", "甲", "50", "vu"), AllOn(), false},
};
INSTANTIATE_TEST_SUITE_P(Table, WantsReplyTest, ::testing::ValuesIn(kDecisionCases),
                         mvtest::CaseName());

struct LevelCase {
  const char* name;
  std::string text;  // UTF-8
  int64_t expected;
};
MV_PRINT_CASE(LevelCase)

class LevelNumberTest : public ::testing::TestWithParam<LevelCase> {};

// Fractions are cut toward zero: 19.999 gives 19 and -2.7 gives -2. Numbers beyond 64 bits clamp
// to INT64_MAX or INT64_MIN.
TEST_P(LevelNumberTest, IsTheLeadingNumberAsAnInteger) {
  EXPECT_EQ(mv::LevelNumber(G(GetParam().text)), GetParam().expected);
}

const LevelCase kLevelCases[] = {
    {"digits", "25", 25},
    {"full_width_digits", "２５", 25},
    {"blanks_and_text_after", "  30abc", 30},
    {"empty", "", 0},
    {"no_number", "等级", 0},
    {"negative", "-3", -3},
    {"fraction_dropped", "19.5", 19},
    {"fraction_just_below_next", "19.999", 19},
    {"negative_fraction_toward_zero", "-2.7", -2},
    {"full_width_fraction", "１９．５", 19},
    {"small_fraction", "0.9", 0},
    {"beyond_64_bits", "99999999999999999999999", INT64_MAX},
    {"below_64_bits", "-99999999999999999999999", INT64_MIN},
};
INSTANTIATE_TEST_SUITE_P(Table, LevelNumberTest, ::testing::ValuesIn(kLevelCases),
                         mvtest::CaseName());

struct MessageCase {
  const char* name;
  ChatEntry entry;
  bool tail;
  std::string expected;            // UTF-8
  std::vector<std::string> asked;  // UTF-8, in order
};
MV_PRINT_CASE(MessageCase)

class ComposeReplyTest : public ::testing::TestWithParam<MessageCase> {};

// The fake gives its robot answers in order, one per request, and every translation returns
// Thanks, so the expected text shows which answer each part used.
TEST_P(ComposeReplyTest, BuildsTheMessageByteForByte) {
  const MessageCase& c = GetParam();
  FakeServices services;
  services.robotAnswers = {G("答一"), G("答二")};
  services.translation = "Thanks";
  ChatOptions options = AllOn("0", "0");
  options.englishTail = c.tail;
  // Both the composed text and the list of requests are compared, which fixes the order of service
  // calls as well as the message.
  EXPECT_EQ(U(mv::ComposeReply(c.entry, options, services)), c.expected);
  std::vector<std::string> asked;
  for (const std::string& a : services.asked) asked.push_back(U(a));
  EXPECT_EQ(asked, c.asked);
}

// The gift and welcome cases show that the text sent for translation carries the nickname without
// the own-message marks, while the posted line keeps them.
const MessageCase kMessageCases[] = {
    {"gift", Entry(mv::kKindGift, "天才的白云", "5"), false, "感谢 ※天才的白云※ 礼物", {}},
    {"gift_tail",
     Entry(mv::kKindGift, "天才的白云", "5"),
     true,
     "感谢 ※天才的白云※ 礼物Thanks",
     {"translate:英:感谢 天才的白云 礼物"}},
    {"welcome", Entry(mv::kKindWelcome, "小明", "25"), false, "欢迎 ※小明※", {}},
    {"welcome_tail",
     Entry(mv::kKindWelcome, "小明", "25"),
     true,
     "欢迎 ※小明※Thanks",
     {"translate:英:欢迎 小明"}},
    {"robot",
     Entry(mv::kKindChat, "爱看", "30", "@vu 讲个故事"),
     false,
     "@ ※爱看※ 答一",
     {"robot:@ 讲个故事"}},
    {"robot_vu_only",
     Entry(mv::kKindChat, "爱看", "30", "vuvu"),
     false,
     "@ ※爱看※ 答一",
     {"robot:"}},
    // With the tail the robot is asked twice, A1 first (every "vu" removed), then A2 (every
    // "@vu" removed); the posted Chinese part is A1, the tail translates the line built on A2.
    {"robot_tail",
     Entry(mv::kKindChat, "爱看", "30", "@vu 讲个vu故事"),
     true,
     "@ ※爱看※ 答一Thanks",
     {"robot:@ 讲个故事", "robot: 讲个vu故事", "translate:英:@ ※爱看※ 答二"}},
};
INSTANTIATE_TEST_SUITE_P(Table, ComposeReplyTest, ::testing::ValuesIn(kMessageCases),
                         mvtest::CaseName());

// Empty service answers leave the answer and the tail empty rather than dropping the reply, so the
// robot line still ends with the space after the marked nickname.
TEST(ComposeReply, FailedRobotAndTranslationLeaveTheirPartsEmpty) {
  FakeServices services;  // answers empty texts
  ChatOptions options = AllOn("0", "0");
  options.englishTail = true;
  EXPECT_EQ(U(mv::ComposeReply(Entry(mv::kKindChat, "甲", "5", "vu?"), options, services)),
            "@ ※甲※ ");
  EXPECT_EQ(U(mv::ComposeReply(Entry(mv::kKindGift, "甲", "5"), options, services)),
            "感谢 ※甲※ 礼物");
}

// Only CR LF pairs and lone LF are removed; the x\ry case shows that a lone CR stays in the text.
TEST(TypedMessage, LineBreaksAreRemoved) {
  EXPECT_EQ(mv::TypedMessage("a\r\nb\r\n\r\nc"), "abc");
  EXPECT_EQ(mv::TypedMessage("a\nb"), "ab");
  EXPECT_EQ(mv::TypedMessage(""), "");
  EXPECT_EQ(mv::TypedMessage("x\ry"), "x\ry");
  // Chinese text around the line break keeps its characters.
  EXPECT_EQ(mv::TypedMessage(G("好") + "\r\n" + G("的")), G("好的"));
}

}  // namespace
