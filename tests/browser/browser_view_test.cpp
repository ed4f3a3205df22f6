// BrowserView against the scripted fake companion (fake_companion.cpp): the wire messages and
// records it sends, the replies and their waits, the events and the watchdog.
#include "browser/browser_view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/view_protocol.h"
#include "base/winmsg.h"
#include "support/case_name.h"
#include "support/log_capture.h"
#include "support/test_bytes.h"
#include "support/wait_until.h"

extern char** environ;

namespace mv {
namespace {

namespace vp = viewproto;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr uint32_t kFakeControl = 0x7E01;

using mvtest::Hex;

std::string U32(uint32_t v) {
  std::string s;
  vp::PutU32(s, v);
  return s;
}

using mvtest::PumpUntil;

// A thread that makes one call and keeps its answer; `tid` is known once it runs.
class Caller {
 public:
  explicit Caller(std::function<std::string()> call)
      : thread_([this, call = std::move(call)] {
          tid_ = ::gettid();
          answer_ = call();
          done_ = true;
        }) {}
  ~Caller() { Join(); }
  // True once the thread is inside its call and sleeps there (a lock, a reply).
  bool Waiting() const { return tid_ != 0 && !done_ && mvtest::ThreadSleeps(tid_); }
  bool Done() const { return done_; }
  std::string Join() {
    if (thread_.joinable()) thread_.join();
    return answer_;
  }

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<bool> done_{false};
  std::string answer_ = "unset";
  std::thread thread_;
};

class BrowserViewFake : public ::testing::Test {
 protected:
  void SetUp() override {
    static int counter = 0;
    log_ = "/tmp/mv-fake-companion-" + std::to_string(::getpid()) + "-" +
           std::to_string(++counter) + ".log";
    ::unlink(log_.c_str());
    ::setenv("FAKE_COMPANION_LOG", log_.c_str(), 1);
    ::unsetenv("FAKE_COMPANION_MODE");
    ::unsetenv("FAKE_COMPANION_READY_DELAY_MS");
    view_ = std::make_unique<BrowserView>();
    view_->resize(640, 480);
    view_->show();
  }

  void TearDown() override {
    if (view_ && view_->companionProcess() > 0) ::kill(pid_t(view_->companionProcess()), SIGKILL);
    view_.reset();
    if (!HasFailure()) ::unlink(log_.c_str());
  }

  void Start() {
    ASSERT_TRUE(view_->StartEngine(FAKE_COMPANION_DIR, ""));
    ASSERT_NE(view_->companionWindow(), 0u);
  }

  // Starts the engine and creates one view; answers its id.
  int32_t StartWithView() {
    Start();
    std::atomic<int32_t> created{0};
    BrowserViewHandlers h;
    h.viewCreated = [&](int32_t v) { created = v; };
    view_->SetHandlers(h);
    EXPECT_EQ(view_->CreateView("http://a/"), 0x2222);
    EXPECT_TRUE(PumpUntil([&] { return created != 0; }));
    view_->SetHandlers({});
    int32_t id = int32_t(Control("view"));
    EXPECT_EQ(created.load(), id);
    Skip();
    return id;
  }

  winmsg::Result Control(const std::string& command) {
    return winmsg::SendCopyData(view_->companionWindow(), kFakeControl, command);
  }

  // Protocol lines ("msg ..." / "copy ...") logged since the last call.
  std::vector<std::string> Messages() {
    Control("sync");
    std::ifstream in(log_);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("msg ", 0) == 0 || line.rfind("copy ", 0) == 0) lines.push_back(line);
    std::vector<std::string> fresh(lines.begin() + long(std::min(seen_, lines.size())),
                                   lines.end());
    seen_ = lines.size();
    return fresh;
  }
  void Skip() { Messages(); }

  // True once a copy-data block (a script request, say) reached the companion since the last
  // look at the messages.
  bool RequestReachedCompanion() {
    for (const std::string& m : Messages())
      if (m.rfind("copy ", 0) == 0) return true;
    return false;
  }

  // The control's watchdog: the timer of its own that looks at the companion every period.
  QTimer* Watchdog() {
    for (QTimer* t : view_->findChildren<QTimer*>())
      if (t->interval() == kWatchdogPeriodMs) return t;
    ADD_FAILURE() << "the control has no watchdog timer";
    return nullptr;
  }

  // A worker's script request that the companion takes and never answers: once this answers,
  // the request has reached the companion and waits for its reply.
  std::unique_ptr<Caller> WaitingRequest(int32_t view) {
    Control("reply none");
    auto caller = std::make_unique<Caller>(
        [this, view] { return view_->GetElementInnerHtml(view, "", true, "#x"); });
    EXPECT_TRUE(PumpUntil([&] { return RequestReachedCompanion(); }));
    return caller;
  }

  // Counts the watchdog's looks from now on.
  std::shared_ptr<std::atomic<int>> CountLooks() {
    auto looks = std::make_shared<std::atomic<int>>(0);
    if (QTimer* w = Watchdog()) QObject::connect(w, &QTimer::timeout, [looks] { ++*looks; });
    return looks;
  }

  // Other logged lines starting with `key`.
  std::vector<std::string> LogValues(const std::string& key) {
    std::ifstream in(log_);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(key + " ", 0) == 0) out.push_back(line.substr(key.size() + 1));
    return out;
  }

  static std::string Msg(uint32_t id, uint32_t w, uint32_t l, bool sent) {
    return "msg " + std::to_string(id) + " " + std::to_string(w) + " " + std::to_string(l) +
           (sent ? " sent" : " posted");
  }
  static std::string Copy(uint32_t code, std::string_view block) {
    return "copy " + std::to_string(code) + " " + Hex(block);
  }

  std::string log_;
  size_t seen_ = 0;
  std::unique_ptr<BrowserView> view_;
};

// ---- Start ----------------------------------------------------------------------------------

TEST_F(BrowserViewFake, StartBuildsTheCommandLineAndWaitsForReady) {
  const std::string line = view_->BuildCommandLine("");
  EXPECT_EQ(line, " --Open-Ver=1.0 --Open-Handler=" + std::to_string(view_->replyEventHandle()) +
                      " --Open-View=" + std::to_string(int32_t(view_->windowHandle())) +
                      " --open-cache-path=\"\" --open-user-agent=\"\" ");
  Start();
  EXPECT_EQ(LogValues("env"), std::vector<std::string>{Hex(line)});
  EXPECT_EQ(LogValues("cwd"), std::vector<std::string>{Hex(FAKE_COMPANION_DIR)});
  std::vector<std::string> args = LogValues("arg");
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "0 " + Hex(std::string(FAKE_COMPANION_DIR) + "/cefview(e_pair)"));
  EXPECT_EQ(args[4], "4 " + Hex("--open-cache-path="));
  EXPECT_EQ(args[5], "5 " + Hex("--open-user-agent="));
  EXPECT_EQ(view_->companionWindow(), winmsg::Handle(std::stoul(LogValues("window").at(0))));
  EXPECT_EQ(view_->SendEngineRequest(), 0x2121);
  EXPECT_EQ(Messages(), std::vector<std::string>{Msg(vp::kEngineRequest, 0, 0, true)});
}

TEST_F(BrowserViewFake, PropertiesAndExtraTextReachTheCommandLine) {
  view_->setCache("/tmp/\xD6\xD0 dir");
  view_->setUserAgent("Agent/1");
  const std::string line = view_->BuildCommandLine("--extra=1");
  EXPECT_NE(line.find("--open-cache-path=\"/tmp/\xD6\xD0 dir\" --open-user-agent=\"Agent/1\" "
                      "--extra=1"),
            std::string::npos);
  ASSERT_TRUE(view_->StartEngine(FAKE_COMPANION_DIR, "--extra=1"));
  EXPECT_EQ(LogValues("env"), std::vector<std::string>{Hex(GbkToUtf8(line))});
  std::vector<std::string> args = LogValues("arg");
  ASSERT_EQ(args.size(), 7u);
  EXPECT_EQ(args[4], "4 " + Hex("--open-cache-path=/tmp/\xE4\xB8\xAD dir"));
  // Changing a property after the start does not reach the running engine, but a new start
  // uses it and its ready message replaces the companion window.
  winmsg::Handle first = view_->companionWindow();
  pid_t firstPid = pid_t(view_->companionProcess());
  view_->setUserAgent("Other");
  EXPECT_NE(view_->BuildCommandLine("").find("\"Other\""), std::string::npos);
  Start();
  EXPECT_NE(view_->companionWindow(), first);
  ::kill(firstPid, SIGKILL);
}

TEST_F(BrowserViewFake, StartAlwaysAnswersTrue) {
  // A program that cannot be started is known at once: no wait for the ready message.
  view_->SetTimeouts(30000, 1000);
  auto t0 = Clock::now();
  {
    mvtest::LogCapture log;
    EXPECT_TRUE(view_->StartEngine("/nonexistent/folder", ""));
    // The answer is true as always, but the failure leaves a trace.
    EXPECT_THAT(log.Text(), ::testing::HasSubstr("mv.browser: warning: the companion "
                                                 "/nonexistent/folder/cefview(e_pair) could "
                                                 "not be started"));
  }
  EXPECT_LT(Clock::now() - t0, milliseconds(15000));
  EXPECT_EQ(view_->companionWindow(), 0u);

  view_->SetTimeouts(400, 1000);
  ::setenv("FAKE_COMPANION_MODE", "silent", 1);  // never sends the ready message
  t0 = Clock::now();
  EXPECT_TRUE(view_->StartEngine(FAKE_COMPANION_DIR, ""));
  EXPECT_GE(Clock::now() - t0, milliseconds(350));
  EXPECT_EQ(view_->companionWindow(), 0u);
  ::kill(pid_t(view_->companionProcess()), SIGKILL);

  view_->SetTimeouts(30000, 1000);
  ::setenv("FAKE_COMPANION_MODE", "exit", 1);  // ends before it is ready
  t0 = Clock::now();
  EXPECT_TRUE(view_->StartEngine(FAKE_COMPANION_DIR, ""));
  EXPECT_LT(Clock::now() - t0, milliseconds(15000));
  EXPECT_EQ(view_->companionWindow(), 0u);
}

struct StartCase {
  const char* name;
  const char* folder;  // empty: the fake companion's
  const char* mode;    // FAKE_COMPANION_MODE
  EngineStart outcome;
};
MV_PRINT_CASE(StartCase)

const StartCase kStartCases[] = {
    {"ReadyCompanion", "", "", EngineStart::kReady},
    {"CompanionEndingBeforeItIsReady", "", "exit", EngineStart::kEndedEarly},
    {"CompanionThatNeverSaysReady", "", "silent", EngineStart::kNoAnswer},
    {"ProgramThatCannotBeStarted", "/nonexistent/folder", "", EngineStart::kNotStarted},
};

class BrowserViewStartOutcome : public BrowserViewFake,
                                public ::testing::WithParamInterface<StartCase> {};

// The program tells a companion that died during its start from one that was never there.
TEST_P(BrowserViewStartOutcome, IsReported) {
  const StartCase& c = GetParam();
  ::setenv("FAKE_COMPANION_MODE", c.mode, 1);
  // Only the companion that never says ready waits out the time-out; the others must not
  // depend on how soon a busy machine starts a process.
  view_->SetTimeouts(std::string_view(c.mode) == "silent" ? 600 : 30000, 1000);
  EXPECT_EQ(view_->lastStart(), EngineStart::kNone);
  EXPECT_TRUE(view_->StartEngine(*c.folder ? c.folder : FAKE_COMPANION_DIR, ""));
  EXPECT_EQ(view_->lastStart(), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Table, BrowserViewStartOutcome, ::testing::ValuesIn(kStartCases),
                         mvtest::CaseName());

TEST_F(BrowserViewFake, StartWaitsForTheNewCompanionWhenTheOldOneIsFoundGone) {
  // The old companion dies and a new start begins before the watchdog has noticed; the
  // watchdog's finding must not end the wait for the new companion's ready message.
  Start();
  const winmsg::Handle first = view_->companionWindow();
  ::kill(pid_t(view_->companionProcess()), SIGKILL);
  std::atomic<int> terminated{0};
  BrowserViewHandlers h;
  h.engineTerminated = [&] { ++terminated; };
  view_->SetHandlers(h);
  ::setenv("FAKE_COMPANION_READY_DELAY_MS", std::to_string(kWatchdogPeriodMs + 500).c_str(), 1);
  EXPECT_TRUE(view_->StartEngine(FAKE_COMPANION_DIR, ""));
  EXPECT_NE(view_->companionWindow(), 0u);
  EXPECT_NE(view_->companionWindow(), first);
  EXPECT_EQ(terminated.load(), 1);
}

// ---- Commands -------------------------------------------------------------------------------

TEST_F(BrowserViewFake, OnlyTheCompanionItStartedIsHeard) {
  const int32_t view = StartWithView();
  const winmsg::Handle companion = view_->companionWindow();
  std::mutex mu;
  std::vector<int32_t> created;
  BrowserViewHandlers h;
  h.viewCreated = [&](int32_t view) {
    std::lock_guard<std::mutex> lock(mu);
    created.push_back(view);
  };
  view_->SetHandlers(h);
  mvtest::LogCapture log;

  // Another process, started by someone else, names its own window as the companion's.
  const std::string rogueLog = log_ + ".rogue";
  ::setenv("FAKE_COMPANION_LOG", rogueLog.c_str(), 1);
  std::string program = std::string(FAKE_COMPANION_DIR) + "/cefview(e_pair)";
  std::string handler = std::string(vp::kOptHandler) + std::to_string(view_->replyEventHandle());
  std::string control = std::string(vp::kOptView) + std::to_string(view_->windowHandle());
  char* argv[] = {program.data(), handler.data(), control.data(), nullptr};
  pid_t rogue = 0;
  ASSERT_EQ(::posix_spawn(&rogue, program.c_str(), nullptr, nullptr, argv, environ), 0);
  ::setenv("FAKE_COMPANION_LOG", log_.c_str(), 1);
  winmsg::Handle rogueWindow = 0;
  ASSERT_TRUE(PumpUntil([&] {
    std::ifstream in(rogueLog);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("window ", 0) == 0) rogueWindow = winmsg::Handle(std::stoul(line.substr(7)));
    return rogueWindow != 0;
  }));
  // Its ready message (sent on start and once more now), a made-up event and a reply.
  auto rogueSays = [&](const std::string& command) {
    return winmsg::SendCopyData(rogueWindow, kFakeControl, command);
  };
  rogueSays("msg " + std::to_string(vp::kReady) + " " + std::to_string(rogueWindow) + " " +
            std::to_string(view_->replyEventHandle()));
  rogueSays("msg " + std::to_string(vp::kViewCreated) + " 0 777");
  rogueSays("copy " + std::to_string(vp::kReplyText) + " " + Hex(vp::EncodeText(u"made up")));
  EXPECT_EQ(view_->companionWindow(), companion);

  // Navigation still goes to the companion the control started, and only there.
  view_->LoadUrl(view, "http://b/");
  EXPECT_EQ(Messages(), std::vector<std::string>{Copy(
                            vp::kCopyNavigate, vp::EncodeNavigate(uint32_t(view), u"http://b/"))});
  EXPECT_EQ(view_->GetElementInnerHtml(view, "", true, "#a"),
            "reply:document.querySelector(\"#a\")?.['innerHTML']||'';");
  // Events reach the handlers in arrival order: once the companion's own event after them has
  // come through, the rogue's would have too.
  Control("msg " + std::to_string(vp::kViewCreated) + " 0 4242");
  ASSERT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return !created.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(created, std::vector<int32_t>{4242});
  }
  EXPECT_THAT(log.Text(), ::testing::HasSubstr(", not a companion of this control: ignored"));
  std::ifstream in(rogueLog);
  std::string line;
  while (std::getline(in, line))
    EXPECT_NE(line.rfind("copy ", 0), 0u) << "the other process received " << line;
  ::kill(rogue, SIGKILL);
  ::waitpid(rogue, nullptr, 0);
  ::unlink(rogueLog.c_str());
}

TEST_F(BrowserViewFake, CommandsWithoutCompanionSendNothing) {
  EXPECT_EQ(view_->SendEngineRequest(), 0);
  EXPECT_EQ(view_->CreateView("http://a/"), 0);
  EXPECT_EQ(view_->CanGoBack(1), 0);
  EXPECT_EQ(view_->GetElementInnerHtml(1, "", true, "#x"), "");
  view_->FitViewToControl();
}

TEST_F(BrowserViewFake, CreateViewSendsRectUrlAndCreate) {
  Start();
  Skip();
  EXPECT_EQ(view_->CreateView("http://a/\xD6\xD0"), 0x2222);
  std::vector<std::string> want = {
      Copy(vp::kCopyViewRect, U32(0) + U32(0) + U32(640) + U32(480) + U32(view_->winId())),
      Copy(vp::kCopyUrl, vp::EncodeText(u"http://a/\u4E2D")),
      Msg(vp::kCreateView, 0, 0, true),
  };
  EXPECT_EQ(Messages(), want);
}

TEST_F(BrowserViewFake, ViewsGoIntoTheControlsWindowWhenItsNameIsHeldElsewhere) {
  // Hold the names of the window ids this process hands out next, as a process that is still
  // ending holds those of its windows after its X11 connection is gone.
  view_.reset();
  QWidget probe;
  probe.setAttribute(Qt::WA_NativeWindow);
  const uint32_t next = uint32_t(probe.winId()) + 1;
  std::vector<mv::winmsg::Handle> held;
  for (uint32_t id = next; id < next + 256; ++id) {
    const mv::winmsg::Handle h =
        mv::winmsg::RegisterWindow([](const mv::winmsg::Message&) { return 0; }, id);
    if (h != 0) held.push_back(h);
  }
  view_ = std::make_unique<BrowserView>();
  view_->resize(640, 480);
  view_->show();
  if (view_->windowHandle() == uint32_t(view_->winId())) {
    for (mv::winmsg::Handle h : held) mv::winmsg::UnregisterWindow(h);
    GTEST_SKIP() << "the control's window id was not among those held";
  }
  Start();
  Skip();
  view_->CreateView("http://a/");
  const std::vector<std::string> messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0],
            Copy(vp::kCopyViewRect, U32(0) + U32(0) + U32(640) + U32(480) + U32(view_->winId())));
  for (mv::winmsg::Handle h : held) mv::winmsg::UnregisterWindow(h);
}

TEST_F(BrowserViewFake, ViewCommands) {
  const int32_t v = StartWithView();
  view_->LoadUrl(v, "http://b/");
  view_->LoadUrl(v, "");  // nothing
  EXPECT_EQ(view_->CanGoBack(v), 0x37);
  EXPECT_EQ(view_->CanGoForward(v), 0x38);
  view_->GoBack(v);
  view_->GoForward(v);
  view_->Reload(v);
  view_->FitViewToControl();
  view_->resize(300, 200);
  std::vector<std::string> want = {
      Copy(vp::kCopyNavigate, U32(v) + vp::EncodeText(u"http://b/")),
      Msg(vp::kCanGoBack, v, 0, true),
      Msg(vp::kCanGoForward, v, 0, true),
      Msg(vp::kGoBack, v, 0, false),
      Msg(vp::kGoForward, v, 0, false),
      Msg(vp::kReload, v, 0, false),
      Msg(vp::kResize, 640, 480, false),
      Msg(vp::kResize, 300, 200, false),
  };
  EXPECT_EQ(Messages(), want);
}

TEST_F(BrowserViewFake, CommandsOnDeadOrUnknownViewsDoNothing) {
  const int32_t v = StartWithView();
  ASSERT_EQ(Control("closeview " + std::to_string(uint32_t(v))), 1);
  for (int32_t view : {v, int32_t(0x4000ABCD)}) {
    view_->LoadUrl(view, "http://b/");
    EXPECT_EQ(view_->CanGoBack(view), 0);
    EXPECT_EQ(view_->CanGoForward(view), 0);
    view_->GoBack(view);
    view_->GoForward(view);
    view_->Reload(view);
    view_->SetElementValue(view, "", true, "#a", "b");
    view_->ClickElement(view, "", true, "#a");
    EXPECT_EQ(view_->GetElementInnerHtml(view, "", true, "#a"), "");
  }
  EXPECT_TRUE(Messages().empty());
}

TEST_F(BrowserViewFake, ScriptRequestLayouts) {
  const int32_t v = StartWithView();
  view_->SetElementValue(v, "", true, "#js-send-msg > textarea", "it's \xD6\xD0");
  view_->ClickElement(v, "f1", false, "#js-send-msg > div.b-btn");
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#js-chat-cont"),
            "reply:document.querySelector(\"#js-chat-cont\")?.['innerHTML']||'';");
  const std::u16string set =
      u"(document.querySelector(\"#js-send-msg > textarea\")||{})['value']='it's \u4E2D';";
  const std::u16string click = u"document.querySelector(\"#js-send-msg > div.b-btn\")?.click();";
  const std::u16string get = u"document.querySelector(\"#js-chat-cont\")?.['innerHTML']||'';";
  std::vector<std::string> want = {
      Copy(vp::kCopyScript, U32(v) + U32(1) + U32(0) + std::string(2, '\0') +
                                vp::EncodeText(set)),  // script at byte 14
      Copy(vp::kCopyScript,
           U32(v) + U32(0) + U32(0) + vp::EncodeText(u"f1") + vp::EncodeText(click)),
      Copy(vp::kCopyScript, U32(v) + U32(1) + U32(1) + std::string(2, '\0') + vp::EncodeText(get)),
  };
  EXPECT_EQ(Messages(), want);
}

TEST_F(BrowserViewFake, ConcurrentRequestsEachGetTheirOwnReply) {
  const int32_t v = StartWithView();
  Control("reply delay 50");
  std::string a, b;
  std::atomic<int> done{0};
  std::thread ta([&] {
    for (int i = 0; i < 5; ++i) a += view_->GetElementInnerHtml(v, "", true, "#a") + "|";
    ++done;
  });
  std::thread tb([&] {
    for (int i = 0; i < 5; ++i) b += view_->GetElementInnerHtml(v, "", true, "#b") + "|";
    ++done;
  });
  EXPECT_TRUE(PumpUntil([&] { return done == 2; }, 20000));
  ta.join();
  tb.join();
  std::string ra, rb;
  for (int i = 0; i < 5; ++i) {
    ra += "reply:document.querySelector(\"#a\")?.['innerHTML']||'';|";
    rb += "reply:document.querySelector(\"#b\")?.['innerHTML']||'';|";
  }
  EXPECT_EQ(a, ra);
  EXPECT_EQ(b, rb);
}

TEST_F(BrowserViewFake, UiThreadRequestWhileAWorkerWaits) {
  // The worker holds the request lock while its reply travels to the UI thread; a request
  // from the UI thread must not block that thread's messages while it waits for the lock.
  // Were the UI thread blocked, the worker's reply would never arrive and it would end empty
  // at its time-out.
  const int32_t v = StartWithView();
  view_->SetTimeouts(10000, 30000);
  Control("reply delay 300");
  Caller worker([&] { return view_->GetElementInnerHtml(v, "", true, "#w"); });
  ASSERT_TRUE(PumpUntil([&] { return RequestReachedCompanion(); }));
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#u"),
            "reply:document.querySelector(\"#u\")?.['innerHTML']||'';");
  EXPECT_EQ(worker.Join(), "reply:document.querySelector(\"#w\")?.['innerHTML']||'';");
}

TEST_F(BrowserViewFake, RequestToAHungCompanionEndsAtTheReplyTimeOut) {
  // The companion does not even take the request: the time-out covers the send as well.
  const int32_t v = StartWithView();
  view_->SetTimeouts(10000, 500);
  Control("hang 3000");
  const auto t0 = Clock::now();
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#x"), "");
  EXPECT_LT(Clock::now() - t0, milliseconds(1500));
}

TEST_F(BrowserViewFake, RequestNotTakenInTimeWaitsForNoReply) {
  // The companion takes the request only after the hand-over's bound: no reply is waited
  // for, so the request (and a caller waiting for the lock behind it) is not held for the
  // reply's whole time-out.
  const int32_t v = StartWithView();
  view_->SetTimeouts(10000, 60000);
  Control("hang " + std::to_string(kCommandTimeoutMs + 1000));
  const auto t0 = Clock::now();
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#x"), "");
  EXPECT_LT(Clock::now() - t0, milliseconds(kCommandTimeoutMs + 20000));
}

TEST_F(BrowserViewFake, CommandsToAHungCompanionGiveUpAfterTheirBound) {
  // The companion stops answering while it takes the first script: neither that send nor
  // the navigation after it keeps the UI thread for as long as the companion hangs, and once
  // one call has run out the next ones give up sooner.
  const int32_t v = StartWithView();
  Control("hang 9000");
  const auto t0 = Clock::now();
  view_->SetElementValue(v, "", true, "#box", "x");
  const auto afterFill = Clock::now();
  view_->LoadUrl(v, "http://b/");
  const auto t1 = Clock::now();
  EXPECT_LT(afterFill - t0, milliseconds(kCommandTimeoutMs + 1000));
  EXPECT_LT(t1 - afterFill, milliseconds(kStalledCommandTimeoutMs + 1000));
  EXPECT_EQ(view_->CanGoBack(v), 0);  // no answer in time: a failure
  EXPECT_LT(Clock::now() - t0,
            milliseconds(kCommandTimeoutMs + 2 * kStalledCommandTimeoutMs + 1500));
}

TEST_F(BrowserViewFake, PageTroubleBecomesAnEventWithViewAndWhat) {
  const int32_t v = StartWithView();
  std::mutex mu;
  std::vector<std::pair<int32_t, int32_t>> seen;
  BrowserViewHandlers h;
  h.pageTrouble = [&](int32_t view, int32_t what) {
    std::lock_guard<std::mutex> lock(mu);
    seen.emplace_back(view, what);
  };
  view_->SetHandlers(h);
  Control("post " + std::to_string(vp::kPageTrouble) + " " + std::to_string(v) + " " +
          std::to_string(vp::kTroubleHung));
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> lock(mu);
    return !seen.empty();
  }));
  std::lock_guard<std::mutex> lock(mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::make_pair(v, int32_t(vp::kTroubleHung)));
}

TEST_F(BrowserViewFake, RequestQueuedBehindAnotherChecksItsViewWhenItsTurnComes) {
  // The view goes away while the request waits for the lock: nothing is sent for it.
  const int32_t v = StartWithView();
  view_->SetTimeouts(10000, 30000);
  Control("reply none");
  Caller first([&] { return view_->GetElementInnerHtml(v, "", true, "#a"); });
  std::vector<std::string> sent;
  ASSERT_TRUE(PumpUntil([&] {
    for (std::string& m : Messages()) sent.push_back(std::move(m));
    return !sent.empty();
  }));
  Caller queued([&] { return view_->GetElementInnerHtml(v, "", true, "#b"); });
  ASSERT_TRUE(mvtest::WaitUntil([&] { return queued.Waiting(); }));
  ASSERT_EQ(Control("closeview " + std::to_string(uint32_t(v))), 1);
  // The first request's reply comes; the lock passes to the queued one.
  Control("copy " + std::to_string(vp::kReplyText) + " " + Hex(vp::EncodeText(u"first")));
  EXPECT_EQ(first.Join(), "first");
  EXPECT_EQ(queued.Join(), "");
  for (std::string& m : Messages()) sent.push_back(std::move(m));
  const std::string get = "document.querySelector(\"#a\")?.['innerHTML']||'';";
  const std::vector<std::string> want = {
      Copy(vp::kCopyScript, U32(v) + U32(1) + U32(1) + std::string(2, '\0') +
                                vp::EncodeText(std::u16string(get.begin(), get.end())))};
  EXPECT_EQ(sent, want);
}

TEST_F(BrowserViewFake, StaleReplyIsDiscardedByTheNextRequest) {
  const int32_t v = StartWithView();
  EXPECT_EQ(Control("copy 34887 " + Hex(vp::EncodeText(u"stale"))), 0);  // 0x8847
  Control("reply plain");  // the next reply carries no text
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#x"), "");
  Control("reply size 8");
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#x"), "abcd");
}

TEST_F(BrowserViewFake, RequestWithoutReplyTimesOut) {
  const int32_t v = StartWithView();
  view_->SetTimeouts(10000, 300);
  Control("reply none");
  auto t0 = Clock::now();
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#x"), "");
  EXPECT_GE(Clock::now() - t0, milliseconds(250));
  EXPECT_LT(Clock::now() - t0, milliseconds(3000));
  // A late reply is thrown away by the next request.
  Control("reply echo");
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#y"),
            "reply:document.querySelector(\"#y\")?.['innerHTML']||'';");
}

TEST_F(BrowserViewFake, CancelEndsAWaitingRequestAndLaterOnesStillRun) {
  const int32_t v = StartWithView();
  view_->SetTimeouts(10000, 30000);
  Control("reply none");
  Caller waiting([&] { return view_->GetElementInnerHtml(v, "", true, "#a"); });
  ASSERT_TRUE(PumpUntil([&] { return RequestReachedCompanion(); }));
  const auto t0 = Clock::now();
  view_->CancelScriptRequests();
  EXPECT_EQ(waiting.Join(), "");
  EXPECT_LT(Clock::now() - t0, milliseconds(3000));
  Control("reply echo");
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#b"),
            "reply:document.querySelector(\"#b\")?.['innerHTML']||'';");
}

TEST_F(BrowserViewFake, RefusingEndsWaitingAndQueuedRequestsAndEveryLaterOne) {
  const int32_t v = StartWithView();
  view_->SetTimeouts(10000, 30000);
  Control("reply none");
  Caller a([&] { return view_->GetElementInnerHtml(v, "", true, "#a"); });
  Caller b([&] { return view_->GetElementInnerHtml(v, "", true, "#b"); });
  // One request reached the companion and waits for its reply; the other waits for the lock.
  ASSERT_TRUE(PumpUntil([&] { return RequestReachedCompanion(); }));
  ASSERT_TRUE(mvtest::WaitUntil([&] { return a.Waiting() && b.Waiting(); }));
  const auto t0 = Clock::now();
  view_->CancelScriptRequests(/*refuseLater=*/true);
  EXPECT_EQ(a.Join(), "");
  EXPECT_EQ(b.Join(), "");
  EXPECT_LT(Clock::now() - t0, milliseconds(3000));
  Control("reply echo");
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#c"), "");
}

TEST_F(BrowserViewFake, RequestStartedInsideTheUiThreadsOwnWaitAnswersEmpty) {
  // While the UI thread waits for a reply it runs its events; a request made from one of them
  // must not take the reply that belongs to the request still waiting below it.
  const int32_t v = StartWithView();
  view_->SetTimeouts(10000, 30000);
  Control("reply none");
  std::string inner = "unset";
  // Runs among the UI thread's events during the wait below, once its request went out; then
  // the companion answers that request.
  QTimer::singleShot(0, [&] {
    inner = view_->GetElementInnerHtml(v, "", true, "#inner");
    Control("copy " + std::to_string(vp::kReplyText) + " " + Hex(vp::EncodeText(u"outer")));
  });
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#outer"), "outer");
  EXPECT_EQ(inner, "");
}

// ---- Events ---------------------------------------------------------------------------------

struct Recorder {
  std::mutex mu;
  std::vector<std::string> events;
  void Add(std::string e) {
    std::lock_guard<std::mutex> lock(mu);
    events.push_back(std::move(e));
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mu);
    return events.size();
  }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    return std::move(events);
  }
};

std::string T(const char16_t* text) { return BrowserView::WideTextToText(text); }

TEST_F(BrowserViewFake, QueuedEventsAreUnpacked) {
  const int32_t v = StartWithView();
  Recorder r;
  const std::thread::id ui = std::this_thread::get_id();
  std::atomic<bool> offUi{true};
  auto id = [&] {
    if (std::this_thread::get_id() == ui) offUi = false;
  };
  BrowserViewHandlers h;
  auto vs = [](int32_t view) { return std::to_string(view); };
  h.viewCreated = [&](int32_t view) { id(), r.Add("created " + vs(view)); };
  h.viewClosing = [&](int32_t view) { id(), r.Add("closing " + vs(view)); };
  h.pageReady = [&](int32_t view) { id(), r.Add("ready " + vs(view)); };
  h.loadStarted = [&](int32_t view, const char16_t* frame) {
    id(), r.Add("started " + vs(view) + " [" + T(frame) + "]" + (frame ? "" : " null"));
  };
  h.loadFinished = [&](int32_t view, const char16_t* frame, int32_t status) {
    id(), r.Add("finished " + vs(view) + " " + T(frame) + " " + std::to_string(status));
  };
  h.loadStateChanged = [&](int32_t view, bool l, bool b, bool f) {
    id(), r.Add("state " + vs(view) + " " + std::to_string(l) + std::to_string(b) +
                std::to_string(f));
  };
  h.addressChanged = [&](int32_t view, const char16_t* t) { r.Add("address " + T(t)); };
  h.titleChanged = [&](int32_t view, const char16_t* t) { r.Add("title " + T(t)); };
  h.statusTextChanged = [&](int32_t view, const char16_t* t) { r.Add("status " + T(t)); };
  h.consoleMessage = [&](int32_t view, const char16_t* t) { r.Add("console " + T(t)); };
  h.resourceFound = [&](int32_t view, int32_t res) { r.Add("resource " + std::to_string(res)); };
  h.keyTriggered = [&](int32_t view, int32_t type, int32_t state, int32_t code) {
    id(), r.Add("key " + std::to_string(type) + " " + std::to_string(state) + " " +
                std::to_string(code));
  };
  view_->SetHandlers(h);
  const std::string vv = std::to_string(uint32_t(v));
  auto viewText = [&](const char16_t* text) { return Hex(vp::EncodeViewText(uint32_t(v), text)); };
  EXPECT_EQ(Control("msg 34853 0 " + vv), 0);  // 0x8825 created: view in the second parameter
  Control("msg 34854 0 " + vv);                // 0x8826 closing
  Control("msg 34855 0 " + vv);                // 0x8827 ready
  Control("msg 34852 " + vv + " 0");           // 0x8824 plain: empty frame
  Control("copy 34852 " + viewText(u"frame1"));
  Control("copy 34856 " + Hex(vp::EncodeLoadFinished({uint32_t(v), -3, u"fr"})));
  Control("msg 34857 " + vv + " " + std::to_string(0x00010100));  // 0x8829
  Control("copy 34864 " + viewText(u"http://\u4E2D/"));           // 0x8830
  Control("copy 34865 " + viewText(u"Title"));
  Control("copy 34866 " + viewText(u"Status"));
  Control("copy 34867 " + viewText(u"Console"));
  Control("msg 34900 " + vv + " 77");                                        // 0x8854
  Control("msg 34912 " + vv + " " + std::to_string(vp::PackKey(3, 2, 65)));  // 0x8860
  ASSERT_TRUE(PumpUntil([&] { return r.Count() >= 13; }));
  std::vector<std::string> want = {
      "created " + vs(v),
      "closing " + vs(v),
      "ready " + vs(v),
      "started " + vs(v) + " []",
      "started " + vs(v) + " [frame1]",
      "finished " + vs(v) + " fr -3",
      "state " + vs(v) + " 011",
      "address http://\xD6\xD0/",
      "title Title",
      "status Status",
      "console Console",
      "resource 77",
      "key 3 2 65",
  };
  EXPECT_EQ(r.Take(), want);
  EXPECT_TRUE(offUi.load());
}

TEST_F(BrowserViewFake, BurstOfNotificationsArrivesInOrder) {
  StartWithView();
  Recorder r;
  BrowserViewHandlers h;
  h.titleChanged = [&](int32_t, const char16_t* t) {
    std::this_thread::sleep_for(milliseconds(1));
    r.Add(T(t));
  };
  view_->SetHandlers(h);
  std::vector<std::string> want;
  for (int i = 0; i < 60; ++i) {
    std::u16string text = u"t" + std::u16string(1, char16_t(u'A' + i % 26)) +
                          std::u16string(1, char16_t(u'0' + i / 26));
    Control("copy 34865 " + Hex(vp::EncodeViewText(1, text)));
    want.push_back(Utf16ToGbk(text));
  }
  ASSERT_TRUE(PumpUntil([&] { return r.Count() >= 60; }));
  EXPECT_EQ(r.Take(), want);
}

TEST_F(BrowserViewFake, NewWindowAndContextMenuAnswerOnTheReceivingThread) {
  const int32_t v = StartWithView();
  const std::string record =
      Hex(vp::EncodeNewWindow({uint32_t(v), 4, u"frameX", u"http://new/\u4E2D"}));
  EXPECT_EQ(Control("copy 34868 " + record), 0);  // 0x8834 without handler

  std::vector<std::string> seen;
  std::optional<bool> answer;
  BrowserViewHandlers h;
  h.newWindowRequested = [&](int32_t view, const char16_t* url, const char16_t* frame,
                             int32_t disposition) -> std::optional<bool> {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    seen.push_back(std::to_string(view) + " " + T(url) + " " + T(frame) + " " +
                   std::to_string(disposition));
    view_->LoadUrl(view, BrowserView::WideTextToText(url));  // the companion waits meanwhile
    return answer;
  };
  h.contextMenuTriggered = [&](int32_t view, bool editable, int32_t flag) {
    EXPECT_EQ(QThread::currentThread(), qApp->thread());
    seen.push_back("menu " + std::to_string(editable) + " " + std::to_string(flag));
  };
  view_->SetHandlers(h);
  Skip();
  struct Case {
    std::optional<bool> answer;
    winmsg::Result result;
  } cases[] = {{true, 1}, {false, 0}, {std::nullopt, 0}};
  for (const auto& c : cases) {
    answer = c.answer;
    EXPECT_EQ(Control("copy 34868 " + record), c.result);
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::to_string(v) + " http://new/\xD6\xD0 frameX 4");
  // The navigation sent from inside the handler reached the companion.
  std::vector<std::string> msgs = Messages();
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0], Copy(vp::kCopyNavigate, U32(v) + vp::EncodeText(u"http://new/\u4E2D")));

  EXPECT_EQ(Control("msg 34905 " + std::to_string(uint32_t(v)) + " " +
                    std::to_string(vp::PackContextMenu(true, -2))),
            1);
  EXPECT_EQ(Control("msg 34905 1 0"), 1);
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[3], "menu 1 -2");
  EXPECT_EQ(seen[4], "menu 0 0");
}

// ---- Watchdog -------------------------------------------------------------------------------

TEST_F(BrowserViewFake, KilledCompanionFiresEngineTerminatedAndEndsAWait) {
  const int32_t v = StartWithView();
  std::atomic<int> terminated{0};
  std::atomic<bool> onUi{false};
  BrowserViewHandlers h;
  h.engineTerminated = [&] {
    onUi = QThread::currentThread() == qApp->thread();
    ++terminated;
  };
  view_->SetHandlers(h);
  std::unique_ptr<Caller> request = WaitingRequest(v);
  const auto looks = CountLooks();
  const auto killed = Clock::now();
  ::kill(pid_t(view_->companionProcess()), SIGKILL);
  EXPECT_TRUE(PumpUntil([&] { return terminated > 0 && request->Done(); }));
  // The watchdog finds the companion gone at its next look.
  EXPECT_LT(Clock::now() - killed, milliseconds(kWatchdogPeriodMs + 700));
  EXPECT_EQ(request->Join(), "");
  EXPECT_TRUE(onUi.load());
  EXPECT_EQ(view_->companionWindow(), 0u);
  // Once per disappearance: the look after the one that found it reports nothing more.
  const int found = looks->load();
  ASSERT_TRUE(PumpUntil([&] { return looks->load() > found; }));
  EXPECT_EQ(terminated.load(), 1);
  EXPECT_EQ(view_->CanGoBack(v), 0);
}

TEST_F(BrowserViewFake, RequestWaitingOnAKilledCompanionEndsBeforeTheWatchdogLooks) {
  const int32_t v = StartWithView();
  std::unique_ptr<Caller> request = WaitingRequest(v);
  // The watchdog looks no more: the request sees the companion's end by itself.
  Watchdog()->stop();
  ::kill(pid_t(view_->companionProcess()), SIGKILL);
  EXPECT_TRUE(PumpUntil([&] { return request->Done(); }));
  EXPECT_EQ(request->Join(), "");
}

TEST_F(BrowserViewFake, UiThreadWaitingForTheRequestLockStillRunsTheWatchdog) {
  // A worker's request holds the lock when the companion dies; the UI thread, queued behind
  // it, must keep its timers running so that the watchdog ends both waits.
  const int32_t v = StartWithView();
  view_->SetTimeouts(10000, 30000);
  std::atomic<int> terminated{0};
  BrowserViewHandlers h;
  h.engineTerminated = [&] { ++terminated; };
  view_->SetHandlers(h);
  std::unique_ptr<Caller> worker = WaitingRequest(v);
  // The watchdog looks while the UI thread waits for the lock; then the companion dies.
  std::atomic<bool> uiWaits{false};
  std::atomic<int> looksWhileWaiting{0};
  QObject::connect(Watchdog(), &QTimer::timeout, [&] { looksWhileWaiting += uiWaits.load(); });
  const pid_t pid = pid_t(view_->companionProcess());
  std::thread killer([&] {
    mvtest::WaitUntil([&] { return looksWhileWaiting > 0; });
    ::kill(pid, SIGKILL);
  });
  uiWaits = true;
  EXPECT_EQ(view_->GetElementInnerHtml(v, "", true, "#u"), "");
  uiWaits = false;
  killer.join();
  EXPECT_GT(looksWhileWaiting.load(), 0);
  EXPECT_EQ(worker->Join(), "");
  // Both waits may end before the watchdog looks (the companion's end shows at once); the
  // watchdog still reports it, once: the look after the report adds nothing.
  const auto looks = CountLooks();
  ASSERT_TRUE(PumpUntil([&] { return terminated.load() == 1; }));
  const int reported = looks->load();
  ASSERT_TRUE(PumpUntil([&] { return looks->load() > reported; }));
  EXPECT_EQ(terminated.load(), 1);
}

TEST_F(BrowserViewFake, DestroyingTheViewWithQueuedEventsDropsThem) {
  StartWithView();
  std::atomic<int> calls{0};
  std::atomic<bool> viewGone{false};
  // The handlers live as long as something may still call them.
  auto alive = std::make_shared<int>(0);
  const std::weak_ptr<int> handlersAlive = alive;
  BrowserViewHandlers h;
  h.titleChanged = [&calls, &viewGone, alive](int32_t, const char16_t*) {
    ++calls;
    mvtest::WaitUntil([&] { return viewGone.load(); });  // a handler busy until the view is gone
  };
  alive.reset();
  view_->SetHandlers(h);
  h = {};
  for (int i = 0; i < 5; ++i) Control("copy 34865 " + Hex(vp::EncodeViewText(1, u"t")));
  ASSERT_TRUE(mvtest::WaitUntil([&] { return calls.load() == 1; }));
  ::kill(pid_t(view_->companionProcess()), SIGKILL);
  view_.reset();
  viewGone = true;
  // Once the handlers are let go, nothing can call them any more.
  ASSERT_TRUE(mvtest::WaitUntil([&] { return handlersAlive.expired(); }));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(BrowserViewFake, CompanionEndingAfterTheControlIsGoneIsReaped) {
  Start();
  const pid_t pid = pid_t(view_->companionProcess());
  view_.reset();  // the companion notices within a second and ends
  const std::string proc = "/proc/" + std::to_string(pid);
  EXPECT_TRUE(mvtest::WaitUntil([&] { return ::access(proc.c_str(), F_OK) != 0; }))
      << "the ended companion is left as a zombie";
}

TEST(BrowserViewStored, CreationFromStoredBlock) {
  std::unique_ptr<BrowserView> bad(
      BrowserView::FromStoredProperties(std::string("\x02\0\0\0\0\0", 6)));
  EXPECT_EQ(bad, nullptr);
  std::unique_ptr<BrowserView> good(
      BrowserView::FromStoredProperties(WriteBrowserViewProperties({"C:\\c", "UA"})));
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->cache(), "C:\\c");
  EXPECT_EQ(good->userAgent(), "UA");
  EXPECT_EQ(good->StoredProperties(), WriteBrowserViewProperties({"C:\\c", "UA"}));
  std::unique_ptr<BrowserView> empty(BrowserView::FromStoredProperties(""));
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->cache(), "");
}

}  // namespace
}  // namespace mv
