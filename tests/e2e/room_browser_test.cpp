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
#include "companion/harness.h"

namespace {

using mv::rehearsal::EntryKind;
using E = mv::BrowserEvent;

std::string G(const std::string& utf8) { return mv::Utf8ToGbk(utf8); }

std::string Describe(const std::vector<mv::ChatEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += mv::GbkToUtf8(e.kind) + "|" + mv::GbkToUtf8(e.nickname) + "|" + e.level + "|" +
           mv::GbkToUtf8(e.text) + "\n";
  }
  return out;
}

class RoomInBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room_ = std::make_unique<mv::rehearsal::Room>(mv::rehearsal::Room::Options{0, 1, 200});
    server_ = std::make_unique<mv::rehearsal::RoomServer>(*room_, mv::rehearsal::ServerOptions{});
    ASSERT_TRUE(server_->Start());
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(0, 0, 1100, 800);
    control_ = new mv::BrowserView(window_.get());
    control_->setGeometry(0, 0, 1100, 800);
    window_->show();
    cvtest::Pump(100);
    log_.Attach(*control_);
    ASSERT_TRUE(control_->StartEngine(MV_RUNTIME_DIR, ""));
  }

  void TearDown() override {
    const pid_t pid = control_ ? pid_t(control_->companionProcess()) : 0;
    window_.reset();
    control_ = nullptr;
    if (pid > 0) {
      cvtest::WaitUntil([pid] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, 10000);
    }
    server_->Stop();
  }

  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + path;
  }

  int32_t OpenRoom() {
    control_->CreateView(G(Url(mv::rehearsal::kRoomPath)));
    int32_t view = 0;
    EXPECT_TRUE(cvtest::WaitUntil([&] {
      auto created = log_.Find(E::kViewCreated);
      if (!created) return false;
      view = created->view;
      return log_.Find([&](const cvtest::Event& e) { return e.type == E::kPageReady; }).has_value();
    }));
    return view;
  }

  mv::Text Html(int32_t view, const char* selector) {
    return control_->GetElementInnerHtml(view, "", true, selector);
  }

  // The list items the page holds.
  int Items(int32_t view) {
    const mv::Text html = Html(view, mv::kContainerSelector);
    int n = 0;
    for (size_t at = html.find("<li"); at != std::string::npos; at = html.find("<li", at + 1)) ++n;
    return n;
  }

  std::unique_ptr<mv::rehearsal::Room> room_;
  std::unique_ptr<mv::rehearsal::RoomServer> server_;
  std::unique_ptr<QWidget> window_;
  mv::BrowserView* control_ = nullptr;
  cvtest::EventLog log_;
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
  ASSERT_TRUE(cvtest::WaitUntil([&] { return Items(view) == expected; }, 20000))
      << Items(view) << " of " << expected;

  const mv::MonitorState fresh;
  const std::string served = mv::rehearsal::RenderRoomPage(room_->PageView());
  const size_t from = served.find("<div id=\"js-chat-cont\" class=\"ChatBarrage\">");
  const size_t to = served.find("</div><div id=\"js-send-msg\">");
  const std::string servedContainer = served.substr(from, to - from);

  ASSERT_TRUE(cvtest::WaitUntil(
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
  const auto error = log_.Find([](const cvtest::Event& e) {
    return e.type == E::kConsoleMessage && e.text.find("Uncaught") != std::string::npos;
  });
  EXPECT_FALSE(error.has_value()) << error->text;
}

TEST_F(RoomInBrowserTest, SendButtonDeliversExactlyTheMessage) {
  const int32_t view = OpenRoom();
  const std::vector<std::string> messages = {
      "欢迎 ※引号\"先生\"※", "@ ※反斜杠\\君\\※ 他说：\"别怕\"，路径是 C:\\排练\\房 </script>",
      "感谢 ※小丑'); alert(1); ('※ 礼物", "a&amp;b 100% $x ${y} `z`"};
  for (const std::string& m : messages) {
    control_->SetElementValue(view, "", true, mv::kChatBoxSelector, mv::ScriptLiteralBody(G(m)));
    cvtest::Pump(100);
    control_->ClickElement(view, "", true, mv::kSendButtonSelector);
  }
  ASSERT_TRUE(cvtest::WaitUntil([&] { return room_->Posts().size() >= messages.size(); }));
  const auto posts = room_->Posts();
  ASSERT_EQ(posts.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) EXPECT_EQ(posts[i].text, messages[i]);
  // The page shows them as the owner's lines, and the box is empty again.
  ASSERT_TRUE(cvtest::WaitUntil([&] { return Items(view) == 4; }));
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
  ASSERT_TRUE(cvtest::WaitUntil([&] { return Items(view) == 1; }));
  const auto emitted = room_->Emitted();
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0].kind, EntryKind::kGift);
  EXPECT_EQ(emitted[0].nickname, "手动\"甲\"");
  EXPECT_EQ(emitted[0].level, 42);
  EXPECT_EQ(emitted[0].text, "飞机");
  EXPECT_EQ(emitted[0].source, "form");

  control_->ClickElement(view, "", true, "#js-clear");
  ASSERT_TRUE(cvtest::WaitUntil([&] { return Items(view) == 0; }));
  // The anchor the monitor starts from stays in the page.
  EXPECT_NE(Html(view, mv::kContainerSelector).find(mv::kClearScreen), std::string::npos);
}

// The assistant's page over the browser control, as the main window gives it.
class ControlPage : public mv::ChatPage {
 public:
  ControlPage(mv::BrowserView& control, int32_t view) : control_(control), view_(view) {}
  int32_t CurrentView() override { return view_; }
  mv::Text GetElementInnerHtml(int32_t view, const mv::Text& selector) override {
    return control_.GetElementInnerHtml(view, "", true, selector);
  }
  void SetElementValue(int32_t view, const mv::Text& selector, const mv::Text& value) override {
    control_.SetElementValue(view, "", true, selector, value);
  }
  void ClickElement(int32_t view, const mv::Text& selector) override {
    control_.ClickElement(view, "", true, selector);
  }

 private:
  mv::BrowserView& control_;
  const int32_t view_;
};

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
  ControlPage page(*control_, view);
  {
    mv::ChatAssistant assistant(page, options);
    assistant.SetClock(std::make_shared<mv::RealClock>(0.05));
    assistant.SetDumpFolder("");
    assistant.Start();
    room_->Add(EntryKind::kGift, "英文甲", 5, "火箭", "form");
    room_->Add(EntryKind::kEnter, "英文乙", 5, "", "form");
    room_->Add(EntryKind::kChat, "英文丙", 5, "@vu 你好", "form");
    EXPECT_TRUE(cvtest::WaitUntil([&] { return room_->Posts().size() >= 3; }, 60000));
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
      cvtest::WaitUntil(
          [&] { return !server.Requests().empty() || log.Find(E::kLoadFinished).has_value(); },
          20000);
      cvtest::Pump(300);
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

int main(int argc, char** argv) {
  return cvtest::RunUnderPrivateDisplay<QApplication>(argc, argv, [] { return RUN_ALL_TESTS(); });
}
