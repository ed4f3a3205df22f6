// The moderator's rules through the real program: a welcome template, a keyword rule, a blocked
// viewer and a timed message entered in the rules dialog with the mouse and the keyboard
// (xdotool), then viewers put into the rehearsal room and what the room's send button delivered
// compared with what the rules say; then the program closed and started again from the same
// folder.  MARLINVIEW_PAUSE_SCALE shortens the pauses and, with them, the rules' cooldowns,
// minutes and intervals (1 minute is 3 seconds here).
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "e2e/session.h"
#include "support/wait_until.h"

namespace {

using e2e::Json;
using e2e::OnPanel;

std::string Artifacts() { return std::string(MV_E2E_ARTIFACTS); }

// "规则…" on the settings panel (按钮规则, panel 432, 306, 72 by 26).
constexpr e2e::Spot kRulesButton = OnPanel(432, 306, 36, 13);

constexpr char kWelcomeTemplate[] = "欢迎光临 {昵称}";
constexpr char kKeyword[] = "几点下播";
constexpr char kKeywordReply[] = "{昵称} 晚上十点下播哦";
constexpr char kBlocked[] = "屏蔽者丙";
constexpr char kTimedText[] = "关注主播不迷路";

std::string Answer(const std::string& nick) { return "※" + nick + "※ 晚上十点下播哦"; }
std::string Welcome(const std::string& nick) { return "欢迎光临 ※" + nick + "※"; }

std::string Lines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += "  [" + s + "]\n";
  return out;
}

bool Has(const std::vector<std::string>& posts, const std::string& text) {
  return std::find(posts.begin(), posts.end(), text) != posts.end();
}

bool HasPrefix(const std::vector<std::string>& posts, const std::string& prefix) {
  return std::any_of(posts.begin(), posts.end(),
                     [&](const std::string& p) { return p.rfind(prefix, 0) == 0; });
}

class RulesProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ::mkdir(Artifacts().c_str(), 0755);
    folder_ = Artifacts() + "/" + name_;
    ASSERT_TRUE(room_.Start(MV_REHEARSAL_ROOM_PATH, {"--rate", "0"},
                            Artifacts() + "/" + name_ + ".room.log"));
    ASSERT_TRUE(program_.Start(MV_MARLINVIEW_PATH, MV_RUNTIME_DIR, folder_, room_, Env()));
    WaitForTheRoom();
  }

  static std::vector<std::string> Env() { return {"MARLINVIEW_PAUSE_SCALE=0.05"}; }

  void WaitForTheRoom() {
    ASSERT_NE(program_.FindWindow(), 0u) << "no window of marlinview";
    const int64_t polls = room_.Status().value("polls", int64_t{0});
    ASSERT_TRUE(mvtest::WaitUntil(
        [&] { return room_.Status().value("polls", int64_t{0}) > polls + 2; }, 60000))
        << "the room page did not load";
  }

  // A command's standard output.
  static std::string Output(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    ::pclose(p);
    return out;
  }

  // The program's visible top-level window titled `title` (compared whole); 0 when there is
  // none.
  unsigned long WindowTitled(const std::string& title) {
    std::istringstream ids(Output("xdotool search --onlyvisible --pid " +
                                  std::to_string(program_.pid()) + " 2>/dev/null"));
    unsigned long id = 0;
    while (ids >> id) {
      if (id == program_.window()) continue;
      if (Output("xdotool getwindowname " + std::to_string(id) + " 2>/dev/null") == title + "\n")
        return id;
    }
    return 0;
  }

  // Waits for the window titled `title` and gives it the keyboard; answers it (0: none came).
  unsigned long FocusWindow(const std::string& title) {
    unsigned long window = 0;
    mvtest::WaitUntil([&] { return (window = WindowTitled(title)) != 0; }, 20000);
    if (window) e2e::Shell("xdotool windowfocus --sync " + std::to_string(window) + " 2>/dev/null");
    return window;
  }

  // Opens the settings panel and the rules dialog; answers the dialog's window, focused.
  unsigned long OpenRulesDialog() {
    program_.Click(e2e::kSettings);
    program_.Click(kRulesButton);
    dialog_ = FocusWindow("规则");
    return dialog_;
  }

  // What the rules dialog shows, as a hash of its pixels (empty when it could not be read).
  std::string DialogHash() const {
    return Output(e2e::ImportWindow(dialog_) + " rgb:- 2>/dev/null | md5sum");
  }

  // Waits until the dialog shows something else than `before` and three looks in a row agree.
  bool WaitDialogChange(const std::string& before) const {
    std::string last;
    int same = 0;
    return mvtest::WaitUntil(
        [&] {
          const std::string now = DialogHash();
          same = (now == last) ? same + 1 : 0;
          last = now;
          return now != before && same >= 2;
        },
        20000, mvtest::Every(100));
  }

  // Types `text` slowly: characters outside the keyboard map are typed by remapping a key for
  // each, which a busy program may read late.
  void TypeSlowly(const std::string& text) {
    e2e::Shell("xdotool type --delay 120 -- " + e2e::Quote(text));
  }

  // The rules file in the program's folder, once it holds `needle`.
  bool RulesFileHolds(const std::string& needle, int ms = 20000) {
    return mvtest::WaitUntil(
        [&] { return e2e::ReadFile(folder_ + "/rules.json").find(needle) != std::string::npos; },
        ms);
  }

  // Replaces the text of the control that `mnemonic` focuses, until the rules file holds
  // `needle` (typed again when a character was lost on the way).
  bool SetField(const std::string& mnemonic, const std::string& text, const std::string& needle) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      program_.Key(mnemonic);
      program_.Key("ctrl+a");
      TypeSlowly(text);
      if (RulesFileHolds(needle, 5000)) return true;
    }
    return false;
  }

  // Adds an entry to the list of the page shown (its add button's mnemonic is alt+a, its
  // delete button's alt+d), until the rules file holds it.
  bool AddEntry(const std::string& text) {
    const std::string needle = "\"" + text + "\"";
    for (int attempt = 0; attempt < 3; ++attempt) {
      // A mnemonic clicks its button a moment later (the button shows pressed first): the
      // entry's editor is open once the dialog has changed and settled.
      const std::string before = DialogHash();
      program_.Key("alt+a");
      if (!WaitDialogChange(before)) continue;
      TypeSlowly(text);
      program_.Key("Return");
      if (RulesFileHolds(needle, 5000)) return true;
      program_.Key("alt+d");  // the entry that came out wrong
    }
    return false;
  }

  bool WaitForPost(const std::string& text, int ms = 60000) {
    return mvtest::WaitUntil([&] { return Has(room_.PostTexts(), text); }, ms);
  }
  bool WaitForPostStarting(const std::string& prefix, int ms = 60000) {
    return mvtest::WaitUntil([&] { return HasPrefix(room_.PostTexts(), prefix); }, ms);
  }

  std::string name_;
  std::string folder_;
  unsigned long dialog_ = 0;
  e2e::RoomProcess room_;
  e2e::ProgramProcess program_;
};

TEST_F(RulesProgramTest, RulesEnteredInTheDialogAnswerInTheRoomAndSurviveARestart) {
  program_.TickOptions(true, false, true, "0", "0");
  program_.Screenshot(Artifacts() + "/settings-panel-rules.png");
  const unsigned long dialog = OpenRulesDialog();
  ASSERT_NE(dialog, 0u) << "the rules dialog did not open";

  // The welcome template.
  ASSERT_TRUE(SetField("alt+w", kWelcomeTemplate, kWelcomeTemplate))
      << e2e::ReadFile(folder_ + "/rules.json");
  // A keyword rule: added, answered with the viewer's name, a long cooldown, switched on.
  program_.Key("alt+k");
  program_.Key("alt+a");
  ASSERT_TRUE(SetField("alt+p", kKeyword, std::string("\"pattern\": \"") + kKeyword + "\""));
  ASSERT_TRUE(SetField("alt+r", kKeywordReply, kKeywordReply));
  ASSERT_TRUE(SetField("alt+o", "3600", "\"cooldownSeconds\": 3600"));
  program_.Key("alt+e");
  ASSERT_TRUE(RulesFileHolds("\"cooldownSeconds\": 3600,\n      \"enabled\": true"))
      << e2e::ReadFile(folder_ + "/rules.json");
  // A blocked viewer.
  program_.Key("alt+b");
  ASSERT_TRUE(AddEntry(kBlocked)) << e2e::ReadFile(folder_ + "/rules.json");
  // A timed message every minute.
  program_.Key("alt+t");
  program_.Key("alt+e");
  ASSERT_TRUE(SetField("alt+v", "1", "\"intervalMinutes\": 1,"));
  ASSERT_TRUE(AddEntry(kTimedText)) << e2e::ReadFile(folder_ + "/rules.json");
  program_.Key("alt+k");
  e2e::Shell(e2e::ImportWindow(dialog) + " " + e2e::Quote(Artifacts() + "/rules-dialog.png") +
             " 2>/dev/null");
  const std::string entered = e2e::ReadFile(folder_ + "/rules.json");
  EXPECT_NE(entered.find("\"intervalMinutes\": 1,"), std::string::npos) << entered;
  EXPECT_NE(entered.find("\"enabled\": true,\n    \"intervalMinutes\""), std::string::npos)
      << entered;
  program_.Key("Escape");

  // The keyword is answered once with the viewer's name between the marks; a second asker
  // within the cooldown is not.  (The robot's answer to a later line in the same queue shows
  // that the second line was handled.)
  room_.Add("chat", "提问甲", 5, "请问几点下播呀");
  ASSERT_TRUE(WaitForPost(Answer("提问甲"))) << Lines(room_.PostTexts());
  room_.Add("chat", "提问乙", 5, "几点下播？");
  room_.Add("chat", "路人丁", 5, "@vu 你好");
  ASSERT_TRUE(WaitForPostStarting("@ ※路人丁※ ")) << Lines(room_.PostTexts());
  EXPECT_FALSE(HasPrefix(room_.PostTexts(), "※提问乙※")) << Lines(room_.PostTexts());

  // A welcome uses the template; the blocked viewer is not welcomed (the viewer after shows
  // the blocked one was handled).
  room_.Add("enter", kBlocked, 30);
  room_.Add("enter", "新人戊", 30);
  ASSERT_TRUE(WaitForPost(Welcome("新人戊"))) << Lines(room_.PostTexts());
  EXPECT_FALSE(HasPrefix(room_.PostTexts(), "欢迎光临 ※" + std::string(kBlocked)))
      << Lines(room_.PostTexts());
  EXPECT_FALSE(HasPrefix(room_.PostTexts(), "欢迎 ※")) << Lines(room_.PostTexts());

  // The timed message, with the room alive.
  ASSERT_TRUE(WaitForPost(kTimedText)) << Lines(room_.PostTexts());

  // Closed and started again from the same folder.
  program_.Screenshot(Artifacts() + "/rules-before-restart.png");
  ASSERT_TRUE(program_.Close());
  ASSERT_TRUE(e2e::WaitExit(program_.pid(), 15000)) << "marlinview did not end";
  program_.Ended();
  const size_t postsBefore = room_.PostTexts().size();
  ASSERT_TRUE(program_.Launch(folder_ + "/marlinview", folder_, folder_, room_, Env()));
  WaitForTheRoom();

  // The options come back ticked: the activity log says which.
  EXPECT_TRUE(mvtest::WaitUntil(
      [&] {
        return e2e::ReadFile(program_.ActivityLogPath())
                   .find("已恢复设置，开启的选项：开启进房欢迎、开启聊天机器人") !=
               std::string::npos;
      },
      20000))
      << e2e::ReadFile(program_.ActivityLogPath());

  // The dialog shows the rules: one changed there (the keyword rule's cooldown, to none) is
  // saved with all the others as they were entered.  (A freshly loaded room page is read
  // whole: lines from before the restart may be answered again and start the cooldown.)
  const unsigned long again = OpenRulesDialog();
  ASSERT_NE(again, 0u);
  program_.Key("alt+k");
  e2e::Shell(e2e::ImportWindow(again) + " " +
             e2e::Quote(Artifacts() + "/rules-dialog-after-restart.png") + " 2>/dev/null");
  ASSERT_TRUE(SetField("alt+o", "0", "\"cooldownSeconds\": 0,"))
      << e2e::ReadFile(folder_ + "/rules.json");
  const Json doc = Json::parse(e2e::ReadFile(folder_ + "/rules.json"), nullptr, false);
  ASSERT_TRUE(doc.is_object()) << e2e::ReadFile(folder_ + "/rules.json");
  EXPECT_EQ(doc["templates"]["welcome"], kWelcomeTemplate);
  ASSERT_EQ(doc["keywords"].size(), 1u);
  EXPECT_EQ(doc["keywords"][0]["pattern"], kKeyword);
  EXPECT_EQ(doc["keywords"][0]["reply"], kKeywordReply);
  EXPECT_EQ(doc["keywords"][0]["cooldownSeconds"], 0);
  EXPECT_EQ(doc["keywords"][0]["enabled"], true);
  EXPECT_EQ(doc["blockedNicknames"], Json::array({kBlocked}));
  EXPECT_EQ(doc["timed"]["enabled"], true);
  EXPECT_EQ(doc["timed"]["intervalMinutes"], 1);
  EXPECT_EQ(doc["timed"]["texts"], Json::array({kTimedText}));
  program_.Key("Escape");

  // And it goes on posting by the rules, while the timed messages (lines of the room's own
  // account, like every post) go out between the viewers' lines.
  const auto timedPosts = [&] {
    const std::vector<std::string> posts = room_.PostTexts();
    return std::count(posts.begin(), posts.end(), std::string(kTimedText));
  };
  const auto timedBefore = timedPosts();
  room_.Add("chat", "提问庚", 5, "今天几点下播");
  ASSERT_TRUE(WaitForPost(Answer("提问庚")))
      << Lines(room_.PostTexts()) << room_.Status().dump() << "\n"
      << e2e::ReadFile(program_.ActivityLogPath());
  ASSERT_TRUE(mvtest::WaitUntil([&] { return timedPosts() > timedBefore; }))
      << Lines(room_.PostTexts());
  room_.Add("enter", "新人辛", 30);
  ASSERT_TRUE(WaitForPost(Welcome("新人辛")))
      << Lines(room_.PostTexts()) << e2e::ReadFile(program_.ActivityLogPath());

  // Switched off in the dialog, they are saved as off.
  ASSERT_NE(OpenRulesDialog(), 0u);
  program_.Key("alt+t");
  program_.Key("alt+e");
  ASSERT_TRUE(RulesFileHolds("\"enabled\": false,\n    \"intervalMinutes\""))
      << e2e::ReadFile(folder_ + "/rules.json");
  program_.Key("Escape");
  EXPECT_GT(room_.PostTexts().size(), postsBefore);
}

}  // namespace
