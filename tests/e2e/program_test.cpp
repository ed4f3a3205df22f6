// The whole program against the rehearsal room: the real marlinview and its companion under a
// private X server, options ticked through the real widgets with xdotool, entries put into the
// room, and what the room's send button delivered compared with the messages the assistant
// builds.  Screenshots land in the build folder's e2e-artifacts/.
//
// MARLINVIEW_PAUSE_SCALE shortens the assistant's 4000 ms pauses so the run stays short.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "app/rehearsal/stand_ins.h"
#include "e2e/program_session.h"

namespace {

using e2e::Artifacts;
using e2e::Json;
using e2e::kAddressBar;
using e2e::kFavoriteButton;
using e2e::kHomeButton;
using e2e::kSendButton;
using e2e::kTypedBox;
using e2e::kWatchFree;
using e2e::Layout;
using e2e::Lines;
using e2e::RobotReply;
using e2e::Thanks;
using e2e::Welcome;

constexpr char kAnnounceTitle[] = "排练公告：助手演练开始";

class ProgramTest : public e2e::ProgramSessionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartSession({"--announce-title", kAnnounceTitle}));
  }
};

TEST_F(ProgramTest, AssistantAnswersInTheRoomAsTicked) {
  ASSERT_TRUE(program_.TickOptions(true, true, true, "20", "25"));
  program_.Screenshot(Artifacts() + "/settings-panel.png");

  // Welcomes at and above the level, a noble's too.
  room_.Add("enter", "低一级甲101", 19);
  room_.Add("enter", "刚好乙102", 20);
  room_.Add("noble", "贵族丙103", 100);
  room_.Add("enter", "小丑'); alert(1); ('", 30);
  room_.Add("enter", "反斜杠\\君\\", 45);
  // Gifts: once per sender until ten others were thanked.
  room_.Add("gift", "送礼丁104", 5, "火箭");
  room_.Add("gift", "送礼丁104", 5, "飞机");
  for (int i = 0; i < 10; ++i) room_.Add("gift", "路人" + std::to_string(200 + i), 3, "鱼丸");
  room_.Add("gift", "送礼丁104", 5, "办卡");
  room_.Add("gift", "引号\"先生\"", 9, "荧光棒");
  // Robot answers to "vu" lines from the robot level up, never to lines with "※".
  room_.Add("chat", "问问戊105", 25, "@vu 你好");
  room_.Add("chat", "问问己106", 60, "vu 今天天气怎么样");
  room_.Add("chat", "低级庚107", 24, "@vu 你好");
  room_.Add("chat", "引用辛108", 60, "@vu ※复读※ 你好");
  room_.Add("chat", "路过壬109", 60, "主播好厉害");
  room_.Add("chat", "</script><b>脚本小子</b>", 30, "@vu 说个引号");

  std::vector<std::string> expected = {
      Welcome("刚好乙102"),    Welcome("贵族丙103"), Welcome("小丑'); alert(1); ('"),
      Welcome("反斜杠\\君\\"), Thanks("送礼丁104"),
  };
  for (int i = 0; i < 10; ++i) expected.push_back(Thanks("路人" + std::to_string(200 + i)));
  expected.push_back(Thanks("送礼丁104"));
  expected.push_back(Thanks("引号\"先生\""));
  expected.push_back(RobotReply("问问戊105", "@ 你好"));
  expected.push_back(RobotReply("问问己106", " 今天天气怎么样"));
  expected.push_back(RobotReply("</script><b>脚本小子</b>", "@ 说个引号"));
  const std::vector<std::string> markers = e2e::AddMarkers(room_);
  expected.insert(expected.end(), markers.begin(), markers.end());

  ASSERT_TRUE(e2e::WaitAllPosted(room_, markers)) << "posts:\n" << Lines(room_.PostTexts());
  const std::vector<std::string> posts = room_.PostTexts();
  program_.Screenshot(Artifacts() + "/main-window-room.png");
  EXPECT_EQ(e2e::Sorted(posts), e2e::Sorted(expected)) << "posts:\n" << Lines(posts);

  // Each queue is answered in the order its entries came.  (The noble's welcome is left out:
  // the monitor reads the banner before the list in each pass, so it may come first.)
  auto inOrder = [&](const std::string& prefix) {
    std::vector<std::string> a, b;
    const std::string noble = Welcome("贵族丙103");
    for (const auto& p : posts) {
      if (p.rfind(prefix, 0) == 0 && p != noble) a.push_back(p);
    }
    for (const auto& p : expected) {
      if (p.rfind(prefix, 0) == 0 && p != noble) b.push_back(p);
    }
    return a == b;
  };
  EXPECT_TRUE(inOrder("欢迎")) << Lines(posts);
  EXPECT_TRUE(inOrder("感谢")) << Lines(posts);
  EXPECT_TRUE(inOrder("@")) << Lines(posts);

  // The robot got each question once, with the account and the fixed key order.
  int robotRequests = 0;
  for (const Json& r : room_.Requests()) {
    if (r.value("service", "") != "robot") continue;
    ++robotRequests;
    const Json& p = r["params"];
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0][0], "question");
    EXPECT_EQ(p[1], Json::array({"limit", "5"}));
    EXPECT_EQ(p[2], Json::array({"api_key", mv::rehearsal::kRobotApiKey}));
    EXPECT_EQ(p[3], Json::array({"api_secret", mv::rehearsal::kRobotApiSecret}));
  }
  EXPECT_EQ(robotRequests, 4);
}

TEST_F(ProgramTest, ActivityLogRecordsWhatWasSeenAndPosted) {
  ASSERT_TRUE(program_.TickOptions(true, false, false, "20", "20"));
  room_.Add("enter", "日志甲301", 30);
  room_.Add("chat", "日志乙302", 30, "只是路过\\ \"x\"");
  std::vector<e2e::Activity> activity;
  e2e::WaitUntil(
      [&] {
        activity = program_.ReadActivity();
        return activity.size() >= 4;  // two seen, one posted, the owner's line seen
      },
      20000);
  auto find = [&](const std::string& event, const std::string& nickname) {
    return std::find_if(activity.begin(), activity.end(), [&](const e2e::Activity& a) {
      return a.event == event && a.nickname == nickname;
    });
  };
  const auto enter = find("seen", "日志甲301");
  ASSERT_NE(enter, activity.end()) << e2e::ReadFile(program_.ActivityLogPath());
  EXPECT_EQ(enter->kind, "欢迎");
  EXPECT_EQ(enter->level, "30");
  const auto chat = find("seen", "日志乙302");
  ASSERT_NE(chat, activity.end());
  EXPECT_EQ(chat->text, "只是路过\\ \"x\"");
  const auto posted = find("posted", "日志甲301");
  ASSERT_NE(posted, activity.end());
  EXPECT_EQ(posted->text, Welcome("日志甲301"));
}

TEST_F(ProgramTest, TypedMessageIsPostedByTheSendButton) {
  ASSERT_TRUE(program_.OpenSettings());
  program_.Click(kTypedBox);
  program_.Type("hello room \"x\" \\ 'y'");
  program_.Click(kSendButton);
  ASSERT_TRUE(e2e::WaitUntil([&] { return !room_.PostTexts().empty(); }))
      << room_.Status().dump() << "\n"
      << e2e::ReadFile(program_.ActivityLogPath())
      << e2e::ReadFile(program_.folder() + "/marlinview.log");
  // Nothing was ticked: the owner's line gets no answer.  Once the monitor saw that line, the
  // robot is ticked and a viewer asks it: that question is answered after the owner's line
  // was decided.
  ASSERT_TRUE(e2e::WaitUntil([&] {
    for (const e2e::Activity& a : program_.ReadActivity()) {
      if (a.event == "seen" && a.text == "hello room \"x\" \\ 'y'") return true;
    }
    return false;
  })) << e2e::ReadFile(program_.ActivityLogPath());
  program_.Click(e2e::kRobotBox);
  ASSERT_TRUE(program_.WaitSaved("robot", true));
  room_.Add("chat", "标记提问", 60, "@vu 你好");
  ASSERT_TRUE(e2e::WaitUntil([&] { return Posted(RobotReply("标记提问", "@ 你好")); }))
      << Lines(room_.PostTexts());
  const std::vector<std::string> posts = room_.PostTexts();
  ASSERT_EQ(posts.size(), 2u) << Lines(posts);
  EXPECT_EQ(posts[0], "hello room \"x\" \\ 'y'");
}

TEST_F(ProgramTest, AnnouncementTitleIsOnTheSettingsPanel) {
  ASSERT_TRUE(e2e::WaitUntil([&] { return !Requests("announce").empty(); }));
  ASSERT_TRUE(program_.OpenSettings());
  const std::string shot = Artifacts() + "/settings-panel-announcement.png";
  // 标签5 (panel 9, 428, 512 by 24) holds text: its pixels are not all one colour.
  const std::string crop = std::to_string(512) + "x24+" + std::to_string(Layout::kPanelLeft + 9) +
                           "+" + std::to_string(Layout::kPanelTop + 428);
  double deviation = 0;
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        if (!program_.Screenshot(shot)) return false;
        FILE* p = ::popen(("convert " + e2e::Quote(shot) + " -crop " + crop +
                           " -format '%[fx:standard_deviation]' info:")
                              .c_str(),
                          "r");
        if (!p) return false;
        char out[64] = {};
        if (!std::fgets(out, sizeof out, p)) out[0] = 0;
        ::pclose(p);
        deviation = std::atof(out);
        return deviation > 0.01;
      },
      mvtest::kWaitLimitMs, mvtest::Every(200)))
      << "label 5 looks empty: " << deviation;
}

TEST_F(ProgramTest, FavoritesButtonAddsTheRoomAndHomeShowsIt) {
  program_.Click(kFavoriteButton);
  const std::string store = program_.folder() + "/Collection.ini";
  ASSERT_TRUE(e2e::WaitUntil([&] {
    return e2e::ReadFile(store).find(room_.RoomUrl()) != std::string::npos;
  })) << e2e::ReadFile(store);
  const size_t icons = Requests("icon").size();
  program_.Click(kHomeButton);
  const std::string page = program_.folder() + "/sc.html";
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return e2e::ReadFile(page).find(room_.RoomUrl()) != std::string::npos; }));
  // The favorites page took the room page's place once it asked for the room's icon; the room
  // page no longer asks for news from then on.
  ASSERT_TRUE(e2e::WaitUntil([&] { return Requests("icon").size() > icons; }))
      << "the favorites page did not show";
  // An open room page asks every 200 ms: by the room's clock, ten of its turns pass with no
  // request once the favorites page took its place.
  EXPECT_TRUE(e2e::WaitUntil([&] {
    const Json status = room_.Status();
    return status.value("nowMs", int64_t{0}) - status.value("lastPollMs", int64_t{0}) >= 10 * 200;
  })) << "the room page still polls";
  program_.Screenshot(Artifacts() + "/favorites-page.png");
}

// The favorites page, a local file, shows each favorite's icon from its site.
TEST_F(ProgramTest, FavoritesPageShowsTheSiteIcon) {
  program_.Click(kFavoriteButton);
  const std::string store = program_.folder() + "/Collection.ini";
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return e2e::ReadFile(store).find(room_.RoomUrl()) != std::string::npos; }));
  const size_t before = Requests("icon").size();
  program_.Click(kHomeButton);
  EXPECT_TRUE(e2e::WaitUntil([&] { return Requests("icon").size() > before; }))
      << "the favorites page did not load the room's icon";
}

// A video site's page typed into the address bar offers "免费看", which opens it through the
// video-link service (over https, from the room).
TEST_F(ProgramTest, WatchFreeOpensTheVideoPageThroughTheParsingService) {
  const std::string video = "http://" + room_.Host() + "/v.qq.com/x/cover/rehearsal.html";
  // "免费看" shows once the video page's address is the view's: its place on the screen changes.
  const int labelX = kWatchFree.x - 20, labelY = 2, labelW = 40, labelH = 24;
  const std::string before = program_.RegionHash(labelX, labelY, labelW, labelH);
  program_.SetEditText(kAddressBar, video);
  program_.Key("Return");
  ASSERT_TRUE(program_.WaitRegionChange(labelX, labelY, labelW, labelH, before))
      << "\"免费看\" did not show";
  program_.Click(kWatchFree);
  ASSERT_TRUE(e2e::WaitUntil([&] { return !Requests("parse").empty(); }))
      << "no request reached the video-link service";
  for (const Json& r : Requests("parse")) EXPECT_EQ(r.value("target", ""), "/?url=" + video);
  program_.Screenshot(Artifacts() + "/watch-free.png");
}

TEST_F(ProgramTest, ClosingTheWindowEndsProgramAndCompanion) {
  const std::vector<pid_t> companions = program_.Companions();
  ASSERT_FALSE(companions.empty());
  const auto start = e2e::Clock::now();
  ASSERT_TRUE(program_.Close());
  int status = 0;
  const bool ended = e2e::WaitExit(program_.pid(), 5000, &status);
  EXPECT_TRUE(ended) << "marlinview still runs";
  if (ended) program_.Ended();
  const int left =
      5000 -
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(e2e::Clock::now() - start).count());
  EXPECT_TRUE(
      e2e::WaitUntil([&] { return std::all_of(companions.begin(), companions.end(), e2e::Ended); },
                     std::max(left, 0)))
      << "the companion outlived the window";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
