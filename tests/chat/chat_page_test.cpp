// The assistant posting into a real page through the real companion: nicknames and robot
// answers written to break the posting script reach the page's chat box exactly as the
// messages hold them.  Runs under a private X server with the room page from a local server.
#include "chat/chat_page.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "browser/browser_view.h"
#include "chat/activity_log.h"
#include "chat/chat_assistant.h"
#include "chat/clock.h"
#include "chat/replies.h"
#include "chat_fixtures.h"
#include "support/companion_harness.h"
#include "support/fake_clock.h"
#include "support/html_escape.h"
#include "support/page_environment.h"
#include "support/view_page.h"
#include "support/wait_until.h"

namespace {

using chattest::FakeServices;
using chattest::G;
using E = mv::BrowserEvent;

cvtest::PageServer* g_server = nullptr;

// Nicknames and answers that would end the script's string literal, break its line, close a
// script element, start a template or a format directive, or need more than GBK (UTF-8).
const std::vector<std::string> kHostile = {
    "a'b",
    "q\"uo\"te",
    "back\\slash\\",
    "';document.title='pwned';//",
    "line\nbreak",
    "sep\u2028ara\u2029tors",
    "</script><script>document.title='pwned'</script>",
    "%s%d%n",
    "${document.title='pwned'}`",
    "笑😀𝄞é€",
};

// The chat list of the room page: one chat line per hostile nickname, each asking the robot.
std::string RoomPage() {
  std::string items;
  for (size_t i = 0; i < kHostile.size(); ++i) {
    items += "<li class=\"Barrage-listItem\"><a title=\"等级：30\"></a><a data-nn=\"" +
             mvtest::HtmlAttribute(kHostile[i]) + "\">n" + std::to_string(i) +
             "</a><span>：</span><div chatid=\"c" + std::to_string(i) + "\">vu 问题" +
             std::to_string(i) + "</div></li>";
  }
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>room</title></head><body>"
         "<div id=\"js-chat-cont\"><a>清屏</a><ul>" +
         items +
         "</ul><div><span>10条新消息</span></div></div>"
         "<div id=\"js-send-msg\"><textarea></textarea><div class=\"b-btn\" "
         "onclick=\"sent()\">发送</div></div><ol id=\"out\"></ol>"
         "<script>function sent(){var v=document.querySelector('#js-send-msg > "
         "textarea').value;var h=[];for(var i=0;i<v.length;i++)h.push(v.charCodeAt(i)."
         "toString(16));var li=document.createElement('li');li.textContent=h.join(' ');"
         "document.getElementById('out').appendChild(li);}</script></body></html>";
}

// A room whose one chat line holds what viewers type and markup must escape: the engine
// hands it back through innerHTML with "&amp;", "&lt;", "&gt;" and "&nbsp;".
std::string TextsPage() {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>texts</title></head><body>"
         "<div id=\"js-chat-cont\"><a>清屏</a><ul><li class=\"Barrage-listItem\"><a "
         "title=\"等级：30\"></a><a data-nn=\"A&amp;B&nbsp;C\">A&amp;B&nbsp;C</a>"
         "<span>：</span><div chatid=\"t\">vu a&lt;b &amp;&amp; c&gt;d \"x\" 1&nbsp;2</div></li>"
         "</ul><div><span>1条新消息</span></div></div>"
         "<div id=\"js-send-msg\"><textarea></textarea><div class=\"b-btn\">发送</div></div>"
         "</body></html>";
}

// The page as the window offered it before the assistant ran scripts of its own: this room
// is the classic one, read and posted into through the element calls only.
class ClassicViewPage : public cvtest::ViewPage {
 public:
  using ViewPage::ViewPage;
  mv::Text EvaluateScript(int32_t, const mv::Text&) override { return mv::Text(); }
  bool RunsScripts() const override { return false; }
};

// Records the messages posted.
class PostLog : public mv::ActivitySink {
 public:
  void Seen(const mv::ChatEntry&) override {}
  void Posted(const mv::ChatEntry&, const mv::Text& message) override {
    std::lock_guard<std::mutex> lock(mu_);
    messages_.push_back(message);
  }
  std::vector<mv::Text> Messages() {
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
  }

 private:
  std::mutex mu_;
  std::vector<mv::Text> messages_;
};

// The UTF-16 units a text area holds for a message, as the page lists them: hexadecimal,
// space-separated.  A text area keeps line breaks as LF only (CR LF and lone CR become LF).
std::string UnitsInTextArea(const mv::Text& message) {
  std::u16string units = mv::GbkToUtf16(message);
  std::u16string normal;
  for (size_t i = 0; i < units.size(); ++i) {
    if (units[i] == u'\r') {
      normal.push_back(u'\n');
      if (i + 1 < units.size() && units[i + 1] == u'\n') ++i;
    } else {
      normal.push_back(units[i]);
    }
  }
  std::string out;
  char hex[8];
  for (const char16_t u : normal) {
    std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(u));
    if (!out.empty()) out += " ";
    out += hex;
  }
  return out;
}

// The page's list of posts ("<li>..</li>" items) as their texts.
std::vector<std::string> PagePostTexts(const std::string& html) {
  std::vector<std::string> posts;
  size_t pos = 0;
  while ((pos = html.find("<li>", pos)) != std::string::npos) {
    const size_t end = html.find("</li>", pos);
    posts.push_back(html.substr(pos + 4, end - pos - 4));
    pos = end;
  }
  return posts;
}

// An assistant on the page with the robot answering every chat line (from `services`) on a
// fast clock, its posts recorded.
struct RobotAssistant {
  RobotAssistant(mv::BrowserView* control, int32_t view, std::shared_ptr<FakeServices> services)
      : page(control, view), snapshot(Options()), assistant(page, snapshot) {
    assistant.SetClock(std::make_shared<mv::RealClock>(0.001));
    assistant.SetServices(std::move(services));
    assistant.SetDumpFolder("");
    assistant.SetActivitySink(&posts);
  }
  static mv::ChatOptions Options() {
    mv::ChatOptions options;
    options.robot = true;
    options.robotLevel = "20";
    return options;
  }

  ClassicViewPage page;
  mv::ChatOptionsSnapshot snapshot;
  PostLog posts;
  mv::ChatAssistant assistant;
};

class ChatPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    window_->setGeometry(0, 0, 800, 600);
    control_ = new mv::BrowserView(window_.get());
    control_->setGeometry(0, 0, 800, 600);
    ASSERT_TRUE(cvtest::ShowOnScreen(*window_));
    log_.Attach(*control_);
    ASSERT_TRUE(control_->StartEngine(MV_RUNTIME_DIR, ""));
    control_->CreateView(G(g_server->Url(path_)));
    ASSERT_TRUE(mvtest::PumpUntil([&] {
      auto created = log_.Find(E::kViewCreated);
      if (!created) return false;
      view_ = created->view;
      return log_
          .Find([&](const cvtest::Event& e) { return e.type == E::kPageReady && e.view == view_; })
          .has_value();
    }));
  }
  void TearDown() override {
    const pid_t pid = pid_t(control_->companionProcess());
    window_.reset();
    if (pid > 0) {
      mvtest::PumpUntil([pid] { return ::waitpid(pid, nullptr, WNOHANG) != 0; }, 10000);
    }
  }

  std::vector<std::string> PagePosts() {
    return PagePostTexts(mv::GbkToUtf8(control_->GetElementInnerHtml(view_, "", true, "#out")));
  }

  std::string path_ = "/room";
  std::unique_ptr<QWidget> window_;
  mv::BrowserView* control_ = nullptr;
  cvtest::EventLog log_;
  int32_t view_ = 0;
};

TEST_F(ChatPageTest, HostileNicknamesAndAnswersReachTheChatBoxExactly) {
  auto services = std::make_shared<FakeServices>();
  for (const std::string& answer : kHostile) services->robotAnswers.push_back(G(answer + "\r\n!"));
  RobotAssistant robot(control_, view_, services);
  mv::ChatAssistant& assistant = robot.assistant;
  PostLog& posts = robot.posts;

  assistant.Start();
  // The monitor reads the list through the companion, the reply loop posts one line a pass.
  const bool all =
      mvtest::PumpUntil([&] { return posts.Messages().size() == kHostile.size(); }, 60000);
  assistant.Stop([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
  ASSERT_TRUE(all) << posts.Messages().size() << " posts";

  const std::vector<mv::Text> messages = posts.Messages();
  std::vector<std::string> shown;
  ASSERT_TRUE(mvtest::PumpUntil([&] {
    shown = PagePosts();
    return shown.size() == messages.size();
  }));
  for (size_t i = 0; i < messages.size(); ++i) {
    // Each message carries its viewer's nickname as the page's list gave it.
    EXPECT_EQ(shown[i], UnitsInTextArea(messages[i])) << mv::GbkToUtf8(messages[i]);
  }
  EXPECT_EQ(log_.Find([](const cvtest::Event& e) {
    return e.type == E::kTitleChanged && e.text == "pwned";
  }),
            std::nullopt);
}

class ChatTextsPageTest : public ChatPageTest {
 protected:
  ChatTextsPageTest() { path_ = "/texts"; }
};

TEST_F(ChatTextsPageTest, TextsReachTheRobotAndThePostAsThePageShowsThem) {
  auto services = std::make_shared<FakeServices>();
  services->robotAnswer = "<&>";
  RobotAssistant robot(control_, view_, services);
  mv::ChatAssistant& assistant = robot.assistant;
  PostLog& posts = robot.posts;

  assistant.Start();
  const bool posted = mvtest::PumpUntil([&] { return posts.Messages().size() == 1; }, 60000);
  assistant.Stop([] { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); });
  ASSERT_TRUE(posted);
  std::lock_guard<std::mutex> lock(services->mu);
  EXPECT_EQ(services->asked, std::vector<std::string>{"robot: a<b && c>d \"x\" 1 2"});
  EXPECT_EQ(mv::GbkToUtf8(posts.Messages()[0]), "@ ※A&B C※ <&>");
}

TEST_F(ChatPageTest, TypedMessagePostsExactlyWithoutItsLineBreaks) {
  ClassicViewPage page(control_, view_);
  mv::ChatOptionsSnapshot snapshot;
  mv::ChatAssistant assistant(page, snapshot);
  assistant.SetActivitySink(nullptr);
  mvtest::FakeClock ui;
  std::string typed;
  for (const std::string& h : kHostile) typed += h + "\r\n";
  assistant.SendTypedMessage(G(typed), &ui);
  std::vector<std::string> shown;
  ASSERT_TRUE(mvtest::PumpUntil([&] {
    shown = PagePosts();
    return shown.size() == 1;
  }));
  EXPECT_EQ(shown[0], UnitsInTextArea(mv::TypedMessage(G(typed))));
}

void AddPages(httplib::Server& server) {
  server.Get("/room", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(RoomPage(), "text/html; charset=utf-8");
  });
  server.Get("/texts", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(TextsPage(), "text/html; charset=utf-8");
  });
}

// The pages for the whole run (the entry starts the private X server and the application).
const auto* const kPages =
    ::testing::AddGlobalTestEnvironment(new cvtest::PageEnvironment(AddPages, &g_server));

}  // namespace
