// `mvcli rules` as a person runs it: checking a rules file, and playing entries through it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/mvcli_run.h"

namespace {

// status is the expected exit code: 0 when the file passes, 1 when problems are printed.
struct CheckCase {
  const char* name;
  std::string file;
  int status;
  std::string out;
};
MV_PRINT_CASE(CheckCase)

class MvcliRulesCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(MvcliRulesCheck, PrintsEachProblemWithItsPlace) {
  const CheckCase& c = GetParam();
  const std::string file = mvtest::MvcliTempFile("rules.json", c.file);
  const mvtest::MvcliRun run = mvtest::RunMvcli({"rules", "check", file});
  std::remove(file.c_str());
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
}

// EmptyObject passes, so every field may be left out. In EveryProblem, keywords[0] has no match
// and draws no problem, while "like", the quoted "3" and "loop" each do. The regex error reports
// offset 2 inside "[a". The expected string fixes the order in which the problems print, and that
// order is not the order of the fields in the file.
INSTANTIATE_TEST_SUITE_P(
    Table, MvcliRulesCheck,
    ::testing::Values(
        CheckCase{"Sound",
                  R"({"version": 1, "keywords": [{"match": "regex", "pattern": "^几点"}],
                      "timed": {"texts": ["点点关注"]}})",
                  0, ""},
        CheckCase{"EmptyObject", "{}", 0, ""},
        CheckCase{"NewerVersion", R"({"version": 7})", 1,
                  "problem\tversion\tthe rules file has format version 7, newer than this "
                  "program reads (1)\n"},
        CheckCase{"EveryProblem",
                  R"({"templates": {"gift": "谢谢 {名字}"},
                      "keywords": [{"pattern": "a"}, {"match": "like", "pattern": "b"},
                                   {"match": "regex", "pattern": "[a", "minLevel": "3"}],
                      "timed": {"intervalMinutes": 0, "order": "loop"}})",
                  1,
                  "problem\tkeywords[1].match\tunknown match \"like\" (contains, exact or "
                  "regex)\n"
                  "problem\tkeywords[2].minLevel\texpected a whole number\n"
                  "problem\ttimed.order\tunknown order \"loop\" (inTurn or random)\n"
                  "problem\ttemplates.gift\tunknown field {名字}\n"
                  "problem\tkeywords[2].pattern\tthe regular expression does not compile: "
                  "missing terminating ] for character class at offset 2\n"
                  "problem\ttimed.intervalMinutes\tmust be at least 1\n"},
        CheckCase{"BrokenJson", "{\"version\": 1", 1,
                  "problem\t\tnot valid JSON: [json.exception.parse_error.101] parse error at "
                  "line 1, column 14: syntax error while parsing object - unexpected end of "
                  "input; expected '}'\n"}),
    mvtest::CaseName());

// Every read failure prints a problem line with an empty place field and exits 1.
TEST(MvcliRules, CheckUnreadableFile) {
  const mvtest::MvcliRun run = mvtest::RunMvcli({"rules", "check", "/nonexistent/rules.json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "problem\t\tcannot read /nonexistent/rules.json\n");
}

// Naming a folder counts as an unreadable file, with the same message as a missing file.
TEST(MvcliRules, CheckFolderIsAnUnreadableFile) {
  const mvtest::MvcliRun run = mvtest::RunMvcli({"rules", "check", "/"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "problem\t\tcannot read /\n");
}

// These are, in turn: no subcommand, check without a file, reply without a file, --robot-level
// without its number, and an unknown subcommand.
TEST(MvcliRules, UsageErrors) {
  EXPECT_EQ(mvtest::RunMvcli({"rules"}).status, 2);
  EXPECT_EQ(mvtest::RunMvcli({"rules", "check"}).status, 2);
  EXPECT_EQ(mvtest::RunMvcli({"rules", "reply"}).status, 2);
  EXPECT_EQ(mvtest::RunMvcli({"rules", "reply", "f", "--robot-level"}).status, 2);
  EXPECT_EQ(mvtest::RunMvcli({"rules", "burn", "f"}).status, 2);
}

// options go after the rules file name. input is sent to standard input, one JSON entry per line.
struct ReplyCase {
  const char* name;
  std::string file;
  std::vector<std::string> options;
  std::string input;
  int status;
  std::string out;
};
MV_PRINT_CASE(ReplyCase)

class MvcliRulesReply : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(MvcliRulesReply, PrintsALineForEachEntry) {
  const ReplyCase& c = GetParam();
  const std::string file = mvtest::MvcliTempFile("rules.json", c.file);
  // Options are appended after the file so the command reads `rules reply FILE [options]`.
  std::vector<std::string> args = {"rules", "reply", file};
  args.insert(args.end(), c.options.begin(), c.options.end());
  const mvtest::MvcliRun run = mvtest::RunMvcli(args, c.input);
  std::remove(file.c_str());
  EXPECT_EQ(run.status, c.status);
  EXPECT_EQ(run.out, c.out);
}

// The first keyword sets no cooldownSeconds, so the default cooldown applies to it. The second
// keyword turns its cooldown off with 0. At most four posts are allowed per minute.
const char kRoom[] = R"({"version": 1,
  "templates": {"welcome": "欢迎 {昵称} Lv{等级}", "gift": "谢谢 {昵称} 的 {数量} 个 {礼物}"},
  "keywords": [{"match": "contains", "pattern": "几点下播", "reply": "{昵称} 晚上十点下播哦"},
               {"match": "exact", "pattern": "关注", "reply": "点点关注不迷路",
                "cooldownSeconds": 0}],
  "blockedNicknames": ["小助手"], "blockedWords": ["坏"], "maxPostsPerMinute": 4})";

// With --welcome-level 10, 甲 at level 12 is welcomed and 乙 at level 9 gets "level". 戊 repeats 丁's
// keyword one second later and hits the cooldown. 庚's text equals the reply just posted, so it
// gets "own-post". 辛 at 7 would be a fifth post after those at 0, 2, 3 and 5, so it gets "rate".
// By 66 all four of those posts are over 60 seconds old, so 壬 is answered. 癸 at level 3 is below
// --robot-level 5, but at level 5 goes to "robot". The ※ marks give "own-mark", and 坏蛋 contains
// the blocked word 坏.
INSTANTIATE_TEST_SUITE_P(
    Table, MvcliRulesReply,
    ::testing::Values(
        ReplyCase{"RoomPlaysOut",
                  kRoom,
                  {"--welcome-level", "10", "--robot-level", "5"},
                  R"({"kind": "welcome", "nick": "甲", "level": "12", "at": 0}
{"kind": "welcome", "nick": "乙", "level": "9", "at": 1}
{"kind": "gift", "nick": "丙", "gift": "火箭", "count": "2", "at": 2}
{"kind": "chat", "nick": "丁", "level": "1", "text": "主播几点下播", "at": 3}
{"kind": "chat", "nick": "戊", "level": "1", "text": "几点下播呀", "at": 4}
{"kind": "chat", "nick": "己", "level": "1", "text": "关注", "at": 5}
{"kind": "chat", "nick": "庚", "level": "1", "text": "点点关注不迷路", "at": 6}
{"kind": "chat", "nick": "辛", "level": "1", "text": "关注", "at": 7}
{"kind": "chat", "nick": "壬", "level": "1", "text": "关注", "at": 66}
{"kind": "chat", "nick": "小助手", "level": "30", "text": "关注", "at": 67}
{"kind": "chat", "nick": "癸", "level": "3", "text": "vu 你好", "at": 68}
{"kind": "chat", "nick": "癸", "level": "5", "text": "vu 你好", "at": 69}
{"kind": "chat", "nick": "癸", "level": "5", "text": "※甲※ 你好", "at": 70}
{"kind": "welcome", "nick": "坏蛋", "level": "50", "at": 71}
{"kind": "chat", "nick": "子", "level": "1", "text": "你好", "at": 72}
)",
                  0,
                  "message\t欢迎 ※甲※ Lv12\n"
                  "none\tlevel\n"
                  "message\t谢谢 ※丙※ 的 2 个 火箭\n"
                  "message\t※丁※ 晚上十点下播哦\n"
                  "none\tcooldown\n"
                  "message\t点点关注不迷路\n"
                  "none\town-post\n"
                  "none\trate\n"
                  "message\t点点关注不迷路\n"
                  "none\tblocked-nickname\n"
                  "none\tlevel\n"
                  "none\trobot\n"
                  "none\town-mark\n"
                  "none\tblocked-word\n"
                  "none\tno-rule\n"},
        ReplyCase{"DefaultsGiveTodaysMessages",
                  "{}",
                  {},
                  R"({"kind": "welcome", "nick": "甲", "at": 0}
{"kind": "gift", "nick": "甲", "at": 1}
{"kind": "chat", "nick": "甲", "text": "@vu 在吗", "at": 2})"
                  "\n",
                  0,
                  "message\t欢迎 ※甲※\n"
                  "message\t感谢 ※甲※ 礼物\n"
                  "none\trobot\n"},
        ReplyCase{"TextsEscapedAsOtherCommandsPrintThem",
                  R"({"keywords": [{"pattern": "x", "reply": "{昵称}\\{回答}"}]})",
                  {},
                  "{\"kind\": \"chat\", \"nick\": \"a\\tb\\nc\", \"text\": \"x\", \"at\": 0}\n",
                  0,
                  "message\t※a\\tb\\nc※\\\\\n"},
        ReplyCase{"BadLinesReportedAndTheRestGoesOn",
                  "{}",
                  {},
                  "not json\n{\"kind\": \"shout\"}\n\n{\"kind\": \"gift\", \"nick\": 3}\n"
                  "{\"kind\": \"gift\", \"nick\": \"甲\", \"at\": \"soon\"}\n"
                  "{\"kind\": \"gift\", \"nick\": \"甲\"}\n",
                  1,
                  "error\tline 1: not valid JSON: [json.exception.parse_error.101] parse error at "
                  "line 1, column 2: syntax error while parsing value - invalid literal; last "
                  "read: 'no'\n"
                  "error\tline 2: \"kind\" must be welcome, gift or chat\n"
                  "error\tline 4: \"nick\" is not a text\n"
                  "error\tline 5: \"at\" is not a number of seconds\n"
                  "message\t感谢 ※甲※ 礼物\n"},
        ReplyCase{"BadRulesFileReadsNoEntries",
                  R"({"version": 2})",
                  {},
                  "{\"kind\": \"gift\", \"nick\": \"甲\"}\n",
                  1,
                  "problem\tversion\tthe rules file has format version 2, newer than this "
                  "program reads (1)\n"}),
    mvtest::CaseName());

}  // namespace
