/*
 * Checks the rules layer. Templates render named fields and report the first unknown field name.
 * mv::RuleDecider plays out runs of chat entries against rules parsed from JSON. ParseRules,
 * SerializeRules and DescribeProblem read, write and report on the rules file. In each decider
 * run, a step builds a ChatEntry, calls Decide with a time in milliseconds and calls Posted only
 * for a message, so the cooldown, own-post and rate checks see just the replies that went out.
 */
#include "chat/rules.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chat/replies.h"
#include "chat/rule_decider.h"
#include "chat_fixtures.h"
#include "support/case_name.h"

namespace {

using chattest::G;
using chattest::U;

// ---------------------------------------------------------------------------------------------
// Templates

struct TemplateCase {
  const char* name;
  std::string templateText;   // UTF-8
  mv::TemplateFields fields;  // UTF-8 here, converted before use
  std::string rendered;       // UTF-8
  std::string unknownField;   // UTF-8; empty when every field is known
};
MV_PRINT_CASE(TemplateCase)

mv::TemplateFields Fields(const std::string& nick, const std::string& level = "",
                          const std::string& gift = "", const std::string& count = "",
                          const std::string& answer = "") {
  // Arguments follow the TemplateFields member order (nickname, level, gift, count, answer), and
  // any field not given stays empty.
  return mv::TemplateFields{nick, level, gift, count, answer};
}

class TemplateTest : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(TemplateTest, RendersAndNamesUnknownFields) {
  const TemplateCase& c = GetParam();
  const mv::TemplateFields f{G(c.fields.nickname), G(c.fields.level), G(c.fields.gift),
                             G(c.fields.count), G(c.fields.answer)};
  // The nickname is wrapped in the own-message marks while the other fields go in bare, and an
  // inserted value is never read again for fields, so a nickname of {回答} stays as text.
  EXPECT_EQ(U(mv::RenderTemplate(G(c.templateText), f)), c.rendered);
  EXPECT_EQ(U(mv::UnknownTemplateField(G(c.templateText))), c.unknownField);
}

// Only an exact {name} counts as a field. A lone brace, empty braces or a name with a leading
// space stay as text. In {{昵称}} the inner field is replaced and the outer braces stay.
// UnknownTemplateField gives the first unknown name, so x is reported before y.
const TemplateCase kTemplateCases[] = {
    {"default_welcome", "欢迎 {昵称}", Fields("甲"), "欢迎 ※甲※", ""},
    {"default_gift", "感谢 {昵称} 礼物", Fields("甲"), "感谢 ※甲※ 礼物", ""},
    {"default_robot", "@ {昵称} {回答}", Fields("甲", "", "", "", "你好"), "@ ※甲※ 你好", ""},
    {"every_field", "{昵称}/{等级}/{礼物}/{数量}/{回答}", Fields("甲", "20", "火箭", "3", "好"),
     "※甲※/20/火箭/3/好", ""},
    {"no_field", "点点关注", Fields("甲"), "点点关注", ""},
    {"nickname_twice", "{昵称}{昵称}", Fields("甲"), "※甲※※甲※", ""},
    {"nickname_naming_a_field_stays_as_is", "欢迎 {昵称}", Fields("{回答}", "", "", "", "X"),
     "欢迎 ※{回答}※", ""},
    {"nickname_with_marks", "欢迎 {昵称}", Fields("※"), "欢迎 ※※※", ""},
    {"nickname_with_line_break_and_tab", "{昵称}", Fields("a\tb\nc"), "※a\tb\nc※", ""},
    {"empty_nickname_keeps_marks", "欢迎 {昵称}", Fields(""), "欢迎 ※※", ""},
    {"empty_field_value", "{礼物}x{数量}", Fields("甲"), "x", ""},
    {"lone_open_brace_is_text", "a{b", Fields("甲"), "a{b", ""},
    {"lone_close_brace_is_text", "a}b{昵称}", Fields("甲"), "a}b※甲※", ""},
    {"empty_braces_are_text", "{}{昵称}", Fields("甲"), "{}※甲※", ""},
    {"double_braces_around_field", "{{昵称}}", Fields("甲"), "{※甲※}", ""},
    {"unknown_field_named", "欢迎 {名字}", Fields("甲"), "欢迎 {名字}", "名字"},
    {"first_unknown_field_named", "{昵称}{x}{y}", Fields("甲"), "※甲※{x}{y}", "x"},
    {"field_name_is_exact", "{ 昵称}", Fields("甲"), "{ 昵称}", " 昵称"},
};
INSTANTIATE_TEST_SUITE_P(Table, TemplateTest, ::testing::ValuesIn(kTemplateCases),
                         mvtest::CaseName());

struct DefaultsCase {
  const char* name;
  std::string nick;  // UTF-8
};
MV_PRINT_CASE(DefaultsCase)

class DefaultTemplatesTest : public ::testing::TestWithParam<DefaultsCase> {};

// The default ReplyTemplates must render the same bytes as WelcomeMessage, GiftMessage and
// RobotMessage. An answer holding {昵称} is inserted as is and not expanded.
TEST_P(DefaultTemplatesTest, GiveTodaysMessagesByteForByte) {
  const std::string n = G(GetParam().nick);
  const mv::ReplyTemplates t;
  EXPECT_EQ(mv::RenderTemplate(t.welcome, mv::NicknameFields(n)),
            G("欢迎 ") + mv::kOwnMessageMark + n + mv::kOwnMessageMark);
  EXPECT_EQ(mv::RenderTemplate(t.gift, mv::NicknameFields(n)),
            G("感谢 ") + mv::kOwnMessageMark + n + mv::kOwnMessageMark + G(" 礼物"));
  EXPECT_EQ(
      mv::RenderTemplate(t.robot, mv::NicknameFields(n, G("答{昵称}"))),
      "@ " + std::string(mv::kOwnMessageMark) + n + mv::kOwnMessageMark + " " + G("答{昵称}"));
  EXPECT_EQ(mv::RenderTemplate(t.welcome, mv::NicknameFields(n)), mv::WelcomeMessage(n));
  EXPECT_EQ(mv::RenderTemplate(t.gift, mv::NicknameFields(n)), mv::GiftMessage(n));
  EXPECT_EQ(mv::RenderTemplate(t.robot, mv::NicknameFields(n, "a")), mv::RobotMessage(n, "a"));
}

// The nicknames include a field name, marks, empty text and surrounding spaces, so the checks only
// pass if the nickname is inserted exactly as given.
INSTANTIATE_TEST_SUITE_P(Table, DefaultTemplatesTest,
                         ::testing::Values(DefaultsCase{"plain", "小鱼"},
                                           DefaultsCase{"field_name", "{昵称}"},
                                           DefaultsCase{"marks", "※※"}, DefaultsCase{"empty", ""},
                                           DefaultsCase{"spaces", " a b "}),
                         mvtest::CaseName());

// ---------------------------------------------------------------------------------------------
// Decisions over a run of entries

struct Step {
  const char* kind;  // "welcome", "gift" or "chat"
  std::string nick;
  std::string level;
  std::string text;
  // Seconds since the run began; the test turns this into whole milliseconds, so 59.9 becomes
  // 59900.
  double atSeconds;
  std::string expect;     // the message (UTF-8), or "none:" + the reason's name
  std::string gift = "";  // a gift entry's gift and count, as the page gave them
  std::string count = "";
};

struct DecideCase {
  const char* name;
  // Read through LoadOrFail, so a rules problem fails the case instead of letting it run on
  // defaults.
  std::string rulesJson;
  std::vector<Step> steps;
  // Both thresholds default to "0", so only the cases about levels need to set them.
  std::string welcomeLevel = "0";
  std::string robotLevel = "0";
};
MV_PRINT_CASE(DecideCase)

mv::Rules LoadOrFail(const std::string& json) {
  // ParseRules fills rules and returns its problems. Each problem is reported as a test failure,
  // but the rules are still returned, so the steps run and may show further failures.
  mv::Rules rules;
  const std::vector<mv::RulesProblem> problems = mv::ParseRules(json, rules);
  for (const mv::RulesProblem& p : problems) ADD_FAILURE() << mv::DescribeProblem(p);
  return rules;
}

class DecideTest : public ::testing::TestWithParam<DecideCase> {};

TEST_P(DecideTest, PlaysOutOverTheLines) {
  const DecideCase& c = GetParam();
  // The decider is built once per case, so its cooldown, own-post and rate state carries from one
  // step to the next.
  mv::RuleDecider decider(LoadOrFail(c.rulesJson));
  mv::ChatOptions options;
  options.welcome = options.thankGifts = options.robot = true;
  options.welcomeLevel = c.welcomeLevel;
  options.robotLevel = c.robotLevel;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    mv::ChatEntry e;
    // Any kind other than welcome or gift becomes a chat entry.
    e.kind = std::string(s.kind) == "welcome" ? mv::kKindWelcome
             : std::string(s.kind) == "gift"  ? mv::kKindGift
                                              : mv::kKindChat;
    e.nickname = G(s.nick);
    e.level = G(s.level);
    e.text = G(s.text);
    e.gift = G(s.gift);
    e.count = G(s.count);
    // The cast truncates: 59.9 s gives 59900 ms, just under the 60000 ms of a 60-second cooldown.
    const int64_t at = static_cast<int64_t>(s.atSeconds * 1000);
    const mv::Decision d = decider.Decide(e, options, at);
    // A verdict other than a message becomes none: plus its VerdictName, for example
    // none:cooldown, which is the form the expect strings use.
    const std::string got = d.verdict == mv::Verdict::kMessage
                                ? U(d.message)
                                : std::string("none:") + mv::VerdictName(d.verdict);
    EXPECT_EQ(got, s.expect) << "step " << i;
    // Posted is called only for messages, as if they had been sent; the cooldown, own-post and
    // rate cases rely on it.
    if (d.verdict == mv::Verdict::kMessage) decider.Posted(d, at);
  }
}

// A single contains rule with no cooldown given; cooldown_takes_the_line shows the default is 60
// seconds, refusing at 59.9 s and answering at 60 s.
const char kAsk[] = R"({"keywords": [{"pattern": "几点下播", "reply": "{昵称} 晚上十点下播哦"}]})";

// Rules are tried in order, and the first enabled rule that matches and whose minLevel the entry
// reaches gives the reply. A matching rule still on cooldown gives cooldown instead of falling
// through, as "ab" shows. Contains is case-sensitive unless ignoreCase is set. Exact compares the
// trimmed text. A regex may match anywhere unless it is anchored. A chat line with vu and no
// matching rule goes to the robot.
const DecideCase kDecideCases[] = {
    {"contains_answers_with_nickname",
     kAsk,
     {{"chat", "甲", "1", "主播几点下播", 0, "※甲※ 晚上十点下播哦"}}},
    {"contains_no_match", kAsk, {{"chat", "甲", "1", "主播好", 0, "none:no-rule"}}},
    {"contains_case_sensitive_by_default",
     R"({"keywords": [{"pattern": "QQ", "reply": "no"}]})",
     {{"chat", "甲", "1", "qq群多少", 0, "none:no-rule"},
      {"chat", "甲", "1", "QQ群多少", 1, "no"}}},
    {"contains_ignore_case",
     R"({"keywords": [{"pattern": "QQ", "ignoreCase": true, "reply": "yes"}]})",
     {{"chat", "甲", "1", "qq群多少", 0, "yes"}}},
    {"exact_whole_text_only",
     R"({"keywords": [{"match": "exact", "pattern": "下播", "reply": "r",
                       "cooldownSeconds": 0}]})",
     {{"chat", "甲", "1", "几点下播", 0, "none:no-rule"},
      {"chat", "甲", "1", " 下播 ", 1, "r"},
      {"chat", "甲", "1", "下播", 2, "r"}}},
    {"exact_ignore_case",
     R"({"keywords": [{"match": "exact", "pattern": "Hi", "ignoreCase": true, "reply": "r"}]})",
     {{"chat", "甲", "1", "hI", 0, "r"}}},
    {"regex_match",
     R"({"keywords": [{"match": "regex", "pattern": "^几点(开|下)播", "reply": "r",
                       "cooldownSeconds": 0}]})",
     {{"chat", "甲", "1", "几点开播", 0, "r"},
      {"chat", "甲", "1", "请问几点开播", 1, "none:no-rule"}}},
    {"regex_case",
     R"({"keywords": [{"match": "regex", "pattern": "b+", "reply": "r", "cooldownSeconds": 0},
                      {"match": "regex", "pattern": "c+", "ignoreCase": true, "reply": "s"}]})",
     {{"chat", "甲", "1", "aBB", 0, "none:no-rule"}, {"chat", "甲", "1", "aCC", 1, "s"}}},
    {"below_min_level_falls_to_next_rule",
     R"({"keywords": [{"pattern": "下播", "reply": "vip", "minLevel": 10},
                      {"pattern": "下播", "reply": "all"}]})",
     {{"chat", "甲", "9", "下播", 0, "all"}, {"chat", "乙", "10", "下播", 1, "vip"}}},
    {"below_every_rule_is_no_rule",
     R"({"keywords": [{"pattern": "下播", "reply": "vip", "minLevel": 10}]})",
     {{"chat", "甲", "", "下播", 0, "none:no-rule"}}},
    {"first_match_wins",
     R"({"keywords": [{"pattern": "下", "reply": "first"}, {"pattern": "下播", "reply": "second"}]})",
     {{"chat", "甲", "1", "下播", 0, "first"}}},
    {"disabled_rule_skipped",
     R"({"keywords": [{"pattern": "下播", "reply": "off", "enabled": false},
                      {"pattern": "下播", "reply": "on"}]})",
     {{"chat", "甲", "1", "下播", 0, "on"}}},
    {"cooldown_takes_the_line",
     kAsk,
     {{"chat", "甲", "1", "几点下播", 0, "※甲※ 晚上十点下播哦"},
      {"chat", "乙", "1", "几点下播", 30, "none:cooldown"},
      {"chat", "丙", "1", "vu 几点下播", 59.9, "none:cooldown"},
      {"chat", "丁", "1", "几点下播", 60, "※丁※ 晚上十点下播哦"}}},
    {"cooldown_is_per_rule",
     R"({"keywords": [{"pattern": "a", "reply": "A"}, {"pattern": "b", "reply": "B"}]})",
     {{"chat", "甲", "1", "a", 0, "A"},
      {"chat", "甲", "1", "ab", 1, "none:cooldown"},
      {"chat", "甲", "1", "b", 2, "B"}}},
    {"keyword_line_not_sent_to_robot",
     kAsk,
     {{"chat", "甲", "1", "vu 几点下播", 0, "※甲※ 晚上十点下播哦"}}},
    {"robot_when_no_rule",
     kAsk,
     {{"chat", "甲", "1", "vu 你好", 0, "none:robot"},
      {"chat", "甲", "1", "你好", 1, "none:no-rule"}}},
    {"robot_threshold",
     R"({"version": 1})",
     {{"chat", "甲", "4", "vu 你好", 0, "none:level"},
      {"chat", "甲", "5", "vu 你好", 1, "none:robot"}},
     "0",
     "5"},
    {"welcome_threshold_and_template",
     R"({"templates": {"welcome": "{昵称} 来了 Lv{等级}"}})",
     {{"welcome", "甲", "19", "", 0, "none:level"},
      {"welcome", "乙", "20", "", 1, "※乙※ 来了 Lv20"}},
     "20"},
    {"gift_template",
     R"({"templates": {"gift": "谢谢 {昵称} 的 {礼物}"}})",
     {{"gift", "甲", "", "", 0, "谢谢 ※甲※ 的 "}}},
    {"gift_template_with_the_pages_gift_and_count",
     R"({"templates": {"gift": "感谢 {昵称} 送的 {数量} 个 {礼物}"}})",
     {{"gift", "甲", "", "", 0, "感谢 ※甲※ 送的 10 个 荧光棒", "荧光棒", "10"},
      {"gift", "乙", "", "", 1, "感谢 ※乙※ 送的  个 "},
      {"gift", "丙", "", "", 2, "感谢 ※丙※ 送的 3 个 ", "", "3"}}},
    {"default_gift_template_leaves_gift_and_count_out",
     "{}",
     {{"gift", "甲", "", "", 0, "感谢 ※甲※ 礼物", "荧光棒", "10"}}},
    {"gift_and_count_in_a_keyword_reply_of_a_chat_line_are_empty",
     R"({"keywords": [{"pattern": "谢谢", "reply": "{昵称}{礼物}{数量}"}]})",
     {{"chat", "甲", "1", "谢谢", 0, "※甲※"}}},
    {"gift_name_holding_a_field_stays_as_is",
     R"({"templates": {"gift": "{礼物}/{数量}"}})",
     {{"gift", "甲", "", "", 0, "{昵称}/{回答}", "{昵称}", "{回答}"}}},
    {"own_mark_before_any_rule", kAsk, {{"chat", "甲", "1", "※乙※ 几点下播", 0, "none:own-mark"}}},
    {"own_post_for_ten_minutes",
     R"({"keywords": [{"pattern": "下播", "reply": "晚上十点下播", "cooldownSeconds": 0}]})",
     {{"chat", "甲", "1", "几点下播", 0, "晚上十点下播"},
      {"chat", "乙", "1", "晚上十点下播", 100, "none:own-post"},
      {"chat", "乙", "1", " 晚上十点下播 ", 599.9, "none:own-post"},
      {"chat", "乙", "1", "晚上十点下播", 700, "晚上十点下播"}}},
    {"own_post_as_the_room_shows_it",
     R"({"keywords": [{"pattern": "关注", "reply": "点点\r\n关注\n", "cooldownSeconds": 0}]})",
     {{"chat", "甲", "1", "关注", 0, "点点\r\n关注\n"},
      {"chat", "乙", "1", "点点关注", 1, "none:own-post"}}},
    {"blocked_nickname_never_answered",
     R"({"blockedNicknames": ["机器人"], "keywords": [{"pattern": "a", "reply": "r"}]})",
     {{"welcome", "机器人", "50", "", 0, "none:blocked-nickname"},
      {"gift", "机器人", "", "", 1, "none:blocked-nickname"},
      {"chat", "机器人", "50", "a", 2, "none:blocked-nickname"},
      {"chat", "机器人", "50", "vu a", 3, "none:blocked-nickname"},
      {"welcome", "机器人2", "50", "", 4, "欢迎 ※机器人2※"}}},
    {"blocked_word_in_template_or_nickname",
     R"({"blockedWords": ["坏"], "keywords": [{"pattern": "a", "reply": "坏了"}]})",
     {{"welcome", "坏人", "1", "", 0, "none:blocked-word"},
      {"welcome", "好人", "1", "", 1, "欢迎 ※好人※"},
      {"chat", "甲", "1", "a", 2, "none:blocked-word"}}},
    {"rate_cap_per_minute",
     R"({"maxPostsPerMinute": 2})",
     {{"welcome", "甲", "1", "", 0, "欢迎 ※甲※"},
      {"welcome", "乙", "1", "", 1, "欢迎 ※乙※"},
      {"welcome", "丙", "1", "", 2, "none:rate"},
      {"gift", "丙", "1", "", 59, "none:rate"},
      {"welcome", "丁", "1", "", 60, "欢迎 ※丁※"}}},
};
// An own-message mark refuses a line before any rule. A line equal to one of the program's posts,
// trimmed and with line breaks removed, is own-post: refused at 599.9 s and answered at 700 s.
// Blocked nicknames must match whole, since 机器人2 is welcomed, and they apply to every kind. A
// blocked word is checked in the nickname and in the rendered reply. With a cap of 2, posts at 0 s
// and 1 s refuse 2 s and 59 s, and 60 s passes.
INSTANTIATE_TEST_SUITE_P(Table, DecideTest, ::testing::ValuesIn(kDecideCases), mvtest::CaseName());

// Default rules cap posts at twelve: gifts one second apart pass for i from 0 to 11, and the
// thirteenth, at 12 s, is refused as rate.
TEST(RuleDecider, DefaultCapIsTwelvePostsAMinute) {
  mv::RuleDecider decider;
  mv::ChatOptions options;
  options.thankGifts = true;
  for (int i = 0; i < 13; ++i) {
    mv::ChatEntry e;
    e.kind = mv::kKindGift;
    e.nickname = "n" + std::to_string(i);
    // Times are in milliseconds, so 1000 * i spaces the gifts one second apart, all within one
    // minute.
    const mv::Decision d = decider.Decide(e, options, 1000 * i);
    EXPECT_EQ(d.verdict, i < 12 ? mv::Verdict::kMessage : mv::Verdict::kRate) << i;
    if (d.verdict == mv::Verdict::kMessage) decider.Posted(d, 1000 * i);
  }
}

TEST(RuleDecider, BlockedWordIsNamed) {
  mv::Rules rules;
  rules.blockedWords = {G("好"), G("坏")};
  const mv::RuleDecider decider(rules);
  // CheckOutgoing checks a finished message on its own. blockedWord names the word that was found,
  // here the second entry of the list, since the first does not occur in the message.
  const mv::Decision d = decider.CheckOutgoing(G("@ ※甲※ 坏了"), 0);
  EXPECT_EQ(d.verdict, mv::Verdict::kBlockedWord);
  EXPECT_EQ(U(d.blockedWord), "坏");
}

TEST(RuleDecider, OptionsOffPostNothing) {
  const mv::RuleDecider decider;
  const mv::ChatOptions off;
  mv::ChatEntry e;
  e.kind = mv::kKindWelcome;
  // With every box unticked, welcome and gift entries give kOff, but a chat line holding vu gives
  // kNoRule rather than kOff.
  EXPECT_EQ(decider.Decide(e, off, 0).verdict, mv::Verdict::kOff);
  e.kind = mv::kKindGift;
  EXPECT_EQ(decider.Decide(e, off, 0).verdict, mv::Verdict::kOff);
  e.kind = mv::kKindChat;
  e.text = "vu hi";
  EXPECT_EQ(decider.Decide(e, off, 0).verdict, mv::Verdict::kNoRule);
}

// ---------------------------------------------------------------------------------------------
// The rules file

TEST(RulesFile, VersionOnlyGivesTheDefaults) {
  // The non-default cap set beforehand shows that ParseRules resets every field, not just the keys
  // present in the JSON.
  mv::Rules rules;
  rules.maxPostsPerMinute = 3;
  EXPECT_TRUE(mv::ParseRules(R"({"version": 1})", rules).empty());
  EXPECT_EQ(rules, mv::Rules{});
  EXPECT_TRUE(mv::ParseRules("{}", rules).empty());
  EXPECT_EQ(rules, mv::Rules{});
}

TEST(RulesFile, ReadsTheDocumentedExample) {
  // The templates written here must equal a default ReplyTemplates, as the check after parsing
  // requires.
  const char kExample[] = R"({"version": 1,
 "templates": {"welcome": "欢迎 {昵称}", "gift": "感谢 {昵称} 礼物", "robot": "@ {昵称} {回答}"},
 "keywords": [{"match": "contains", "pattern": "几点下播", "ignoreCase": false, "reply": "{昵称} 晚上十点下播哦",
               "minLevel": 0, "cooldownSeconds": 60, "enabled": true}],
 "timed": {"enabled": false, "intervalMinutes": 10, "order": "inTurn", "texts": ["点点关注不迷路"]},
 "blockedNicknames": [], "blockedWords": [], "maxPostsPerMinute": 12})";
  mv::Rules rules;
  ASSERT_TRUE(mv::ParseRules(kExample, rules).empty());
  EXPECT_EQ(rules.templates, mv::ReplyTemplates{});
  ASSERT_EQ(rules.keywords.size(), 1u);
  EXPECT_EQ(U(rules.keywords[0].pattern), "几点下播");
  EXPECT_EQ(U(rules.keywords[0].reply), "{昵称} 晚上十点下播哦");
  EXPECT_EQ(rules.keywords[0].cooldownSeconds, 60);
  ASSERT_EQ(rules.timed.texts.size(), 1u);
  EXPECT_EQ(U(rules.timed.texts[0]), "点点关注不迷路");
}

TEST(RulesFile, SavedRulesLoadAsTheyWere) {
  mv::Rules rules;
  rules.templates.welcome = G("{昵称} 来了 \"引号\" \\ {等级}");
  // The braces fill the keyword rule's members in declaration order, so these lists must follow
  // that order.
  rules.keywords.push_back(
      {mv::MatchMode::kRegex, G("^几点(开|下)播$"), true, G("{昵称} 十点"), 5, 0, false});
  rules.keywords.push_back({mv::MatchMode::kExact, G("下播"), false, G("好"), 0, 30, true});
  rules.timed = {true, 3, mv::TimedOrder::kRandom, {G("点点关注"), G("\t换行\n")}};
  rules.blockedNicknames = {G("机器人"), G("主播")};
  rules.blockedWords = {G("坏")};
  rules.maxPostsPerMinute = 5;
  // The saved text must hold the version key and raw UTF-8. Loading it must give equal rules, and
  // saving those must give the same text again.
  const std::string saved = mv::SerializeRules(rules);
  EXPECT_NE(saved.find("\"version\": 1"), std::string::npos) << saved;
  EXPECT_NE(saved.find("几点"), std::string::npos) << "UTF-8, not escaped: " << saved;
  mv::Rules loaded;
  const std::vector<mv::RulesProblem> problems = mv::ParseRules(saved, loaded);
  EXPECT_TRUE(problems.empty()) << (problems.empty() ? "" : mv::DescribeProblem(problems[0]));
  EXPECT_EQ(loaded, rules);
  EXPECT_EQ(mv::SerializeRules(loaded), saved);
}

TEST(RulesFile, NewerVersionIsRefusedClearly) {
  mv::Rules rules;
  const std::vector<mv::RulesProblem> problems =
      mv::ParseRules(R"({"version": 2, "keywords": "whatever"})", rules);
  ASSERT_EQ(problems.size(), 1u);
  // One problem comes back for a newer version, and the bad keywords value adds none, so the other
  // keys are not reported once the version is refused.
  EXPECT_EQ(mv::DescribeProblem(problems[0]),
            "version: the rules file has format version 2, newer than this program reads (1)");
}

struct ProblemCase {
  const char* name;
  std::string json;
  std::vector<std::string> described;  // DescribeProblem of each, in order
};
MV_PRINT_CASE(ProblemCase)

class RulesProblemTest : public ::testing::TestWithParam<ProblemCase> {};

// A whole number must be a JSON integer: the text "10" and the fraction 1.5 are both refused as
// minLevel, and a version written as text is refused the same way.
TEST_P(RulesProblemTest, NamesThePlace) {
  mv::Rules rules;
  std::vector<std::string> got;
  for (const mv::RulesProblem& p : mv::ParseRules(GetParam().json, rules))
    got.push_back(mv::DescribeProblem(p));
  EXPECT_EQ(got, GetParam().described);
}

// Unknown keys are ignored at every level. Places are dotted keys with zero-based list indices, so
// the third rule is keywords[2]. A regular expression's error carries its message and offset, for
// example offset 3 for a(b.
const ProblemCase kProblemCases[] = {
    {"unknown_keys_ignored", R"({"version": 1, "colour": "red", "timed": {"x": 1}})", {}},
    {"wrong_type_in_third_rule",
     R"({"keywords": [{"pattern": "a"}, {"pattern": "b"}, {"pattern": "c", "minLevel": "10"}]})",
     {"keywords[2].minLevel: expected a whole number"}},
    {"fraction_is_not_a_level",
     R"({"keywords": [{"pattern": "a", "minLevel": 1.5}]})",
     {"keywords[0].minLevel: expected a whole number"}},
    {"unknown_match",
     R"({"keywords": [{"match": "glob", "pattern": "a"}]})",
     {"keywords[0].match: unknown match \"glob\" (contains, exact or regex)"}},
    {"unknown_order",
     R"({"timed": {"order": "shuffle"}})",
     {"timed.order: unknown order \"shuffle\" (inTurn or random)"}},
    {"interval_below_one",
     R"({"timed": {"intervalMinutes": 0}})",
     {"timed.intervalMinutes: must be at least 1"}},
    {"cap_below_one", R"({"maxPostsPerMinute": 0})", {"maxPostsPerMinute: must be at least 1"}},
    {"pattern_that_does_not_compile",
     R"({"keywords": [{"match": "regex", "pattern": "a(b"}]})",
     {"keywords[0].pattern: the regular expression does not compile: missing closing "
      "parenthesis at offset 3"}},
    {"empty_pattern",
     R"({"keywords": [{"reply": "r"}]})",
     {"keywords[0].pattern: the pattern is empty"}},
    {"unknown_template_field",
     R"({"templates": {"welcome": "欢迎 {名字}"}})",
     {"templates.welcome: unknown field {名字}"}},
    {"unknown_reply_field",
     R"({"keywords": [{"pattern": "a", "reply": "{nick}"}]})",
     {"keywords[0].reply: unknown field {nick}"}},
    {"text_list_with_a_number",
     R"({"blockedWords": ["a", 1]})",
     {"blockedWords[1]: expected a text"}},
    {"templates_not_an_object", R"({"templates": "欢迎"})", {"templates: expected an object"}},
    {"keywords_not_a_list", R"({"keywords": {}})", {"keywords: expected a list of rules"}},
    {"rule_not_an_object", R"({"keywords": [1]})", {"keywords[0]: expected an object"}},
    {"flag_not_a_boolean",
     R"({"timed": {"enabled": 1}})",
     {"timed.enabled: expected true or false"}},
    {"version_as_text", R"({"version": "1"})", {"version: expected a whole number"}},
    {"not_an_object", "[]", {"expected a JSON object"}},
    {"several_problems_all_named",
     R"({"timed": {"intervalMinutes": -1},
         "keywords": [{"match": "regex", "pattern": "(", "reply": "{x}", "cooldownSeconds": -1}]})",
     {"keywords[0].pattern: the regular expression does not compile: missing closing "
      "parenthesis at offset 1",
      "keywords[0].reply: unknown field {x}", "keywords[0].cooldownSeconds: must be 0 or more",
      "timed.intervalMinutes: must be at least 1"}},
};
// In several_problems_all_named the keyword problems are listed before the timed one although
// timed comes first in the JSON, so the order of problems follows ParseRules' own checking order.
INSTANTIATE_TEST_SUITE_P(Table, RulesProblemTest, ::testing::ValuesIn(kProblemCases),
                         mvtest::CaseName());

TEST(RulesFile, BrokenJsonIsRefused) {
  mv::Rules rules;
  // The input stops after a comma, so the JSON itself is broken. Only the empty place and the
  // start of the message are fixed here, not the parser's wording after that.
  const std::vector<mv::RulesProblem> problems = mv::ParseRules(R"({"version": 1,)", rules);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].place, "");
  EXPECT_EQ(problems[0].message.rfind("not valid JSON: ", 0), 0u) << problems[0].message;
}

}  // namespace
