// The rehearsal room in the real browser engine (the companion), read and driven the way the
// assistant does it: the chat container's innerHTML through GetElementInnerHtml, messages
// through SetElementValue and ClickElement.  What the monitor recognises in the page must be
// what it recognises in the room's own rendering, and the send button must deliver exactly
// the message.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <nlohmann/json.hpp>

#include "app/rehearsal/room.h"
#include "app/rehearsal/room_markup.h"
#include "app/rehearsal/room_server.h"
#include "app/rehearsal/stand_ins.h"
#include "app/rehearsal/viewer_feed.h"
#include "base/codepage.h"
#include "browser/browser_view.h"
#include "chat/chat_assistant.h"
#include "chat/chat_monitor.h"
#include "chat/chat_options.h"
#include "chat/chat_page.h"
#include "chat/clock.h"
#include "chat/page_script.h"
#include "e2e/room_in_browser.h"

namespace {

using mv::rehearsal::EntryKind;
using roomtest::E;
using roomtest::G;

std::string Describe(const std::vector<mv::ChatEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += mv::GbkToUtf8(e.kind) + "|" + mv::GbkToUtf8(e.nickname) + "|" + e.level + "|" +
           mv::GbkToUtf8(e.text) + "\n";
  }
  return out;
}

class RoomInBrowserTest : public roomtest::RoomInBrowser {
 protected:
  void SetUp() override { StartRoom(mv::rehearsal::Room::Options{0, 1, 200}); }

  int32_t OpenRoom() { return Open(mv::rehearsal::kRoomPath); }

  // The list items the page holds.
  int Items(int32_t view) {
    const mv::Text html = Html(view, mv::kContainerSelector);
    int n = 0;
    for (size_t at = html.find("<li"); at != std::string::npos; at = html.find("<li", at + 1)) ++n;
    return n;
  }
};

TEST_F(RoomInBrowserTest, MonitorReadsThePageAsTheRoomRendersIt) {
  // Some entries are in the page when it loads, the rest arrive through its script.
  auto addAll = [&](int round) {
    for (const std::string& name : mv::rehearsal::HostileNicknames()) {
      room_->Add(EntryKind::kEnter, name, 20 + round, "", "form");
      room_->Add(EntryKind::kGift, name, 30 + round, "火箭", "form");
      room_->Add(EntryKind::kChat, name, 40 + round, "@vu " + name + " a<b & \"c\" \\d", "form");
    }
    room_->Add(EntryKind::kChat, "柠檬精777", 3,
               "a\xC2\xA0"
               "b??c",
               "form");
  };
  addAll(0);
  const int32_t view = OpenRoom();
  addAll(1);
  room_->Add(EntryKind::kNoble, "贵族\"<甲>", 100, "", "form");
  const int expected = static_cast<int>(room_->PageView().items.size());
  ASSERT_TRUE(mvtest::PumpUntil([&] { return Items(view) == expected; }, 20000))
      << Items(view) << " of " << expected;

  const mv::MonitorState fresh;
  const std::string served = mv::rehearsal::RenderRoomPage(room_->PageView());
  const size_t from = served.find("<div id=\"js-chat-cont\" class=\"ChatBarrage\">");
  const size_t to = served.find("</div><div id=\"js-send-msg\">");
  const std::string servedContainer = served.substr(from, to - from);

  ASSERT_TRUE(mvtest::PumpUntil(
      [&] { return Html(view, mv::kBannerSelector).find("<h2>") != std::string::npos; }));
  const mv::MonitorOutcome inPage = mv::RunMonitorPass(Html(view, mv::kBannerSelector),
                                                       Html(view, mv::kContainerSelector), fresh);
  const mv::MonitorOutcome inRoom =
      mv::RunMonitorPass(G(mv::rehearsal::RenderBanner("贵族\"<甲>")), G(servedContainer), fresh);
  EXPECT_EQ(Describe(inPage.entries), Describe(inRoom.entries));
  // One welcome for the noble, then every entry of the list but the second round's gifts:
  // their senders were thanked in the first round.
  const size_t repeatedGifts = mv::rehearsal::HostileNicknames().size();
  EXPECT_EQ(inPage.entries.size(), static_cast<size_t>(expected) + 1 - repeatedGifts)
      << Describe(inPage.entries);
  ASSERT_FALSE(inPage.entries.empty());
  // The markup writes the noble's "<" and ">" as references; the entry has them as shown.
  EXPECT_EQ(inPage.entries[0].nickname, G("贵族\"<甲>"));
  // The page's script ran without an error.
  EXPECT_FALSE(ScriptError().has_value()) << ScriptError()->text;
}

TEST_F(RoomInBrowserTest, SendButtonDeliversExactlyTheMessage) {
  const int32_t view = OpenRoom();
  const std::vector<std::string> messages = {
      "欢迎 ※引号\"先生\"※", "@ ※反斜杠\\君\\※ 他说：\"别怕\"，路径是 C:\\排练\\房 </script>",
      "感谢 ※小丑'); alert(1); ('※ 礼物", "a&amp;b 100% $x ${y} `z`"};
  for (const std::string& m : messages) {
    control_->SetElementValue(view, "", true, mv::kChatBoxSelector, mv::ScriptLiteralBody(G(m)));
    control_->ClickElement(view, "", true, mv::kSendButtonSelector);
  }
  ASSERT_TRUE(mvtest::PumpUntil([&] { return room_->Posts().size() >= messages.size(); }));
  const auto posts = room_->Posts();
  ASSERT_EQ(posts.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(posts[i].text, messages[i]);
  // The page shows them as the owner's lines, and the box is empty again.
  ASSERT_TRUE(mvtest::PumpUntil([&] { return Items(view) == 4; }));
  EXPECT_EQ(Html(view, "#js-send-msg"), G("<textarea placeholder=\"这里输入聊天内容\"></textarea>"
                                          "<div class=\"b-btn\">发送</div>"));
}

TEST_F(RoomInBrowserTest, FormAddsAnEntryAndClearScreenEmptiesTheList) {
  const int32_t view = OpenRoom();
  control_->SetElementValue(view, "", true, "#room-add > select", "gift");
  control_->SetElementValue(view, "", true, "#room-add > input[name=nickname]",
                            mv::ScriptLiteralBody(G("手动\"甲\"")));
  control_->SetElementValue(view, "", true, "#room-add > input[name=level]", "42");
  control_->SetElementValue(view, "", true, "#room-add > input[name=text]",
                            mv::ScriptLiteralBody(G("飞机")));
  control_->ClickElement(view, "", true, "#room-add > button");
  ASSERT_TRUE(mvtest::PumpUntil([&] { return Items(view) == 1; }));
  const auto emitted = room_->Emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].kind, EntryKind::kGift);
  EXPECT_EQ(emitted[0].nickname, "手动\"甲\"");
  EXPECT_EQ(emitted[0].level, 42);
  EXPECT_EQ(emitted[0].text, "飞机");
  EXPECT_EQ(emitted[0].source, "form");

  control_->ClickElement(view, "", true, "#js-clear");
  ASSERT_TRUE(mvtest::PumpUntil([&] { return Items(view) == 0; }));
  // The anchor the monitor starts from stays in the page.
  EXPECT_NE(Html(view, mv::kContainerSelector).find(mv::kClearScreen), std::string::npos);
}

// The English tail: 选择框1 stays hidden in the window, so the assistant is run here on its
// own, over the real page and the room's robot and translation stand-ins.
TEST_F(RoomInBrowserTest, AssistantAddsTheEnglishTailFromTheTranslationService) {
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  ::setenv("MARLINVIEW_ROBOT_HOST", host.c_str(), 1);
  ::setenv("MARLINVIEW_TRANSLATE_HOST", host.c_str(), 1);
  const int32_t view = OpenRoom();
  mv::ChatOptions o;
  o.welcome = o.thankGifts = o.robot = o.englishTail = true;
  o.welcomeLevel = o.robotLevel = "0";
  mv::ChatOptionsSnapshot options(o);
  roomtest::ViewPage page(control_, view);
  {
    mv::ChatAssistant assistant(page, options);
    assistant.SetClock(std::make_shared<mv::RealClock>(0.05));
    assistant.SetDumpFolder("");
    assistant.Start();
    room_->Add(EntryKind::kGift, "英文甲", 5, "火箭", "form");
    room_->Add(EntryKind::kEnter, "英文乙", 5, "", "form");
    room_->Add(EntryKind::kChat, "英文丙", 5, "@vu 你好", "form");
    EXPECT_TRUE(mvtest::PumpUntil([&] { return room_->Posts().size() >= 3; }, 60000));
    assistant.Stop();
  }
  ::unsetenv("MARLINVIEW_ROBOT_HOST");
  ::unsetenv("MARLINVIEW_TRANSLATE_HOST");

  using mv::rehearsal::FakeTranslation;
  const std::string answer = "你好呀，我是vu，排练房的聊天机器人。";  // for "@ 你好" and " 你好"
  ASSERT_EQ(mv::rehearsal::RobotAnswerFor(" 你好"), "你好呀，我是茉莉，排练房的聊天机器人。");
  const std::vector<std::string> expected = {
      "感谢 ※英文甲※ 礼物" + FakeTranslation("感谢 英文甲 礼物", "en"),
      "欢迎 ※英文乙※" + FakeTranslation("欢迎 英文乙", "en"),
      "@ ※英文丙※ " + answer + FakeTranslation("@ ※英文丙※ " + answer, "en"),
  };
  std::vector<std::string> posts;
  for (const auto& p : room_->Posts()) posts.push_back(p.text);
  EXPECT_EQ(posts, expected);
  // Each translation request carried the text's signature, made without a key.
  int translations = 0;
  for (const auto& r : server_->Requests()) {
    if (r.service != "translate") continue;
    ++translations;
    ASSERT_EQ(r.params.size(), 6u);
    EXPECT_EQ(r.params[1], (std::pair<std::string, std::string>{"from", "auto"}));
    EXPECT_EQ(r.params[2], (std::pair<std::string, std::string>{"to", "en"}));
    EXPECT_EQ(r.params[5].second, mv::rehearsal::Md5HexOf(r.params[0].second + r.params[4].second));
  }
  EXPECT_EQ(translations, 3);
}

// The video-link service is reached over https: the browser, told the key of the room's own
// certificate (as scripts/run does), loads the service's page from the room; told another
// key, it refuses the page.
TEST(RoomOverHttps, BrowserAcceptsTheRoomsCertificateByItsKeyOnly) {
  for (const bool rightKey : {true, false}) {
    mv::rehearsal::Room room({});
    mv::rehearsal::RoomServer server(room, {"127.0.0.1", 0, 0, "", ""});
    ASSERT_TRUE(server.Start());
    std::string pin = server.tlsKeyPin();
    if (!rightKey) pin[0] = pin[0] == 'A' ? 'B' : 'A';
    const QByteArray saved = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS",
            saved + " --ignore-certificate-errors-spki-list=" + pin.c_str());
    {
      QWidget window;
      window.setGeometry(0, 0, 800, 600);
      auto* control = new mv::BrowserView(&window);
      control->setGeometry(0, 0, 800, 600);
      window.show();
      cvtest::EventLog log;
      log.Attach(*control);
      ASSERT_TRUE(control->StartEngine(MV_RUNTIME_DIR, ""));
      control->CreateView("https://127.0.0.1:" + std::to_string(server.tlsPort()) +
                          "/?url=http://v.example/a.htm");
      // The page's load ends (refused or not) after any request of it reached the room.
      mvtest::PumpUntil([&] { return log.Find(E::kLoadFinished).has_value(); });
    }
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", saved);
    const auto requests = server.Requests();
    if (!rightKey) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].service, "parse");
    EXPECT_EQ(requests[0].target, "/?url=http://v.example/a.htm");
  }
}

}  // namespace
