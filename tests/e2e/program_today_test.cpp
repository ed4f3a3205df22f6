// The whole program against the rehearsal room serving the page as the site lays out a live
// room today: the real marlinview and its companion, options ticked through the widgets, and
// what the room's send button delivered (with the input event before each click) compared
// with the messages the assistant builds.  Also the switch to the classic page mid-run and a
// send button that stays gray.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "e2e/program_session.h"

namespace {

using e2e::Artifacts;
using e2e::Json;
using e2e::kAddressBar;
using e2e::Thanks;
using e2e::Welcome;

constexpr char kTodayNotice[] = "聊天列表：新版页面";
constexpr char kClassicNotice[] = "聊天列表：旧版页面";
constexpr char kBarredNotice[] = "未发送：发言按钮不可用（未登录或被禁言）";

std::string RobotReply(const std::string& n, const std::string& question) {
  return e2e::Cut50(e2e::RobotReply(n, question));
}

class TodayProgramTest : public e2e::ProgramSessionTest {
 protected:
  // `rulesJson`, when given, is the program's rules file at its start.
  void Start(const std::vector<std::string>& roomOptions,
             const std::vector<std::string>& programEnv = {}, const std::string& rulesJson = "") {
    std::vector<std::string> options = {"--markup", "today"};
    options.insert(options.end(), roomOptions.begin(), roomOptions.end());
    std::vector<std::pair<std::string, std::string>> files;
    if (!rulesJson.empty()) files.emplace_back("rules.json", rulesJson);
    StartSession(options, programEnv, files);
  }

  // What the assistant told the user; `prefix` picks some of it.
  std::vector<std::string> Notes(const std::string& prefix = "") {
    return ActivityTexts("note", prefix);
  }
};

class TodayBoxTest : public TodayProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TodayBoxTest, AssistantAnswersOnTodaysPageAfterAnInputEventEachTime) {
  ASSERT_NO_FATAL_FAILURE(Start({"--send-box", GetParam(), "--cooldown", "1"}));
  ASSERT_TRUE(program_.TickOptions(true, true, true, "20", "25"));
  room_.Add("enter", "低一级甲101", 19);
  room_.Add("enter", "小丑'); alert(1); ('", 30);
  room_.Add("noble", "贵族丙103", 100);
  room_.Add("gift", "引号\"先生\"", 9, "荧光棒");
  room_.Add("gift", "引号\"先生\"", 9, "飞机");
  room_.Add("chat", "问问戊105", 25, "@vu 你好");
  room_.Add("chat", "低级庚107", 24, "@vu 你好");
  room_.Add("chat", "</script><b>脚本小子</b>", 30, "@vu 说个引号");
  std::vector<std::string> expected = {Welcome("小丑'); alert(1); ('"), Welcome("贵族丙103"),
                                       Thanks("引号\"先生\""), RobotReply("问问戊105", "@ 你好"),
                                       RobotReply("</script><b>脚本小子</b>", "@ 说个引号")};
  const std::vector<std::string> markers = e2e::AddMarkers(room_, /*cut50=*/true);
  expected.insert(expected.end(), markers.begin(), markers.end());
  ASSERT_TRUE(e2e::WaitAllPosted(room_, markers)) << room_.Posts().dump();
  program_.Screenshot(Artifacts() + "/" + name_ + ".png");
  const Json posts = room_.Posts();
  std::vector<std::string> texts;
  for (const Json& p : posts) {
    texts.push_back(p.value("text", ""));
    EXPECT_TRUE(p.value("input", false)) << p.dump();
  }
  EXPECT_EQ(e2e::Sorted(texts), e2e::Sorted(expected)) << posts.dump();
  // The button was gray for a second after each post: no click came sooner, by the page's
  // own clock (the room's time of arrival also holds how long each request took).
  std::vector<int64_t> clicks;
  for (const Json& p : posts) clicks.push_back(p.value("pageMs", int64_t(-1)));
  std::sort(clicks.begin(), clicks.end());
  ASSERT_GE(clicks.front(), 0) << posts.dump();
  for (size_t i = 1; i < clicks.size(); ++i) {
    EXPECT_GE(clicks[i] - clicks[i - 1], 990) << posts.dump();
  }
  EXPECT_EQ(Notes("聊天列表"), std::vector<std::string>{kTodayNotice});
}

INSTANTIATE_TEST_SUITE_P(Boxes, TodayBoxTest, ::testing::Values("textarea", "editable"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(TodayProgramTest, SwitchToTheClassicPageMidRunIsLoggedAndAnswered) {
  ASSERT_NO_FATAL_FAILURE(Start({"--cooldown", "1"}));
  ASSERT_TRUE(program_.TickOptions(true, false, false, "20", "20"));
  room_.Add("enter", "新版甲401", 30);
  e2e::WaitUntil([&] { return room_.PostTexts().size() >= 1; }, 30000);
  program_.SetEditText(kAddressBar, room_.RoomUrl() + "/classic");
  program_.Key("Return");
  e2e::WaitUntil([&] { return Notes().size() >= 2; }, 30000);
  room_.Add("enter", "旧版乙402", 30);
  // (The classic page's first pass takes what its list holds: the first viewer may be welcomed
  // again, as the classic monitor does after an address change.)
  const auto welcomed = [&](const std::string& name) {
    const std::vector<std::string> posts = room_.PostTexts();
    return std::find(posts.begin(), posts.end(), Welcome(name)) != posts.end();
  };
  EXPECT_TRUE(e2e::WaitUntil([&] { return welcomed("旧版乙402"); }, 30000));
  for (const std::string& post : room_.PostTexts()) {
    EXPECT_TRUE(post == Welcome("新版甲401") || post == Welcome("旧版乙402")) << post;
  }
  EXPECT_EQ(Notes(), (std::vector<std::string>{kTodayNotice, kClassicNotice}));
}

TEST_F(TodayProgramTest, GiftThanksTakeTheGiftAndCountEachPageShows) {
  Start({"--cooldown", "1"}, {},
        R"({"version": 1, "templates": {"gift": "感谢 {昵称} 送的 {数量} 个 {礼物}"}})");
  program_.TickOptions(false, true, false, "20", "20");
  const auto posted = [&](const std::string& text) { return Posted(text); };
  room_.Add("gift", "送礼甲501", 9, "荧光棒", 10);
  // Today's page writes no count for a single gift.
  room_.Add("gift", "送礼乙502", 9, "飞机");
  EXPECT_TRUE(e2e::WaitUntil([&] { return posted("感谢 ※送礼甲501※ 送的 10 个 荧光棒"); }, 30000))
      << room_.Posts().dump();
  EXPECT_TRUE(e2e::WaitUntil([&] { return posted("感谢 ※送礼乙502※ 送的  个 飞机"); }, 30000))
      << room_.Posts().dump();
  program_.SetEditText(kAddressBar, room_.RoomUrl() + "/classic");
  program_.Key("Return");
  e2e::WaitUntil([&] { return Notes("聊天列表").size() >= 2; }, 30000);
  room_.Add("gift", "送礼丙503", 9, "火箭", 3);
  room_.Add("gift", "送礼丁504", 9, "鱼丸");
  EXPECT_TRUE(e2e::WaitUntil([&] { return posted("感谢 ※送礼丙503※ 送的 3 个 火箭"); }, 30000))
      << room_.Posts().dump();
  EXPECT_TRUE(e2e::WaitUntil([&] { return posted("感谢 ※送礼丁504※ 送的 1 个 鱼丸"); }, 30000))
      << room_.Posts().dump();
}

TEST_F(TodayProgramTest, GrayButtonWithoutANumberGetsNoClickAndOneLogLine) {
  // Each welcome the page would not take is told in the program's log (mv.chat, info).
  ASSERT_NO_FATAL_FAILURE(Start({"--barred"}, {"QT_LOGGING_RULES=mv.chat.info=true"}));
  ASSERT_TRUE(program_.TickOptions(true, false, false, "20", "20"));
  const std::vector<std::string> viewers = {"禁言甲501", "禁言乙502", "禁言丙503"};
  for (const std::string& v : viewers) room_.Add("enter", v, 30);
  // Three welcomes tried: the activity log says it once.
  EXPECT_TRUE(e2e::WaitUntil([&] {
    std::istringstream log(e2e::ReadFile(program_.folder() + "/marlinview.log"));
    size_t tried = 0;
    for (std::string line; std::getline(log, line);) {
      for (const std::string& v : viewers) {
        tried += line.find("not sent: ") != std::string::npos &&
                 line.find(Welcome(v)) != std::string::npos;
      }
    }
    return tried >= viewers.size() && Notes().size() >= 2;
  })) << e2e::ReadFile(program_.folder() + "/marlinview.log");
  EXPECT_TRUE(room_.PostTexts().empty());
  EXPECT_EQ(Notes(), (std::vector<std::string>{kTodayNotice, kBarredNotice}));
}

}  // namespace
