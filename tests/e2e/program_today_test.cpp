// The whole program against the rehearsal room serving the page as the site lays out a live
// room today: the real marlinview and its companion, options ticked through the widgets, and
// what the room's send button delivered (with the input event before each click) compared
// with the messages the assistant builds.  Also the switch to the classic page mid-run and a
// send button that stays gray.
#include <gtest/gtest.h>

#include <algorithm>

#include "app/rehearsal/stand_ins.h"
#include "e2e/session.h"

namespace {

using e2e::Json;
using e2e::kAddressBar;

constexpr char kTodayNotice[] = "聊天列表：新版页面";
constexpr char kClassicNotice[] = "聊天列表：旧版页面";
constexpr char kBarredNotice[] = "未发送：发言按钮不可用（未登录或被禁言）";

std::string Artifacts() { return std::string(MV_E2E_ARTIFACTS); }

std::string Welcome(const std::string& n) { return "欢迎 ※" + n + "※"; }
std::string Thanks(const std::string& n) { return "感谢 ※" + n + "※ 礼物"; }
// At most 50 characters (all of the BMP here): what the send box takes.
std::string Cut50(const std::string& utf8) {
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    if (chars++ == 50) return utf8.substr(0, i);
  }
  return utf8;
}
std::string RobotReply(const std::string& n, const std::string& question) {
  std::string answer = mv::rehearsal::RobotAnswerFor(question);
  for (size_t at = answer.find("茉莉"); at != std::string::npos; at = answer.find("茉莉", at)) {
    answer.replace(at, std::string("茉莉").size(), "vu");
  }
  return Cut50("@ ※" + n + "※ " + answer);
}

class TodayProgramTest : public ::testing::Test {
 protected:
  // `rulesJson`, when given, is the program's rules file at its start.
  void Start(const std::vector<std::string>& roomOptions, const std::string& rulesJson = "") {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : name_) {
      if (c == '/') c = '_';
    }
    ::mkdir(Artifacts().c_str(), 0755);
    std::vector<std::string> options = {"--rate", "0", "--markup", "today"};
    options.insert(options.end(), roomOptions.begin(), roomOptions.end());
    ASSERT_TRUE(
        room_.Start(MV_REHEARSAL_ROOM_PATH, options, Artifacts() + "/" + name_ + ".room.log"));
    std::vector<std::pair<std::string, std::string>> files;
    if (!rulesJson.empty()) files.emplace_back("rules.json", rulesJson);
    ASSERT_TRUE(program_.Start(MV_MARLINVIEW_PATH, MV_RUNTIME_DIR, Artifacts() + "/" + name_, room_,
                               {"MARLINVIEW_PAUSE_SCALE=0.05"}, files));
    ASSERT_NE(program_.FindWindow(), 0u) << "no window of marlinview";
    ASSERT_TRUE(e2e::WaitFor([&] { return room_.Status().value("polls", 0) > 2; }, 60000))
        << "the room page did not load";
  }

  // What the assistant told the user; `prefix` picks some of it.
  std::vector<std::string> Notes(const std::string& prefix = "") {
    std::vector<std::string> out;
    for (const e2e::Activity& a : program_.ReadActivity()) {
      if (a.event == "note" && a.text.rfind(prefix, 0) == 0) out.push_back(a.text);
    }
    return out;
  }

  std::string name_;
  e2e::RoomProcess room_;
  e2e::ProgramProcess program_;
};

class TodayBoxTest : public TodayProgramTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(TodayBoxTest, AssistantAnswersOnTodaysPageAfterAnInputEventEachTime) {
  Start({"--send-box", GetParam(), "--cooldown", "1"});
  program_.TickOptions(true, true, true, "20", "25");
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

  e2e::WaitFor([&] { return room_.PostTexts().size() >= expected.size(); }, 60000);
  e2e::SleepMs(1500);
  program_.Screenshot(Artifacts() + "/" + name_ + ".png");
  const Json posts = room_.Posts();
  std::vector<std::string> texts;
  for (const Json& p : posts) {
    texts.push_back(p.value("text", ""));
    EXPECT_TRUE(p.value("input", false)) << p.dump();
  }
  std::vector<std::string> sortedTexts = texts, sortedExpected = expected;
  std::sort(sortedTexts.begin(), sortedTexts.end());
  std::sort(sortedExpected.begin(), sortedExpected.end());
  EXPECT_EQ(sortedTexts, sortedExpected) << posts.dump();
  // The button was gray for a second after each post: no post came sooner.
  for (size_t i = 1; i < posts.size(); ++i) {
    EXPECT_GE(posts[i].value("t", 0) - posts[i - 1].value("t", 0), 900) << posts.dump();
  }
  EXPECT_EQ(Notes("聊天列表"), std::vector<std::string>{kTodayNotice});
}

INSTANTIATE_TEST_SUITE_P(Boxes, TodayBoxTest, ::testing::Values("textarea", "editable"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(TodayProgramTest, SwitchToTheClassicPageMidRunIsLoggedAndAnswered) {
  Start({"--cooldown", "1"});
  program_.TickOptions(true, false, false, "20", "20");
  room_.Add("enter", "新版甲401", 30);
  e2e::WaitFor([&] { return room_.PostTexts().size() >= 1; }, 30000);
  program_.SetEditText(kAddressBar, room_.RoomUrl() + "/classic");
  program_.Key("Return");
  e2e::WaitFor([&] { return Notes().size() >= 2; }, 30000);
  room_.Add("enter", "旧版乙402", 30);
  // (The classic page's first pass takes what its list holds: the first viewer may be welcomed
  // again, as the classic monitor does after an address change.)
  const auto welcomed = [&](const std::string& name) {
    const std::vector<std::string> posts = room_.PostTexts();
    return std::find(posts.begin(), posts.end(), Welcome(name)) != posts.end();
  };
  EXPECT_TRUE(e2e::WaitFor([&] { return welcomed("旧版乙402"); }, 30000));
  for (const std::string& post : room_.PostTexts()) {
    EXPECT_TRUE(post == Welcome("新版甲401") || post == Welcome("旧版乙402")) << post;
  }
  EXPECT_EQ(Notes(), (std::vector<std::string>{kTodayNotice, kClassicNotice}));
}

TEST_F(TodayProgramTest, GiftThanksTakeTheGiftAndCountEachPageShows) {
  Start({"--cooldown", "1"},
        R"({"version": 1, "templates": {"gift": "感谢 {昵称} 送的 {数量} 个 {礼物}"}})");
  program_.TickOptions(false, true, false, "20", "20");
  const auto posted = [&](const std::string& text) {
    const std::vector<std::string> posts = room_.PostTexts();
    return std::find(posts.begin(), posts.end(), text) != posts.end();
  };
  room_.Add("gift", "送礼甲501", 9, "荧光棒", 10);
  // Today's page writes no count for a single gift.
  room_.Add("gift", "送礼乙502", 9, "飞机");
  EXPECT_TRUE(e2e::WaitFor([&] { return posted("感谢 ※送礼甲501※ 送的 10 个 荧光棒"); }, 30000))
      << room_.Posts().dump();
  EXPECT_TRUE(e2e::WaitFor([&] { return posted("感谢 ※送礼乙502※ 送的  个 飞机"); }, 30000))
      << room_.Posts().dump();
  program_.SetEditText(kAddressBar, room_.RoomUrl() + "/classic");
  program_.Key("Return");
  e2e::WaitFor([&] { return Notes("聊天列表").size() >= 2; }, 30000);
  room_.Add("gift", "送礼丙503", 9, "火箭", 3);
  room_.Add("gift", "送礼丁504", 9, "鱼丸");
  EXPECT_TRUE(e2e::WaitFor([&] { return posted("感谢 ※送礼丙503※ 送的 3 个 火箭"); }, 30000))
      << room_.Posts().dump();
  EXPECT_TRUE(e2e::WaitFor([&] { return posted("感谢 ※送礼丁504※ 送的 1 个 鱼丸"); }, 30000))
      << room_.Posts().dump();
}

TEST_F(TodayProgramTest, GrayButtonWithoutANumberGetsNoClickAndOneLogLine) {
  Start({"--barred"});
  program_.TickOptions(true, false, false, "20", "20");
  room_.Add("enter", "禁言甲501", 30);
  room_.Add("enter", "禁言乙502", 30);
  room_.Add("enter", "禁言丙503", 30);
  // Three welcomes tried: the log says it once.
  e2e::WaitFor(
      [&] {
        int tried = 0;
        for (const e2e::Activity& a : program_.ReadActivity()) tried += a.event == "seen";
        return tried >= 3 && Notes().size() >= 2;
      },
      30000);
  e2e::SleepMs(3000);
  EXPECT_TRUE(room_.PostTexts().empty());
  EXPECT_EQ(Notes(), (std::vector<std::string>{kTodayNotice, kBarredNotice}));
}

}  // namespace
