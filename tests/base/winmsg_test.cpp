// Window-message layer: in one process (threads) and between two processes (winmsg_peer).
#include "base/winmsg.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/test_bytes.h"

namespace mv::winmsg {
namespace {

using Clock = std::chrono::steady_clock;

// A window served by its own thread until the object is destroyed.
class ServedWindow {
 public:
  explicit ServedWindow(WindowProc proc) {
    thread_ = std::thread([this, proc = std::move(proc)] {
      handle_ = RegisterWindow(proc);
      ready_ = true;
      while (!stop_) WaitAndDispatch(20);
      UnregisterWindow(handle_);
    });
    while (!ready_) std::this_thread::yield();
  }
  ~ServedWindow() {
    stop_ = true;
    thread_.join();
  }
  Handle handle() const { return handle_; }

 private:
  std::atomic<bool> ready_{false}, stop_{false};
  Handle handle_ = 0;
  std::thread thread_;
};

TEST(WinMsg, RegistrationAndIsWindow) {
  Handle a = RegisterWindow([](const Message&) { return Result(0); });
  Handle b = RegisterWindow([](const Message&) { return Result(0); });
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_TRUE(IsWindow(a));
  // A taken handle cannot be registered again.
  EXPECT_EQ(RegisterWindow([](const Message&) { return Result(0); }, a), 0u);
  // A chosen free handle is granted exactly.
  Handle chosen = a ^ 0x00000F0Fu;
  if (!IsWindow(chosen)) {
    EXPECT_EQ(RegisterWindow([](const Message&) { return Result(0); }, chosen), chosen);
    EXPECT_TRUE(UnregisterWindow(chosen));
  }
  EXPECT_TRUE(UnregisterWindow(a));
  EXPECT_FALSE(IsWindow(a));
  EXPECT_FALSE(UnregisterWindow(a));
  EXPECT_FALSE(IsWindow(0));
  EXPECT_FALSE(IsWindow(0x3FFFFFF1u));  // outside the fresh range and any X11 id
  EXPECT_EQ(Send(a, 1), 0);
  EXPECT_FALSE(Post(a, 1));
  EXPECT_TRUE(UnregisterWindow(b));
}

TEST(WinMsg, OnlyTheOwnerUnregisters) {
  ServedWindow w([](const Message&) { return Result(0); });
  EXPECT_FALSE(UnregisterWindow(w.handle()));
  EXPECT_TRUE(IsWindow(w.handle()));
}

TEST(WinMsg, SendToOwnWindowCallsDirectly) {
  std::thread::id seen;
  std::string block;
  Handle h = RegisterWindow([&](const Message& m) {
    seen = std::this_thread::get_id();
    if (m.id == kCopyData) {
      block = std::string(m.data);
      return Result(m.code) * 100 + m.wparam;  // wparam: the sender window
    }
    return Result(m.wparam * 2 + m.lparam);
  });
  EXPECT_EQ(Send(h, 5, 20, 1), 41);
  EXPECT_EQ(seen, std::this_thread::get_id());
  EXPECT_EQ(SendCopyData(h, 7, "abc", 3), 703);
  EXPECT_EQ(block, "abc");
  UnregisterWindow(h);
}

TEST(WinMsg, CrossThreadSendPostAndCopyData) {
  std::atomic<int> posted{0};
  ServedWindow w([&](const Message& m) -> Result {
    if (m.id == kCopyData) return Result(m.data.size()) + m.code;
    if (!m.sent) posted += int(m.lparam);
    return Result(m.wparam) - m.lparam;
  });
  EXPECT_EQ(Send(w.handle(), 1, 50, 8), 42);
  EXPECT_TRUE(Post(w.handle(), 2, 0, 5));
  EXPECT_EQ(SendCopyData(w.handle(), 3, std::string(1000, 'x')), 1003);
  EXPECT_EQ(posted.load(), 5);  // the post came before the send on the same connection
}

TEST(WinMsg, MutualSendsBetweenThreadsDoNotDeadlock) {
  Handle mine = RegisterWindow([](const Message& m) { return Result(m.wparam + 1); });
  ServedWindow other([mine](const Message& m) -> Result {
    if (m.id == kCopyData) return SendCopyData(mine, 1, m.data) + 1;
    return Send(mine, 2, m.wparam) * 10;  // sends back while our thread waits
  });
  EXPECT_EQ(Send(other.handle(), 1, 4), 50);
  // Large blocks in both directions at once.
  EXPECT_EQ(SendCopyData(other.handle(), 1, std::string(4 << 20, 'z')), 2);
  UnregisterWindow(mine);
}

TEST(WinMsg, SendWithTimeOutGivesUpOnABusyReceiver) {
  ServedWindow w([](const Message& m) -> Result {
    if (m.wparam == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return m.id == kCopyData ? Result(m.data.size()) : Result(m.lparam);
  });
  auto t0 = Clock::now();
  EXPECT_EQ(Send(w.handle(), 1, 1, 5, 200), 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
  // A block too large for the socket buffers while the receiver is still busy.
  t0 = Clock::now();
  EXPECT_EQ(SendCopyData(w.handle(), 2, std::string(8 << 20, 'b'), 0, 200), 0);
  EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(1000));
  // Later messages are answered normally, without a time-out and with one.
  EXPECT_EQ(Send(w.handle(), 1, 0, 7), 7);
  EXPECT_EQ(SendCopyData(w.handle(), 2, "abc", 0, 5000), 3);
}

TEST(WinMsg, EventsAndWaiting) {
  Event e;
  EXPECT_NE(e.handle(), 0u);
  EXPECT_FALSE(e.IsSet());
  EXPECT_TRUE(Event::SetByHandle(e.handle()));
  EXPECT_TRUE(e.IsSet());
  e.Reset();
  EXPECT_FALSE(e.IsSet());
  EXPECT_EQ(WaitForEvent(e, 30), WaitEnd::kTimedOut);
  EXPECT_EQ(WaitForEvent(e, 5000, [] { return true; }), WaitEnd::kStopped);

  // Messages for the waiting thread's windows are handled during the wait.
  Handle h = RegisterWindow([&](const Message&) {
    e.Set();
    return Result(0);
  });
  std::thread t([h] { Post(h, 1); });
  EXPECT_EQ(WaitForEvent(e, 5000), WaitEnd::kSignalled);
  t.join();
  UnregisterWindow(h);

  Handle gone;
  {
    Event tmp;
    gone = tmp.handle();
  }
  EXPECT_FALSE(Event::SetByHandle(gone));
}

// ---- Two processes ------------------------------------------------------------------------

class Peer : public ::testing::Test {
 protected:
  void SetUp() override {
    pipe_ = ::popen("exec " WINMSG_PEER, "r");
    ASSERT_NE(pipe_, nullptr);
    unsigned h = 0;
    ASSERT_EQ(std::fscanf(pipe_, "%d %u", &pid_, &h), 2);
    peer_ = h;
  }
  void TearDown() override {
    if (pid_ > 0) ::kill(pid_, SIGKILL);
    if (pipe_) ::pclose(pipe_);
  }
  FILE* pipe_ = nullptr;
  int pid_ = 0;
  Handle peer_ = 0;
};

using mvtest::Fnv1a;

TEST_F(Peer, SendPostAndLargeCopyData) {
  EXPECT_TRUE(IsWindow(peer_));
  EXPECT_EQ(Send(peer_, 1, 40, 2), 42);
  std::string block(4 << 20, '\0');
  for (size_t i = 0; i < block.size(); ++i) block[i] = char((i * 7919) >> 3);
  EXPECT_EQ(uint64_t(SendCopyData(peer_, 10, block)), Fnv1a(block));
  EXPECT_EQ(uint64_t(SendCopyData(peer_, 10, "")), Fnv1a(""));
}

TEST_F(Peer, MutualSendsAcrossProcesses) {
  int calls = 0;
  Handle mine = RegisterWindow([&](const Message& m) -> Result {
    ++calls;
    if (m.id == kCopyData) return Result(m.data.size());
    return (Result(m.wparam) + m.lparam) * 2;
  });
  // The peer sends back to us while we wait for its answer.
  EXPECT_EQ(Send(peer_, 2, mine, 21), 1042);
  // A 4 MB block bounced back inside the send.
  EXPECT_EQ(SendCopyData(peer_, 11, std::string(4 << 20, 'q'), mine), (4 << 20) + 1);
  // Both sides writing 4 MB at the same time: the peer starts its send on the post, we start
  // ours right after.
  EXPECT_TRUE(Post(peer_, 20, mine));
  std::string block(4 << 20, 'r');
  EXPECT_EQ(uint64_t(SendCopyData(peer_, 10, block)), Fnv1a(block));
  auto until = Clock::now() + std::chrono::seconds(10);
  while (calls < 3 && Clock::now() < until) WaitAndDispatch(50);
  EXPECT_EQ(calls, 3);
  UnregisterWindow(mine);
}

TEST_F(Peer, OrderPerSender) {
  for (uint32_t i = 0; i < 500; ++i) {
    if (i % 7 == 3) {
      EXPECT_EQ(Send(peer_, 6, 0, i), 0);
    } else {
      ASSERT_TRUE(Post(peer_, 4, 0, i));
    }
  }
  EXPECT_EQ(Send(peer_, 5), 500);

  std::vector<uint32_t> got;
  Handle mine = RegisterWindow([&](const Message& m) {
    got.push_back(m.lparam);
    return Result(0);
  });
  EXPECT_EQ(Send(peer_, 8, mine, 300), 300);
  auto until = Clock::now() + std::chrono::seconds(10);
  while (got.size() < 300 && Clock::now() < until) WaitAndDispatch(50);
  ASSERT_EQ(got.size(), 300u);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(got[i], i);
  UnregisterWindow(mine);
}

TEST_F(Peer, KilledPeerEndsAWaitingSend) {
  std::thread killer([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ::kill(pid_, SIGKILL);
  });
  auto start = Clock::now();
  EXPECT_EQ(Send(peer_, 7), 0);
  auto waited = Clock::now() - start;
  killer.join();
  EXPECT_LT(waited, std::chrono::seconds(3));
  ::pclose(pipe_);
  pipe_ = nullptr;
  pid_ = 0;
  EXPECT_FALSE(IsWindow(peer_));
  EXPECT_EQ(Send(peer_, 1, 1, 1), 0);
  EXPECT_FALSE(Post(peer_, 1));
  EXPECT_EQ(SendCopyData(peer_, 10, "x"), 0);
}

}  // namespace
}  // namespace mv::winmsg
