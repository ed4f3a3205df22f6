// The assistant's settings in the data folder: kept across runs, bad files set aside.
#include "app/shell/assistant_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "support/case_name.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Load time passed to LoadAssistantSettings, which names set-aside files from it. kStamp is the
// suffix expected for this moment read as UTC, so the test needs no clock.
constexpr std::time_t kNoon = 1797163200;  // 2026-12-13 12:00:00 UTC
const char kStamp[] = ".bad-20261213-120000";

// Binary mode keeps the bytes as given. The temporary stream flushes and closes at the end of the
// statement.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Reads the whole file as bytes; a missing file gives "".
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sorted, because directory order is not fixed.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AssistantSettings, NoFilesGiveTheDefaults) {
  mvtest::TempDir dir;
  const mv::SettingsLoad load = mv::LoadAssistantSettings(dir.path(), kNoon);
  EXPECT_EQ(load.settings.options, mv::ChatOptions{});
  EXPECT_EQ(load.settings.rules, mv::Rules{});
  EXPECT_TRUE(load.notices.empty());
  EXPECT_TRUE(load.optionsWritable);
  EXPECT_TRUE(load.rulesWritable);
  // Loading defaults writes nothing into the folder.
  EXPECT_TRUE(Names(dir.path()).empty());
}

TEST(AssistantSettings, SavedSettingsComeBack) {
  mvtest::TempDir dir;
  mv::ChatOptions options;
  options.welcome = options.robot = options.englishTail = true;
  // A full-width number checks that non-ASCII GBK text survives saving and loading.
  options.welcomeLevel = mv::Utf8ToGbk("１５");
  options.robotLevel = "3";
  mv::Rules rules;
  rules.blockedNicknames = {mv::Utf8ToGbk("机器人")};
  rules.keywords.push_back({mv::MatchMode::kContains, mv::Utf8ToGbk("几点"), false,
                            mv::Utf8ToGbk("{昵称} 十点"), 0, 60, true});
  ASSERT_TRUE(mv::SaveChatOptions(dir.path(), options));
  ASSERT_TRUE(mv::SaveRulesFile(dir.path(), rules));
  // Only the two final files may remain, so any temporary file used while saving must be gone.
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"rules.json", "settings.json"}))
      << "no temporary file left behind";
  const mv::SettingsLoad load = mv::LoadAssistantSettings(dir.path(), kNoon);
  EXPECT_EQ(load.settings.options, options);
  EXPECT_EQ(load.settings.rules, rules);
  EXPECT_TRUE(load.notices.empty());
  // The file holds the value as UTF-8, not as the GBK bytes in memory.
  EXPECT_NE(Read(dir.path() + "/settings.json").find("\"welcomeLevel\": \"１５\""),
            std::string::npos)
      << "UTF-8 on disk";
}

TEST(AssistantSettings, MissingKeysTakeDefaultsUnknownKeysIgnored) {
  mv::ChatOptions options;
  std::string why;
  // "colour" is not a known key and must be skipped; every key left out keeps its default. why
  // receives the reason only on failure.
  ASSERT_TRUE(mv::ParseChatOptions(R"({"robot": true, "colour": 1})", options, &why)) << why;
  mv::ChatOptions expected;
  expected.robot = true;
  EXPECT_EQ(options, expected);
}

struct BadCase {
  const char* name;
  const char* file;  // settings.json or rules.json
  std::string content;
  // The text that follows the file name and a space in the notice.
  std::string notice;  // before "; set aside as ..."
};
MV_PRINT_CASE(BadCase)

class AssistantSettingsBadFile : public ::testing::TestWithParam<BadCase> {};

// A bad file must not spoil the sound one: the other file is saved first and must still load.
TEST_P(AssistantSettingsBadFile, IsSetAsideAndDefaultsUsed) {
  const BadCase& c = GetParam();
  mvtest::TempDir dir;
  const std::string path = dir.path() + "/" + c.file;
  Write(path, c.content);
  // The other file is sound and still loads.
  mv::ChatOptions options;
  options.thankGifts = true;
  mv::Rules rules;
  rules.maxPostsPerMinute = 4;
  if (std::string(c.file) == "rules.json") {
    ASSERT_TRUE(mv::SaveChatOptions(dir.path(), options));
  } else {
    ASSERT_TRUE(mv::SaveRulesFile(dir.path(), rules));
  }
  const mv::SettingsLoad load = mv::LoadAssistantSettings(dir.path(), kNoon);
  ASSERT_EQ(load.notices.size(), 1u);
  // Notice shape: the file name, a space, the reason, then the set-aside name and "defaults used".
  EXPECT_EQ(load.notices[0], std::string(c.file) + " " + c.notice + "; set aside as " + c.file +
                                 kStamp + ", defaults used");
  // The bad file is moved away, so the next save can write a fresh one under the usual name.
  EXPECT_FALSE(fs::exists(path));
  EXPECT_EQ(Read(path + kStamp), c.content) << "the bad file is kept as it was";
  // Setting a file aside still leaves both files writable.
  EXPECT_TRUE(load.optionsWritable);
  EXPECT_TRUE(load.rulesWritable);
  if (std::string(c.file) == "rules.json") {
    EXPECT_EQ(load.settings.rules, mv::Rules{});
    EXPECT_EQ(load.settings.options, options);
  } else {
    EXPECT_EQ(load.settings.options, mv::ChatOptions{});
    EXPECT_EQ(load.settings.rules, rules);
  }
}

// A JSON syntax error carries the parser's own message in parentheses. A rules file names its
// first problem and counts the rest.
INSTANTIATE_TEST_SUITE_P(
    Table, AssistantSettingsBadFile,
    ::testing::Values(
        BadCase{"SettingsBrokenJson", "settings.json", "{\"robot\": tru",
                "is not valid JSON ([json.exception.parse_error.101] parse error at line 1, "
                "column 14: syntax error while parsing value - invalid literal; last read: "
                "'\"robot\": tru')"},
        BadCase{"SettingsWrongType", "settings.json", R"({"robot": "yes"})",
                "has robot that is not true or false"},
        BadCase{"SettingsLevelNotText", "settings.json", R"({"robotLevel": 20})",
                "has robotLevel that is not a text"},
        BadCase{"SettingsNewerVersion", "settings.json", R"({"version": 2})",
                "has format version 2, newer than this program reads (1)"},
        BadCase{"SettingsNotAnObject", "settings.json", "[]", "is not a JSON object"},
        BadCase{"SettingsEmpty", "settings.json", "",
                "is not valid JSON ([json.exception.parse_error.101] parse error at line 1, "
                "column 1: syntax error while parsing value - unexpected end of input; expected "
                "'[', '{', or a literal)"},
        BadCase{"RulesNewerVersion", "rules.json", R"({"version": 3})",
                "is refused (version: the rules file has format version 3, newer than this "
                "program reads (1))"},
        BadCase{"RulesSeveralProblems", "rules.json",
                R"({"timed": {"intervalMinutes": 0}, "maxPostsPerMinute": 0})",
                "is refused (timed.intervalMinutes: must be at least 1 and 1 more problem(s))"}),
    mvtest::CaseName());

// A directory at the file's path can't be read as a file, whatever the permissions. It is set
// aside like a bad file.
TEST(AssistantSettings, UnreadableFileIsSetAside) {
  mvtest::TempDir dir;
  // A folder where the file should be cannot be read as one, even by the superuser.
  fs::create_directory(dir.path() + "/settings.json");
  const mv::SettingsLoad load = mv::LoadAssistantSettings(dir.path(), kNoon);
  ASSERT_EQ(load.notices.size(), 1u);
  EXPECT_NE(load.notices[0].find("set aside as settings.json.bad-20261213-120000"),
            std::string::npos)
      << load.notices[0];
  // The directory itself is renamed with the stamp.
  EXPECT_TRUE(fs::is_directory(dir.path() + "/settings.json" + kStamp));
  EXPECT_EQ(load.settings.options, mv::ChatOptions{});
}

// When the stamped name is taken, "-2" is appended, so the earlier bad file is kept as it was.
TEST(AssistantSettings, SetAsideNeverReplacesAnEarlierBadFile) {
  mvtest::TempDir dir;
  const std::string path = dir.path() + "/settings.json";
  Write(path + kStamp, "first");
  Write(path, "second");
  const mv::SettingsLoad load = mv::LoadAssistantSettings(dir.path(), kNoon);
  EXPECT_EQ(Read(path + kStamp), "first");
  EXPECT_EQ(Read(path + kStamp + "-2"), "second");
  ASSERT_EQ(load.notices.size(), 1u);
  EXPECT_NE(load.notices[0].find(std::string("set aside as settings.json") + kStamp + "-2,"),
            std::string::npos)
      << load.notices[0];
}

TEST(AssistantSettings, PostingOptionsOnNamesTheTickedBoxes) {
  mv::ChatOptions options;
  // Only options that post something are listed, each as its label in GBK.
  EXPECT_TRUE(mv::PostingOptionsOn(options).empty());
  options.englishTail = true;
  // englishTail only changes other posts, so it is never listed.
  EXPECT_TRUE(mv::PostingOptionsOn(options).empty()) << "the tail posts nothing by itself";
  options.welcome = options.robot = true;
  const std::vector<mv::Text> on = mv::PostingOptionsOn(options);
  ASSERT_EQ(on.size(), 2u);
  EXPECT_EQ(mv::GbkToUtf8(on[0]), "开启进房欢迎");
  EXPECT_EQ(mv::GbkToUtf8(on[1]), "开启聊天机器人");
  options.thankGifts = true;
  // With thankGifts on, it comes between welcome and robot, so the labels follow a fixed order,
  // not the order they were set.
  EXPECT_EQ(mv::GbkToUtf8(mv::PostingOptionsOn(options)[1]), "开启礼物感谢");
}

}  // namespace
