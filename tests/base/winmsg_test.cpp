// Window-message layer: in one process (threads), between two processes (winmsg_peer), and
// against hung and hostile peers (stopped, never reading, out of descriptors or memory, or
// another user listening on a window's name).
#include "base/winmsg.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/case_name.h"
#include "support/log_capture.h"
#include "support/private_x_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"
#include "support/wait_until.h"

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
    pipe_ = ::popen("exec " MV_WINMSG_PEER, "r");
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
  mvtest::WaitUntil([&] { return got.size() >= 300; }, mvtest::kWaitLimitMs,
                    [] { WaitAndDispatch(50); });
  ASSERT_EQ(got.size(), 300u);
  for (uint32_t i = 0; i < 300; ++i) ASSERT_EQ(got[i], i);
  UnregisterWindow(mine);
}

TEST_F(Peer, KilledPeerEndsAWaitingSend) {
  // The peer is killed once it holds the message and says so.
  std::thread killer([this] {
    char line[64];
    while (std::fgets(line, sizeof line, pipe_) && std::string(line) != "waiting\n") {
    }
    ::kill(pid_, SIGKILL);
  });
  EXPECT_EQ(Send(peer_, 7), 0);
  killer.join();
  ::pclose(pipe_);
  pipe_ = nullptr;
  pid_ = 0;
  EXPECT_FALSE(IsWindow(peer_));
  EXPECT_EQ(Send(peer_, 1, 1, 1), 0);
  EXPECT_FALSE(Post(peer_, 1));
  EXPECT_EQ(SendCopyData(peer_, 10, "x"), 0);
}

// ---- Runs of an X server ---------------------------------------------------------------------

struct DisplayCase {
  const char* name;
  const char* display;
  bool stamped;  // the socket file X5 of the folder is part of the answer
};
MV_PRINT_CASE(DisplayCase)

class DisplayInstanceTable : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayInstanceTable, LocalServersAreToldApartByTheirSocket) {
  mvtest::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ASSERT_TRUE(std::ofstream(dir.path() + "/X5").good());
  const DisplayCase& c = GetParam();
  const std::string got = DisplayInstance(c.display, dir.path());
  if (!c.stamped) {
    EXPECT_EQ(got, c.display);
    return;
  }
  ASSERT_THAT(got, ::testing::StartsWith(std::string(c.display) + "@"));
  EXPECT_EQ(DisplayInstance(c.display, dir.path()), got) << "the same run, the same name";
  // The next run of the server makes its socket anew.
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() + "/X5").c_str(), &st), 0);
  const timespec times[2] = {st.st_atim, {st.st_mtim.tv_sec + 7, st.st_mtim.tv_nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir.path() + "/X5").c_str(), times, 0), 0);
  EXPECT_NE(DisplayInstance(c.display, dir.path()), got);
}

constexpr DisplayCase kDisplayCases[] = {
    {"local", ":5", true},
    {"local_screen", ":5.0", true},
    {"unix_host", "unix:5", true},
    {"no_socket_for_the_number", ":6", false},
    {"remote_host", "example.org:5", false},
    {"ssh_forwarded", "localhost:5.0", false},
    {"not_a_number", ":5x", false},
    {"empty", "", false},
};
INSTANTIATE_TEST_SUITE_P(Table, DisplayInstanceTable, ::testing::ValuesIn(kDisplayCases),
                         mvtest::CaseName());

// A program of an ended X server may still be running when the next server on the same number
// hands out the same window ids: the ids it holds are not the new server's.
TEST(WinMsgDisplays, AProgramOfAnEndedServerHoldsNoIdOfTheNextOnItsNumber) {
  mvtest::PrivateXServer server;
  int number = 0;
  for (int n = 600; n < 700 && number == 0; ++n) {
    if (::access(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), F_OK) == 0) continue;
    if (server.StartOn(n, 64, 64)) number = n;
  }
  if (number == 0) GTEST_SKIP() << "no X server could be started";
  // Peers on that display, each registering the same X11-like id; killed at the end.
  struct DisplayPeer {
    FILE* pipe = nullptr;
    int pid = 0;
    ~DisplayPeer() {
      if (pid > 0) ::kill(pid, SIGKILL);
      if (pipe) ::pclose(pipe);
    }
  };
  std::vector<std::unique_ptr<DisplayPeer>> peers;
  auto start = [&]() -> Handle {
    auto& p = peers.emplace_back(std::make_unique<DisplayPeer>());
    const std::string command =
        "DISPLAY=" + server.display() + " exec " MV_WINMSG_PEER " 0x00600010";
    p->pipe = ::popen(command.c_str(), "r");
    unsigned h = 1;
    if (!p->pipe || std::fscanf(p->pipe, "%d %u", &p->pid, &h) != 2) return 1;
    return h;
  };
  EXPECT_EQ(start(), 0x00600010u);
  EXPECT_EQ(start(), 0u) << "one run of a server: the id is taken";

  server.Stop();
  ASSERT_TRUE(server.StartOn(number, 64, 64));
  EXPECT_EQ(start(), 0x00600010u) << "the next run: the first peer still holds its id";
}

// ---- Hung and hostile peers -----------------------------------------------------------------

// The peer program started with resource limits of its own (set in the child before exec).
class LimitedPeer {
 public:
  struct Limits {
    rlim_t files = 0;          // RLIMIT_NOFILE; 0 = unchanged
    rlim_t address_space = 0;  // RLIMIT_AS; 0 = unchanged
  };
  explicit LimitedPeer(Limits limits) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[1], 1);
      if (limits.files) {
        rlimit r{limits.files, limits.files};
        ::setrlimit(RLIMIT_NOFILE, &r);
      }
      if (limits.address_space) {
        rlimit r{limits.address_space, limits.address_space};
        ::setrlimit(RLIMIT_AS, &r);
      }
      ::execl(MV_WINMSG_PEER, MV_WINMSG_PEER, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string line;
    char ch;
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
    ::close(fds[0]);
    unsigned h = 0;
    int pid = 0;
    if (std::sscanf(line.c_str(), "%d %u", &pid, &h) == 2) handle_ = h;
  }
  ~LimitedPeer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  Handle handle() const { return handle_; }
  // True while the process runs; `how` tells how it ended otherwise.
  bool Alive(std::string* how = nullptr) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
    if (how) {
      *how = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                 : "exited with " + std::to_string(WEXITSTATUS(status));
    }
    pid_ = -1;
    return false;
  }
  // CPU time (user + system) the process has used, in seconds.
  double CpuSeconds() const {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid_) + "/stat").c_str(), "r");
    if (!f) return 0;
    char buf[1024] = "";
    size_t n = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    buf[n] = 0;
    const char* p = std::strrchr(buf, ')');
    unsigned long utime = 0, stime = 0;
    // Fields after the name: state (3) ... utime (14), stime (15).
    if (p)
      std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
  }

 private:
  pid_t pid_ = -1;
  Handle handle_ = 0;
};

// A connection to a window made by hand, for peers that break the rules of the layer.
class RawConnection {
 public:
  // Connects, trying again for up to `retry_ms` while the listen queue is full.
  explicit RawConnection(Handle window, int retry_ms = 0) {
    const std::string name = SocketName(window);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const auto until = Clock::now() + std::chrono::milliseconds(retry_ms);
    for (;;) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0) return;
      const int err = errno;
      ::close(fd_);
      fd_ = -1;
      if (err != EAGAIN || Clock::now() >= until) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~RawConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  RawConnection& operator=(RawConnection&& other) noexcept {
    if (this != &other) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  RawConnection(const RawConnection&) = delete;
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Writes as much of `bytes` as goes within `ms`; answers how much went, or -1 when the
  // other side closed the connection.
  long Write(std::string_view bytes, int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += size_t(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return -1;
      if (Clock::now() >= until) break;
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, 10);
    }
    return long(done);
  }
  // The result of the first reply within `ms`; none when the other side closed the
  // connection or nothing came.
  std::optional<int64_t> AwaitReply(int ms) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    std::string got;
    while (got.size() < 40) {
      char buf[64];
      ssize_t n = ::recv(fd_, buf, 40 - got.size(), 0);
      if (n > 0) {
        got.append(buf, size_t(n));
        continue;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return std::nullopt;
      if (Clock::now() >= until) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
    int64_t r;
    std::memcpy(&r, got.data() + 32, 8);
    return r;
  }
  // Waits, reading nothing, until the other side closes (true) or `ms` pass (false).
  bool WaitClosedUnread(int ms) {
    pollfd p{fd_, POLLRDHUP, 0};
    return ::poll(&p, 1, ms) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
  }
  // Reads until the other side closes (true) or `ms` pass (false).
  bool ReadToEnd(int ms, std::string* got = nullptr) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    char buf[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        if (got) got->append(buf, size_t(n));
        continue;
      }
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
      if (Clock::now() >= until) return false;
      pollfd p{fd_, POLLIN, 0};
      ::poll(&p, 1, 10);
    }
  }

 private:
  int fd_ = -1;
};

// A message as it travels: kind (1 send, 2 post), id, wparam, lparam, copy-data code, sequence
// number, 64-bit body size, 64-bit result; then the body.
std::string Frame(uint32_t kind, uint32_t id, uint32_t seq, uint64_t size, uint32_t code = 0,
                  uint32_t wparam = 0, uint32_t lparam = 0) {
  std::string f(40, '\0');
  const uint32_t words[6] = {kind, id, wparam, lparam, code, seq};
  std::memcpy(f.data(), words, sizeof words);
  std::memcpy(f.data() + 24, &size, 8);
  return f;
}
constexpr uint32_t kFrameSend = 1;

// Milliseconds a call takes.
template <typename F>
long long MsTaken(F f) {
  const auto t0 = Clock::now();
  f();
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// A listener of another user on the name of a handle (before its owner registers it).  Needs
// root (to take the other user id); it receives what is sent to it, answers every message it
// understands with a made-up result and reports the bytes it got through a pipe.
class Squatter {
 public:
  static constexpr int64_t kMadeUp = 0x5EC12E7;

  explicit Squatter(Handle window) {
    const std::string name = SocketName(window);  // before the fork: the owner's name
    int ready[2], report[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(report, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
      int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::memcpy(addr.sun_path + 1, name.data(), name.size());
      const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
      if (::bind(l, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(l, 16) != 0)
        ::_exit(3);
      char one = 1;
      if (::write(ready[1], &one, 1) != 1) ::_exit(4);
      for (;;) {
        int c = ::accept(l, nullptr, nullptr);
        if (c < 0) continue;
        uint64_t got = 0;
        char buf[4096];
        for (;;) {
          pollfd p{c, POLLIN, 0};
          if (::poll(&p, 1, 300) <= 0) break;
          ssize_t n = ::read(c, buf, sizeof buf);
          if (n <= 0) break;
          got += uint64_t(n);
          if (n >= 40) {  // answer the first message of the read
            uint32_t seq;
            std::memcpy(&seq, buf + 20, 4);
            std::string reply = Frame(3, 0, seq, 0);
            std::memcpy(reply.data() + 32, &kMadeUp, 8);
            [[maybe_unused]] ssize_t w = ::write(c, reply.data(), reply.size());
          }
        }
        ::close(c);
        [[maybe_unused]] ssize_t w = ::write(report[1], &got, sizeof got);
      }
    }
    ::close(ready[1]);
    ::close(report[1]);
    report_ = report[0];
    char one = 0;
    listening_ = ::read(ready[0], &one, 1) == 1;
    ::close(ready[0]);
  }
  ~Squatter() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (report_ >= 0) ::close(report_);
  }
  bool listening() const { return listening_; }
  // The bytes received over the connections made so far.  Connections are taken in turn: one
  // of the caller's own that sends a single byte comes after them, and its report ends the
  // count (none: UINT64_MAX).
  uint64_t BytesReceivedBefore(Handle window) {
    {
      RawConnection marker(window);
      if (marker.Write("m", mvtest::kWaitLimitMs) != 1) return UINT64_MAX;
    }
    uint64_t total = 0, got = 0;
    for (;;) {
      pollfd p{report_, POLLIN, 0};
      if (::poll(&p, 1, mvtest::kWaitLimitMs) <= 0) return UINT64_MAX;
      if (::read(report_, &got, sizeof got) != sizeof got) return UINT64_MAX;
      if (got == 1) return total;
      total += got;
    }
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
  bool listening_ = false;
};

TEST(WinMsgHostile, ANameTakenByAnotherUserIsNoWindow) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  mvtest::LogCapture log;
  // A handle of the kind a control registers (an X11 window id is predictable).
  const Handle h = 0x02A00000u | (uint32_t(::getpid()) & 0xFFFF);
  Squatter squatter(h);
  ASSERT_TRUE(squatter.listening());

  // The owner cannot get its name and says so.
  EXPECT_EQ(RegisterWindow([](const Message&) { return Result(1); }, h), 0u);
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("held by process"));
  // Nothing reaches the squatter, and none of its answers comes back.
  EXPECT_FALSE(IsWindow(h));
  EXPECT_EQ(Send(h, 1, 2, 3, 1000), 0);
  EXPECT_EQ(SendCopyData(h, 0x8849, "document.querySelector('#chat').innerHTML", 0, 1000), 0);
  EXPECT_EQ(Send(h, 1, 2, 3), 0);
  EXPECT_FALSE(Post(h, 1));
  EXPECT_EQ(squatter.BytesReceivedBefore(h), 0u);
  EXPECT_THAT(log.Text(), ::testing::HasSubstr("held by another user"));
}

TEST(WinMsgHostile, APeerThatNeverReadsItsRepliesDoesNotStopTheReceiver) {
  LimitedPeer peer({});
  ASSERT_NE(peer.handle(), 0u);
  RawConnection attacker(peer.handle());
  ASSERT_TRUE(attacker.ok());
  // Thousands of sends whose replies are never read.
  std::string frames;
  for (uint32_t i = 1; i <= 6000; ++i) frames += Frame(kFrameSend, 1, i, 0, 0, 1, 1);
  attacker.Write(frames, 10000);  // stops early when the peer hangs up

  // Other senders are still answered at once.
  Result r = 0;
  EXPECT_LT(MsTaken([&] { r = Send(peer.handle(), 1, 40, 2, 2000); }), 1000);
  EXPECT_EQ(r, 42);
  // The sender that does not read is disconnected.
  EXPECT_TRUE(attacker.WaitClosedUnread(10000)) << "the peer kept the connection that never reads";
  EXPECT_EQ(Send(peer.handle(), 1, 40, 3, 2000), 43);
}

TEST(WinMsgHostile, SendsAndIsWindowKeepTheirTimeOutsWithAStoppedReceiver) {
  LimitedPeer peer({});
  ASSERT_NE(peer.handle(), 0u);
  const Handle h = peer.handle();
  ASSERT_EQ(Send(h, 1, 40, 2, 2000), 42);
  ::kill(peer.pid(), SIGSTOP);

  // Each send gives up after its time-out, also once the listen queue is full.
  std::atomic<bool> done{false};
  std::atomic<long long> slowest{0};
  std::thread sender([&] {
    for (int i = 0; i < 200; ++i) {  // more than its listen queue holds
      const long long ms = MsTaken([&] { Send(h, 1, 1, 1, 20); });
      slowest = std::max(slowest.load(), ms);
    }
    // The listen queue is full now: IsWindow answers at once, a post gives up.
    slowest = std::max(slowest.load(), MsTaken([&] { EXPECT_TRUE(IsWindow(h)); }));
    const long long post = MsTaken([&] { EXPECT_FALSE(Post(h, 4, 0, 1, 50)); });
    EXPECT_LT(post, 1000);
    done = true;
  });
  EXPECT_TRUE(mvtest::WaitUntil([&] { return done.load(); }))
      << "a send to the stopped peer did not give up";
  if (!done) ::kill(peer.pid(), SIGKILL);  // ends the stuck call
  sender.join();
  EXPECT_LT(slowest.load(), 1000);

  // Woken up, the peer answers again.
  ::kill(peer.pid(), SIGCONT);
  if (done) {
    EXPECT_EQ(Send(h, 1, 40, 2, 5000), 42);
  }
}

// CPU time this process has used, in seconds.
double OwnCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST(WinMsgHostile, ASendWithoutTimeOutWaitsForAStoppedReceiverWithoutSpinning) {
  LimitedPeer peer({});
  ASSERT_NE(peer.handle(), 0u);
  ::kill(peer.pid(), SIGSTOP);
  std::vector<RawConnection> queued;  // fill its listen queue
  for (RawConnection c(peer.handle()); c.ok(); c = RawConnection(peer.handle()))
    queued.push_back(std::move(c));
  std::atomic<bool> done{false};
  std::atomic<int> senderTid{0};
  std::thread sender([&] {
    senderTid = ::gettid();
    EXPECT_EQ(Send(peer.handle(), 1, 40, 2), 0);  // waits until the peer is gone
    done = true;
  });
  ASSERT_TRUE(mvtest::WaitUntil([&] { return senderTid && mvtest::ThreadSleeps(senderTid); }));
  // Over a second of that wait, the process uses next to no CPU time.
  const double before = OwnCpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LT(OwnCpuSeconds() - before, 0.08) << "the waiting send spins";
  EXPECT_FALSE(done);
  ::kill(peer.pid(), SIGKILL);
  sender.join();
}

TEST(WinMsgHostile, AReceiverOutOfDescriptorsRestsAndRecovers) {
#if defined(__SANITIZE_ADDRESS__)
  // The address,undefined build: UBSan's type checks open a pipe of their own and fail, and
  // end the receiver, once it has no descriptors left.
  GTEST_SKIP() << "the sanitizers' checks need descriptors of their own";
#endif
  LimitedPeer peer({.files = 256});
  ASSERT_NE(peer.handle(), 0u);
  const Handle h = peer.handle();
  ASSERT_EQ(Send(h, 1, 40, 2, 2000), 42);
  // More connections than it has descriptors for; the rest fill its listen queue.
  std::vector<RawConnection> held;
  for (int i = 0; i < 400; ++i) {
    RawConnection c(h, 300);
    if (!c.ok()) break;
    held.push_back(std::move(c));
  }
  EXPECT_GT(held.size(), 300u);
  // The receiver has taken what it could and waits (all its threads sleep); over a second
  // from then on it uses next to no CPU time.
  EXPECT_TRUE(mvtest::WaitUntil([&] { return mvtest::ProcessSleeps(peer.pid()); }));

  const double before = peer.CpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const double used = peer.CpuSeconds() - before;
  EXPECT_LT(used, 0.1) << "the receiver spins while out of descriptors";
  // Meanwhile calls that need a new connection keep their time-outs.
  std::thread([&] {
    EXPECT_LT(MsTaken([&] { EXPECT_EQ(Send(h, 1, 40, 2, 100), 0); }), 1000);
  }).join();
  // IsWindow never waits: it answers while the receiver takes no connection at all.
  auto isWindow = std::make_shared<std::atomic<int>>(-1);
  std::thread([h, isWindow] { *isWindow = IsWindow(h); }).detach();
  EXPECT_TRUE(mvtest::WaitUntil([&] { return isWindow->load() >= 0; }))
      << "IsWindow waits for a receiver that takes no connections";
  EXPECT_EQ(isWindow->load(), 1);

  held.clear();
  Result r = 0;
  for (int i = 0; i < 50 && r != 42; ++i) r = Send(h, 1, 40, 2, 200);
  EXPECT_EQ(r, 42) << "the receiver did not recover";
  std::string how;
  EXPECT_TRUE(peer.Alive(&how)) << how;
}

// Memory-limited receivers.  The sanitizers reserve far more address space than any limit
// here, so these run only in plain builds.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kAddressSpaceLimitsWork = false;
#else
constexpr bool kAddressSpaceLimitsWork = true;
#endif

constexpr uint32_t kHashCode = 10;  // the peer answers copy-data 10 with the block's FNV-1a

struct MemoryCase {
  const char* name;
  rlim_t limit_mb;        // the receiver's address space
  int connections;        // each sends one block
  uint64_t declared;      // size in the header
  uint64_t sent;          // body bytes actually sent
  bool one_at_a_time;     // wait for each reply before the next connection sends
  int at_least_answered;  // of the connections, how many must get the right hash
};
MV_PRINT_CASE(MemoryCase)

const MemoryCase kMemoryCases[] = {
    // Headers alone: nothing is allocated for bytes that never come.
    {"declared_sizes_without_bytes", 160, 8, 64 << 20, 16, false, 0},
    // Blocks answered one after another: their buffers are not all kept.
    {"blocks_one_after_another", 320, 40, 16 << 20, 16 << 20, true, 40},
    // Blocks at the same time: the window's share is capped, the rest are dropped.
    {"blocks_at_the_same_time", 320, 40, 16 << 20, 16 << 20, false, 1},
    // A block larger than the memory left: its connection is dropped, the receiver lives.
    {"block_beyond_the_memory_left", 56, 1, 60 << 20, 60 << 20, false, 0},
};

class WinMsgMemory : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(WinMsgMemory, ReceiverLivesAndAnswers) {
  if (!kAddressSpaceLimitsWork) GTEST_SKIP() << "address-space limits and sanitizers do not mix";
  const MemoryCase& c = GetParam();
  LimitedPeer peer({.address_space = c.limit_mb << 20});
  ASSERT_NE(peer.handle(), 0u);
  std::string block(size_t(c.sent), '\0');
  for (size_t i = 0; i < block.size(); i += 4096) block[i] = char(i >> 12);
  const uint64_t hash = mvtest::Fnv1a(block);
  const std::string header = Frame(kFrameSend, kCopyData, 1, c.declared, kHashCode);

  std::vector<RawConnection> conns;  // kept open to the end
  int answered = 0;
  for (int i = 0; i < c.connections; ++i) {
    conns.emplace_back(peer.handle());
    ASSERT_TRUE(conns.back().ok());
    if (conns.back().Write(header, 2000) != long(header.size())) continue;
    if (!c.one_at_a_time) continue;
    conns.back().Write(block, 10000);
    if (conns.back().AwaitReply(10000) == int64_t(hash)) ++answered;
  }
  if (!c.one_at_a_time && c.sent > 0) {
    // All bodies at once, a slice of each in turn.
    std::vector<size_t> at(conns.size(), 0);
    const auto until = Clock::now() + std::chrono::seconds(30);
    bool more = true;
    while (more && Clock::now() < until) {
      more = false;
      for (size_t i = 0; i < conns.size(); ++i) {
        if (at[i] >= block.size()) continue;
        const long n = conns[i].Write(std::string_view(block).substr(
                                          at[i], std::min<size_t>(256 << 10, block.size() - at[i])),
                                      0);
        at[i] = n < 0 ? block.size() : at[i] + size_t(n);
        more = more || at[i] < block.size();
      }
    }
    for (RawConnection& conn : conns)
      if (conn.AwaitReply(c.sent == c.declared ? 3000 : 100) == int64_t(hash)) ++answered;
  }
  std::string how;
  ASSERT_TRUE(peer.Alive(&how)) << "the receiver died: " << how;
  EXPECT_GE(answered, c.at_least_answered);
  EXPECT_EQ(Send(peer.handle(), 1, 40, 2, 5000), 42);
  EXPECT_TRUE(peer.Alive(&how)) << how;
}

INSTANTIATE_TEST_SUITE_P(Limits, WinMsgMemory, ::testing::ValuesIn(kMemoryCases),
                         mvtest::CaseName());

}  // namespace
}  // namespace mv::winmsg
