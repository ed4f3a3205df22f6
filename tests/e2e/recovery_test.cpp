// The whole program beside the rehearsal room while its browser engine fails: the page's
// renderer killed, the companion killed or stopped, the page hung in a script loop.  Each
// test waits on what it can see (the room's posts, the activity log, the program's windows)
// and prints how long the recovery took.
//
// MARLINVIEW_PAUSE_SCALE shortens the assistant's pauses so the runs stay short.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

#include "e2e/program_session.h"

namespace {

using e2e::Artifacts;
using e2e::Json;
using e2e::kSendButton;
using e2e::kSettings;
using e2e::kTypedBox;
using e2e::Welcome;

int64_t MsSince(e2e::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(e2e::Clock::now() - t).count();
}

// Every process below `root` (children, their children, ...).
std::vector<pid_t> Descendants(pid_t root) {
  std::vector<pid_t> out, todo = {root};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : e2e::ChildrenOf(p)) {
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

bool CommandLineHas(pid_t pid, const std::string& what) {
  std::string line = e2e::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(line.begin(), line.end(), '\0', ' ');
  return line.find(what) != std::string::npos;
}

// Bytes of window messages waiting unread in the sockets of process `pid` (a stopped
// companion's pile), as `ss` shows them.
long UnreadMessageBytes(pid_t pid) {
  FILE* p = ::popen("ss -xpnH 2>/dev/null", "r");
  if (!p) return 0;
  long unread = 0;
  char line[1024];
  const std::string owner = "pid=" + std::to_string(pid) + ",";
  while (std::fgets(line, sizeof line, p)) {
    const std::string l = line;
    if (l.find(owner) == std::string::npos || l.find("@mv-winmsg/") == std::string::npos) continue;
    std::istringstream fields(l);
    std::string netid, state;
    long recvQ = 0;
    fields >> netid >> state >> recvQ;
    unread += recvQ;
  }
  ::pclose(p);
  return unread;
}

// The "关闭" label of the settings panel (panel-relative 498, 7; 24 by 16).
constexpr e2e::Spot kPanelClose = e2e::OnPanel(498, 7, 10, 8);

class RecoveryTest : public e2e::ProgramSessionTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartSession({}));
    ASSERT_TRUE(program_.TickOptions(true, true, true, "1", "1"));
    // The assistant posts: a welcome answered before anything is broken.
    Expect("开场甲");
  }
  void TearDown() override {
    for (pid_t c : Companion()) ::kill(c, SIGCONT);
  }

  // The live companions of the program.
  std::vector<pid_t> Companion() {
    std::vector<pid_t> out;
    for (pid_t c : program_.Companions()) {
      if (!e2e::Ended(c) && CommandLineHas(c, "--Open-View=")) out.push_back(c);
    }
    return out;
  }

  std::vector<pid_t> Renderers() {
    std::vector<pid_t> out;
    for (pid_t c : Companion()) {
      for (pid_t d : Descendants(c)) {
        if (!e2e::Ended(d) && CommandLineHas(d, "--type=renderer")) out.push_back(d);
      }
    }
    return out;
  }

  // Adds a viewer who enters and waits for the welcome; answers the milliseconds it took
  // (-1: none within `ms`).
  int64_t Expect(const std::string& nickname, int ms = 30000) {
    const auto start = e2e::Clock::now();
    room_.Add("enter", nickname, 30);
    if (!e2e::WaitUntil([&] { return Posted(Welcome(nickname)); }, ms)) return -1;
    return MsSince(start);
  }

  // From now on a new viewer enters at every tenth look until one is welcomed; answers the time
  // from `since` to that welcome (-1: none within `ms`).
  int64_t UntilPostsResume(e2e::Clock::time_point since, int ms) {
    int n = 0;
    std::vector<std::string> waiting;
    const bool ok = e2e::WaitUntil(
        [&] {
          const std::string nick = name_.substr(0, 8) + "恢复" + std::to_string(++n);
          if (n % 10 == 1) {
            room_.Add("enter", nick, 30);
            waiting.push_back(nick);
          }
          for (const std::string& w : waiting) {
            if (Posted(Welcome(w))) return true;
          }
          return false;
        },
        ms);
    return ok ? MsSince(since) : -1;
  }

  size_t CountNotes(const std::string& event, const std::string& text) {
    const std::vector<std::string> notes = ActivityTexts(event);
    return size_t(std::count(notes.begin(), notes.end(), text));
  }

  void Report(const char* what, int64_t ms) {
    std::printf("[ recovery ] %s: %lld ms\n", what, static_cast<long long>(ms));
    std::fflush(stdout);
  }
};

TEST_F(RecoveryTest, KilledRendererIsReloadedAndPostingResumes) {
  const std::vector<pid_t> renderers = Renderers();
  ASSERT_FALSE(renderers.empty());
  const auto killed = e2e::Clock::now();
  for (pid_t r : renderers) ::kill(r, SIGKILL);
  const int64_t ms = UntilPostsResume(killed, 10000);
  Report("renderer killed -> next post", ms);
  EXPECT_GE(ms, 0) << "no post within 10 s of the renderer's end";
  EXPECT_TRUE(e2e::WaitUntil(
      [&] { return CountNotes("page", "页面进程意外结束，正在重新载入页面") >= 1; }, 5000))
      << e2e::ReadFile(program_.ActivityLogPath());
}

TEST_F(RecoveryTest, KilledCompanionIsStartedAgainAndPostingResumes) {
  const std::vector<pid_t> first = Companion();
  ASSERT_EQ(first.size(), 1u);
  const auto killed = e2e::Clock::now();
  ::kill(first[0], SIGKILL);
  const int64_t ms = UntilPostsResume(killed, 15000);
  Report("companion killed -> next post", ms);
  EXPECT_GE(ms, 0) << "no post within 15 s of the companion's end";
  const std::vector<pid_t> now = Companion();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_NE(now[0], first[0]);
  EXPECT_EQ(CountNotes("engine", "浏览器引擎意外结束，正在重新启动"), 1u)
      << e2e::ReadFile(program_.ActivityLogPath());
  EXPECT_EQ(CountNotes("engine", "浏览器引擎已重新启动，页面已重新载入"), 1u);
}

TEST_F(RecoveryTest, PageLoopingForeverIsReloadedAndPostingResumes) {
  const auto hung = e2e::Clock::now();
  httplib::Client("127.0.0.1", room_.port()).Post("/room/hang", "", "text/plain");
  const int64_t ms = UntilPostsResume(hung, 30000);
  Report("page hung -> next post", ms);
  EXPECT_GE(ms, 0) << "no post within 30 s of the page's hang";
  EXPECT_TRUE(e2e::WaitUntil(
      [&] { return CountNotes("page", "页面长时间无响应，已结束页面进程并重新载入") >= 1; }, 5000))
      << e2e::ReadFile(program_.ActivityLogPath());
}

TEST_F(RecoveryTest, StoppedCompanionLeavesTheWindowUsableAndPostingResumesAfter) {
  // The settings panel closes: the screen changes where it showed.
  std::string before = program_.PanelHash();
  program_.Click(kPanelClose);
  ASSERT_TRUE(
      program_.WaitRegionChange(e2e::Layout::kPanelLeft, e2e::Layout::kPanelTop, 528, 456, before));
  const std::vector<pid_t> companion = Companion();
  ASSERT_EQ(companion.size(), 1u);
  before = program_.PanelHash();
  ASSERT_FALSE(before.empty());
  ::kill(companion[0], SIGSTOP);
  const auto stopped = e2e::Clock::now();
  // The assistant's reads and posts now wait for the companion: its messages pile up unread.
  room_.Add("enter", "停住乙", 30);
  ASSERT_TRUE(e2e::WaitUntil([&] { return UnreadMessageBytes(companion[0]) > 0; }))
      << "nothing waits for the stopped companion";
  // The window does not wait: the panel is drawn, the screen changes where it shows.
  const auto clicked = e2e::Clock::now();
  program_.Click(kSettings);
  const bool shown = e2e::WaitUntil([&] { return program_.PanelHash() != before; }, 1000);
  const int64_t panelMs = MsSince(clicked);
  Report("settings panel shown while the companion is stopped", panelMs);
  EXPECT_TRUE(shown) << "the panel did not show within 1 s";
  // The companion stays stopped for 40 s in all (the condition under test: longer than any of
  // the program's waits for it), then goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(40000) - (e2e::Clock::now() - stopped));
  const auto resumed = e2e::Clock::now();
  ::kill(companion[0], SIGCONT);
  const int64_t ms = UntilPostsResume(resumed, 30000);
  Report("companion continued -> next post", ms);
  EXPECT_GE(ms, 0) << "no post within 30 s after the companion went on";
  // It was never taken for ended.
  EXPECT_EQ(Companion(), companion);
}

TEST_F(RecoveryTest, TypedMessageToAStoppedCompanionThenCloseEndsTheProgramSoon) {
  const std::vector<pid_t> companion = Companion();
  ASSERT_EQ(companion.size(), 1u);
  ::kill(companion[0], SIGSTOP);
  program_.Click(kTypedBox);
  program_.Type("hello");
  program_.Click(kSendButton);
  const auto closing = e2e::Clock::now();
  ASSERT_TRUE(program_.Close());
  int status = 0;
  const bool ended = e2e::WaitExit(program_.pid(), 5000, &status);
  Report("close with the companion stopped -> program ended", MsSince(closing));
  EXPECT_TRUE(ended) << "marlinview still runs 5 s after the close";
  if (ended) program_.Ended();
  ::kill(companion[0], SIGKILL);
}

TEST_F(RecoveryTest, FourthCompanionEndWithinFiveMinutesGivesTheMessageBoxAndNoLoop) {
  const std::string back = "浏览器引擎已重新启动，页面已重新载入";
  for (size_t kill = 1; kill <= 3; ++kill) {
    const std::vector<pid_t> c = Companion();
    ASSERT_EQ(c.size(), 1u) << "kill " << kill;
    const auto killed = e2e::Clock::now();
    ::kill(c[0], SIGKILL);
    ASSERT_TRUE(e2e::WaitUntil([&] { return CountNotes("engine", back) >= kill; }, 20000))
        << "kill " << kill << "\n"
        << e2e::ReadFile(program_.ActivityLogPath());
    Report("companion killed -> engine back", MsSince(killed));
  }
  // Let the last new companion settle before ending it too.
  ASSERT_TRUE(e2e::WaitUntil([&] { return room_.Status().value("polls", 0) > 0; }, 20000));
  const std::vector<pid_t> last = Companion();
  ASSERT_EQ(last.size(), 1u);
  ::kill(last[0], SIGKILL);
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        return CountNotes("engine",
                          "浏览器引擎反复意外结束，已停止自动重启；点刷新或主页按钮再试") == 1;
      },
      10000))
      << e2e::ReadFile(program_.ActivityLogPath());
  // The message box is a second visible window of the program.
  EXPECT_TRUE(e2e::WaitUntil(
      [&] {
        FILE* p = ::popen(("xdotool search --onlyvisible --pid " + std::to_string(program_.pid()) +
                           " 2>/dev/null")
                              .c_str(),
                          "r");
        int windows = 0;
        char line[64];
        while (p && std::fgets(line, sizeof line, p)) ++windows;
        if (p) ::pclose(p);
        return windows >= 2;
      },
      5000));
  program_.Screenshot(Artifacts() + "/engine-keeps-ending.png");
  // The note above is the decision: no further start, no companion.
  EXPECT_TRUE(Companion().empty());
  EXPECT_EQ(CountNotes("engine", back), 3u);
}

}  // namespace
