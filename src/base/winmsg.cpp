#include "base/winmsg.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/log.h"

namespace mv::winmsg {
namespace {

using Clock = std::chrono::steady_clock;

enum Kind : uint32_t { kKindSend = 1, kKindPost = 2, kKindReply = 3 };

struct Header {
  uint32_t kind;
  uint32_t id;
  uint32_t wparam;
  uint32_t lparam;
  uint32_t code;
  uint32_t seq;
  uint64_t size;
  int64_t result;
};
static_assert(sizeof(Header) == 40);

constexpr uint64_t kMaxBlock = kMaxCopyDataSize;  // larger blocks are refused
// A receive buffer starts at the size of the message or this much, whichever is less, and
// grows as the bytes arrive: a header alone never makes the receiver allocate its size.
constexpr size_t kFirstBody = size_t(1) << 20;
// A connection keeps its receive buffer for the next message when it is at most this large,
// and while the kept buffers of its window stay within kMaxKeptPerWindow.
constexpr size_t kKeptBuffer = size_t(8) << 20;
constexpr size_t kMaxKeptPerWindow = size_t(16) << 20;
// Bytes of message bodies (partly received or kept for reuse) one window may hold; a
// connection that would go past it is dropped.
constexpr size_t kMaxBufferedPerWindow = size_t(128) << 20;
// Replies that a sender has not taken yet: past this many bytes, or when none of them could
// be handed over for kReplyDrainMs, the sender is disconnected.
constexpr size_t kMaxPendingReplies = size_t(64) << 10;
constexpr int kReplyDrainMs = 5000;
// A listener that cannot accept for want of descriptors rests this long before it tries again
// (or until one of its thread's connections closes).
constexpr int kAcceptRestMs = 100;

constexpr char kX11SocketDir[] = "/tmp/.X11-unix";

constexpr uint64_t kListenerBit = uint64_t(1) << 63;
constexpr uint64_t kTimerToken = 0;  // the thread's rest timer; connection tokens start at 1

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// ---- Socket names ----------------------------------------------------------------------------

const std::string& NamePrefix() {
  static const std::string prefix = [] {
    const char* d = std::getenv("DISPLAY");
    std::string display = DisplayInstance(d ? d : "", kX11SocketDir);
    for (char& c : display)
      if (c == '/' || c == '\0') c = '_';
    if (display.size() > 64) display.resize(64);
    return "mv-winmsg/" + std::to_string(::getuid()) + "/" + display + "/";
  }();
  return prefix;
}

std::string HandleText(Handle h) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", h);
  return hex;
}

socklen_t MakeAddress(Handle h, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  const std::string name = NamePrefix() + HandleText(h);
  std::memcpy(addr->sun_path + 1, name.data(), name.size());
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// The credentials of the process at the other end of a connected socket.
std::optional<ucred> PeerCredentials(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred;
}

constexpr int kNoWindow = -1;
constexpr int kBacklogFull = -2;

// Connects to a window's socket: the descriptor (non-blocking), kNoWindow when there is no
// such window of this user, kBacklogFull when the listener exists but takes no connections
// now (try again).  A listener of another user is no window: nothing is sent to it.
int ConnectTo(Handle h) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    MV_LOG_WARNING(log::kWinMsg) << "no socket to reach window " << HandleText(h) << ": "
                                 << std::strerror(errno);
    return kNoWindow;
  }
  sockaddr_un addr;
  socklen_t len = MakeAddress(h, &addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    const int err = errno;
    ::close(fd);
    return err == EAGAIN ? kBacklogFull : kNoWindow;
  }
  const std::optional<ucred> cred = PeerCredentials(fd);
  if (!cred || cred->uid != ::getuid()) {
    MV_LOG_WARNING(log::kWinMsg) << "window " << HandleText(h) << " is held by another user (uid "
                                 << (cred ? long(cred->uid) : -1L) << ", pid "
                                 << (cred ? long(cred->pid) : -1L) << "): not used";
    ::close(fd);
    return kNoWindow;
  }
  return fd;
}

// ---- Connections -----------------------------------------------------------------------------

// A connection this thread opened to some window.  Used only by the owning thread.
struct OutConn {
  int fd = -1;
  uint32_t nextSeq = 0;
  bool writing = false;
  bool dead = false;
  std::string inbuf;
  std::unordered_map<uint32_t, Result> replies;
  ~OutConn() { CloseFd(fd); }
};

// A connection accepted for one of this thread's windows.
struct InConn {
  int fd = -1;
  Handle window = 0;
  uint32_t pid = 0;  // the sender's process, from the socket's credentials
  Header hdr{};
  size_t headerHave = 0;
  std::unique_ptr<char[]> body;  // kept between messages (not zero-filled)
  size_t bodyCapacity = 0;
  size_t bodyHave = 0;
  std::string out;             // replies the sender has not taken yet
  Clock::time_point outStuck;  // when `out` last made no progress
  bool watchingOut = false;    // the queue reports when `fd` can take more
  ~InConn() { CloseFd(fd); }
};

struct WindowEntry {
  std::shared_ptr<WindowProc> proc;
  std::thread::id owner;
};

struct Registry {
  std::mutex mu;
  std::unordered_map<Handle, WindowEntry> windows;
  std::unordered_map<Handle, Event*> events;
};

Registry& Reg() {
  static Registry* r = new Registry;  // never destroyed: thread exits may still use it
  return *r;
}

struct Listener {
  Handle window = 0;
  int fd = -1;
  bool resting = false;  // taken out of the queue until descriptors are free again
};

struct ThreadQueue {
  int epfd = -1;
  int timerfd = -1;  // wakes the queue when resting listeners may try again
  uint64_t nextToken = 1;
  std::unordered_map<uint64_t, std::shared_ptr<InConn>> conns;
  std::unordered_map<uint64_t, Listener> listeners;  // token -> listener
  std::unordered_map<Handle, uint64_t> listenerOf;   // window -> token
  std::unordered_map<Handle, std::shared_ptr<OutConn>> out;
  std::unordered_map<Handle, size_t> buffered;  // window -> bytes of message bodies held

  ThreadQueue() {
    epfd = ::epoll_create1(EPOLL_CLOEXEC);
    if (epfd < 0) {
      MV_LOG_WARNING(log::kWinMsg) << "no message queue for this thread: " << std::strerror(errno);
      return;
    }
    // Made now: once descriptors run out it could not be made any more.
    timerfd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = kTimerToken;
    if (timerfd < 0 || ::epoll_ctl(epfd, EPOLL_CTL_ADD, timerfd, &ev) != 0) {
      MV_LOG_WARNING(log::kWinMsg) << "no rest timer for this thread: " << std::strerror(errno);
      CloseFd(timerfd);
    }
  }
  ~ThreadQueue() {
    std::vector<Handle> mine;
    for (auto& [h, token] : listenerOf) mine.push_back(h);
    for (Handle h : mine) RemoveWindow(h);
    conns.clear();
    out.clear();
    CloseFd(timerfd);
    CloseFd(epfd);
  }

  // ---- Memory held for message bodies, per window ----

  // Takes `bytes` more for `window`; false when that would pass the window's share.
  bool Take(Handle window, size_t bytes) {
    size_t& held = buffered[window];
    if (bytes > kMaxBufferedPerWindow - held) {
      // Buffers kept for reuse by idle connections are given up first.
      for (auto& [token, c] : conns) {
        if (c->window != window || !c->body || c->headerHave != 0) continue;
        held -= c->bodyCapacity;
        c->body.reset();
        c->bodyCapacity = 0;
      }
      if (bytes > kMaxBufferedPerWindow - held) return false;
    }
    held += bytes;
    return true;
  }
  void Give(Handle window, size_t bytes) {
    auto it = buffered.find(window);
    if (it != buffered.end()) it->second -= std::min(bytes, it->second);
  }
  // Bytes of the buffers that idle connections of `window` keep for their next message.
  size_t Kept(Handle window) const {
    size_t kept = 0;
    for (const auto& [token, c] : conns)
      if (c->window == window && c->body && c->headerHave == 0) kept += c->bodyCapacity;
    return kept;
  }
  void FreeBody(InConn& c) {
    Give(c.window, c.bodyCapacity);
    c.body.reset();
    c.bodyCapacity = 0;
  }

  void CloseIn(uint64_t token) {
    auto it = conns.find(token);
    if (it == conns.end()) return;
    InConn& c = *it->second;
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, c.fd, nullptr);
    CloseFd(c.fd);
    FreeBody(c);
    c.out.clear();
    conns.erase(it);
    WakeListeners();  // a descriptor is free again
  }

  void WatchOut(uint64_t token, InConn& c, bool on) {
    if (c.watchingOut == on || c.fd < 0) return;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | (on ? uint32_t(EPOLLOUT) : 0u);
    ev.data.u64 = token;
    if (::epoll_ctl(epfd, EPOLL_CTL_MOD, c.fd, &ev) == 0) c.watchingOut = on;
  }

  // ---- Listeners out of descriptors ----

  void Rest(uint64_t token, Listener& l) {
    if (l.resting) return;
    epoll_event ev{};
    ev.data.u64 = token;
    if (timerfd < 0 || ::epoll_ctl(epfd, EPOLL_CTL_MOD, l.fd, &ev) != 0) return;
    l.resting = true;
    itimerspec when{};
    when.it_value.tv_nsec = long(kAcceptRestMs) * 1000000;
    ::timerfd_settime(timerfd, 0, &when, nullptr);
  }

  void WakeListeners() {
    for (auto& [token, l] : listeners) {
      if (!l.resting) continue;
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.u64 = token;
      if (::epoll_ctl(epfd, EPOLL_CTL_MOD, l.fd, &ev) == 0) l.resting = false;
    }
  }

  void RemoveWindow(Handle h) {
    {
      std::lock_guard<std::mutex> lock(Reg().mu);
      Reg().windows.erase(h);
    }
    auto it = listenerOf.find(h);
    if (it == listenerOf.end()) return;
    Listener& l = listeners[it->second];
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, l.fd, nullptr);
    ::close(l.fd);
    listeners.erase(it->second);
    listenerOf.erase(it);
    std::vector<uint64_t> drop;
    for (auto& [token, c] : conns)
      if (c->window == h) drop.push_back(token);
    for (uint64_t token : drop) CloseIn(token);
    buffered.erase(h);
  }
};

ThreadQueue& Queue() {
  thread_local ThreadQueue q;
  return q;
}

bool OwnedByThisThread(Handle h, std::shared_ptr<WindowProc>* proc) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto it = Reg().windows.find(h);
  if (it == Reg().windows.end() || it->second.owner != std::this_thread::get_id()) return false;
  if (proc) *proc = it->second.proc;
  return true;
}

Result CallProc(const Message& m) {
  std::shared_ptr<WindowProc> proc;
  if (!OwnedByThisThread(m.window, &proc) || !proc || !*proc) return 0;
  return (*proc)(m);
}

int DispatchRounds(int rounds);

// Polls `fd` for `events` together with this thread's queue; handles queued messages when
// they come.  Answers the revents of `fd` (0 on time-out or when only messages came).
short PollWithDispatch(int fd, short events, int timeoutMs) {
  ThreadQueue& q = Queue();
  pollfd p[2] = {{fd, events, 0}, {q.epfd, POLLIN, 0}};
  int n = ::poll(p, 2, timeoutMs);
  if (n <= 0) return 0;
  if (p[1].revents & POLLIN) DispatchRounds(1);  // then look at `fd` again
  return p[0].revents;
}

// A point in time by which a call gives up; none for a call without time-out.
using Deadline = std::optional<Clock::time_point>;

Deadline DeadlineIn(int timeoutMs) {
  if (timeoutMs < 0) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

// Milliseconds left before `deadline` for a poll (-1: no limit), 0 once it has passed.
int PollTimeout(const Deadline& deadline) {
  if (!deadline) return -1;
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left <= 0 ? 0 : int(left) + 1;
}

bool Passed(const Deadline& deadline) { return deadline && Clock::now() >= *deadline; }

// Writes a whole message, handling this thread's own messages while the peer is not reading.
// A message of which nothing went out leaves the connection usable; a message cut short
// spoils it.
bool WriteAll(OutConn& c, const Header& h, std::string_view data, const Deadline& deadline) {
  c.writing = true;
  iovec iov[2] = {{const_cast<Header*>(&h), sizeof h},
                  {const_cast<char*>(data.data()), data.size()}};
  int first = 0, count = data.empty() ? 1 : 2;
  bool ok = true, started = false;
  while (first < count) {
    msghdr mh{};
    mh.msg_iov = iov + first;
    mh.msg_iovlen = size_t(count - first);
    ssize_t n = ::sendmsg(c.fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN || Passed(deadline)) {
        ok = false;
        break;
      }
      short rev = PollWithDispatch(c.fd, POLLOUT, PollTimeout(deadline));
      if (rev & (POLLERR | POLLHUP)) {
        ok = false;
        break;
      }
      continue;
    }
    started = true;
    size_t left = size_t(n);
    while (first < count && left >= iov[first].iov_len) {
      left -= iov[first].iov_len;
      ++first;
    }
    if (first < count) {
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + left;
      iov[first].iov_len -= left;
    }
  }
  c.writing = false;
  if (!ok && (started || !Passed(deadline))) c.dead = true;
  return ok;
}

void ReadReplies(OutConn& c) {
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n > 0) {
      c.inbuf.append(buf, size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN)) c.dead = true;
    break;
  }
  size_t pos = 0;
  while (c.inbuf.size() - pos >= sizeof(Header)) {
    Header h;
    std::memcpy(&h, c.inbuf.data() + pos, sizeof h);
    pos += sizeof h;
    // Only sends still waiting have replies; anything else is not kept.
    if (h.kind == kKindReply && h.seq != 0 && h.seq - 1 < c.nextSeq) c.replies[h.seq] = h.result;
  }
  c.inbuf.erase(0, pos);
}

Result WaitReply(OutConn& c, uint32_t seq, const Deadline& deadline) {
  for (;;) {
    auto it = c.replies.find(seq);
    if (it != c.replies.end()) {
      Result r = it->second;
      c.replies.erase(it);
      return r;
    }
    if (c.dead) return 0;
    if (Passed(deadline)) {
      MV_LOG_DEBUG(log::kWinMsg) << "send timed out waiting for its reply";
      c.dead = true;  // the late reply has nobody to go to: the connection is dropped
      return 0;
    }
    short rev = PollWithDispatch(c.fd, POLLIN, PollTimeout(deadline));
    if (rev) ReadReplies(c);
  }
}

bool PeerHungUp(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// A connection to `to` for the calling thread: the cached one when it is free and alive,
// a side connection (not cached) while the cached one is in the middle of a write.  While
// the window takes no connections (its backlog is full: it is hung or out of descriptors)
// the call keeps trying until `deadline`; null when there is no such window or the deadline
// passed.
std::shared_ptr<OutConn> GetOutConn(Handle to, const Deadline& deadline) {
  ThreadQueue& q = Queue();
  if (q.out.size() > 64) {  // forget connections to windows that are gone
    for (auto it = q.out.begin(); it != q.out.end();) {
      auto& c = it->second;
      if (!c->writing && (c->dead || PeerHungUp(c->fd)))
        it = q.out.erase(it);
      else
        ++it;
    }
  }
  auto it = q.out.find(to);
  if (it != q.out.end()) {
    auto& c = it->second;
    if (!c->dead && !c->writing && !PeerHungUp(c->fd)) return c;
    if (c->writing) {
      // Side connection; falls through to connect without caching.
    } else {
      q.out.erase(it);
      it = q.out.end();
    }
  }
  int fd;
  for (;;) {
    fd = ConnectTo(to);
    if (fd != kBacklogFull || Passed(deadline)) break;
    // Let the receiver catch up, and this thread's own messages in meanwhile.
    const int left = PollTimeout(deadline);
    PollWithDispatch(-1, 0, left < 0 ? 2 : std::min(2, left));
  }
  if (fd < 0) return nullptr;
  auto c = std::make_shared<OutConn>();
  c->fd = fd;
  if (it == q.out.end()) q.out[to] = c;
  return c;
}

void DropOutConn(Handle to, const std::shared_ptr<OutConn>& c) {
  ThreadQueue& q = Queue();
  auto it = q.out.find(to);
  if (it != q.out.end() && it->second == c) q.out.erase(it);
}

Result Transmit(Handle to, Kind kind, uint32_t id, uint32_t wparam, uint32_t lparam, uint32_t code,
                std::string_view data, int timeoutMs) {
  const Deadline deadline = DeadlineIn(timeoutMs);
  if (to == 0) return 0;
  if (data.size() > kMaxBlock) {
    MV_LOG_WARNING(log::kWinMsg) << "copy-data block of " << data.size()
                                 << " bytes not sent: the limit is " << kMaxBlock;
    return 0;
  }
  auto c = GetOutConn(to, deadline);
  if (!c) return 0;
  Header h{kind, id, wparam, lparam, code, 0, data.size(), 0};
  if (kind == kKindSend) h.seq = ++c->nextSeq;
  if (!WriteAll(*c, h, data, deadline)) {
    if (c->dead) DropOutConn(to, c);
    return 0;
  }
  if (kind != kKindSend) return 1;
  Result r = WaitReply(*c, h.seq, deadline);
  if (c->dead) DropOutConn(to, c);
  return r;
}

// Hands the replies waiting in c.out to the socket, as far as it takes them.  False when the
// sender is to be disconnected: the socket failed, or the replies pile up unread.
bool FlushReplies(ThreadQueue& q, uint64_t token, InConn& c) {
  size_t done = 0;
  while (done < c.out.size()) {
    ssize_t n = ::send(c.fd, c.out.data() + done, c.out.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    return false;
  }
  const auto now = Clock::now();
  if (done > 0 || c.out.empty()) c.outStuck = now;
  c.out.erase(0, done);
  if (c.out.empty()) {
    q.WatchOut(token, c, false);
    return true;
  }
  if (c.out.size() > kMaxPendingReplies) {
    MV_LOG_WARNING(log::kWinMsg) << "window " << HandleText(c.window) << ": process " << c.pid
                                 << " does not take its replies (" << c.out.size()
                                 << " bytes waiting); disconnected";
    return false;
  }
  if (now - c.outStuck > std::chrono::milliseconds(kReplyDrainMs)) {
    MV_LOG_WARNING(log::kWinMsg) << "window " << HandleText(c.window) << ": process " << c.pid
                                 << " took no reply for " << kReplyDrainMs << " ms; disconnected";
    return false;
  }
  q.WatchOut(token, c, true);
  return true;
}

// Queues a reply; it never waits for the sender to read.
void WriteReply(ThreadQueue& q, uint64_t token, InConn& c, uint32_t seq, Result result) {
  if (c.fd < 0) return;
  Header h{kKindReply, 0, 0, 0, 0, seq, 0, result};
  if (c.out.empty()) c.outStuck = Clock::now();
  c.out.append(reinterpret_cast<const char*>(&h), sizeof h);
  if (!FlushReplies(q, token, c)) q.CloseIn(token);
}

enum class ReadEnd { kMore, kComplete, kClosed, kRefused };

// Makes room for the body bytes still to come, growing the buffer with what has arrived.
bool GrowBody(ThreadQueue& q, InConn& c) {
  const size_t size = size_t(c.hdr.size);
  if (c.body && c.bodyHave < c.bodyCapacity) return true;
  size_t cap = c.bodyHave == 0 ? std::min(size, kFirstBody) : std::min(size, c.bodyCapacity * 2);
  if (cap == 0) cap = 1;
  if (c.body && cap <= c.bodyCapacity) return true;
  if (!q.Take(c.window, cap)) {
    MV_LOG_WARNING(log::kWinMsg) << "window " << HandleText(c.window) << ": message of " << size
                                 << " bytes from process " << c.pid
                                 << " would pass the window's buffer limit; disconnected";
    return false;
  }
  std::unique_ptr<char[]> bigger(new (std::nothrow) char[cap]);
  if (!bigger) {
    q.Give(c.window, cap);
    MV_LOG_WARNING(log::kWinMsg) << "window " << HandleText(c.window) << ": no memory for a "
                                 << size << "-byte message from process " << c.pid
                                 << "; disconnected";
    return false;
  }
  if (c.bodyHave) std::memcpy(bigger.get(), c.body.get(), c.bodyHave);
  q.FreeBody(c);
  c.body = std::move(bigger);
  c.bodyCapacity = cap;
  return true;
}

// Reads what is available on `c`: kComplete when a whole message is in c.hdr/c.body.
ReadEnd ReadIncoming(ThreadQueue& q, InConn& c) {
  while (c.headerHave < sizeof(Header)) {
    ssize_t n = ::recv(c.fd, reinterpret_cast<char*>(&c.hdr) + c.headerHave,
                       sizeof(Header) - c.headerHave, MSG_DONTWAIT);
    if (n > 0) {
      c.headerHave += size_t(n);
      if (c.headerHave == sizeof(Header)) {
        if (c.hdr.size > kMaxBlock || (c.hdr.kind != kKindSend && c.hdr.kind != kKindPost)) {
          MV_LOG_WARNING(log::kWinMsg)
              << "window " << HandleText(c.window) << ": bad message header from process " << c.pid
              << " (kind " << c.hdr.kind << ", " << c.hdr.size << " bytes); disconnected";
          return ReadEnd::kRefused;
        }
        c.bodyHave = 0;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return (n == 0 || errno != EAGAIN) ? ReadEnd::kClosed : ReadEnd::kMore;
  }
  const size_t size = size_t(c.hdr.size);
  while (c.bodyHave < size || !c.body) {
    if (!GrowBody(q, c)) return ReadEnd::kRefused;
    if (c.bodyHave == size) break;
    ssize_t n = ::recv(c.fd, c.body.get() + c.bodyHave, std::min(size, c.bodyCapacity) - c.bodyHave,
                       MSG_DONTWAIT);
    if (n > 0) {
      c.bodyHave += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return (n == 0 || errno != EAGAIN) ? ReadEnd::kClosed : ReadEnd::kMore;
  }
  return ReadEnd::kComplete;
}

void AcceptAll(ThreadQueue& q, uint64_t ltoken, Listener& l) {
  for (;;) {
    int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // The connection stays in the backlog; the listener rests instead of spinning.
        MV_LOG_WARNING(log::kWinMsg) << "window " << HandleText(l.window)
                                     << " cannot take a connection now: " << std::strerror(errno);
        q.Rest(ltoken, l);
      }
      return;
    }
    const std::optional<ucred> cred = PeerCredentials(fd);
    if (!cred || cred->uid != ::getuid()) {
      MV_LOG_WARNING(log::kWinMsg)
          << "window " << HandleText(l.window) << ": connection of another user (uid "
          << (cred ? long(cred->uid) : -1L) << ") refused";
      ::close(fd);
      continue;
    }
    auto c = std::make_shared<InConn>();
    c->fd = fd;
    c->window = l.window;
    c->pid = uint32_t(cred->pid);
    uint64_t token = q.nextToken++;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = token;
    if (::epoll_ctl(q.epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      MV_LOG_WARNING(log::kWinMsg) << "window " << HandleText(l.window)
                                   << ": connection not queued: " << std::strerror(errno);
      continue;  // c closes fd
    }
    q.conns[token] = std::move(c);
  }
}

// Handles one ready queue entry.  Answers the number of messages handled (0 or 1).
int HandleReady(ThreadQueue& q, const epoll_event& ev) {
  const uint64_t token = ev.data.u64;
  if (token == kTimerToken) {
    uint64_t expirations;
    while (::read(q.timerfd, &expirations, sizeof expirations) > 0) {
    }
    q.WakeListeners();
    return 0;
  }
  if (token & kListenerBit) {
    auto it = q.listeners.find(token);
    if (it != q.listeners.end()) AcceptAll(q, token, it->second);
    return 0;
  }
  auto it = q.conns.find(token);
  if (it == q.conns.end()) return 0;
  std::shared_ptr<InConn> c = it->second;
  if ((ev.events & EPOLLOUT) && !FlushReplies(q, token, *c)) {
    q.CloseIn(token);
    return 0;
  }
  if (!(ev.events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR))) return 0;
  switch (ReadIncoming(q, *c)) {
    case ReadEnd::kMore:
      return 0;
    case ReadEnd::kClosed:
    case ReadEnd::kRefused:
      q.CloseIn(token);
      return 0;
    case ReadEnd::kComplete:
      break;
  }
  // The message leaves the connection before the procedure runs: a nested dispatch may read
  // the next one meanwhile.
  Header h = c->hdr;
  std::unique_ptr<char[]> body = std::move(c->body);
  const size_t cap = c->bodyCapacity;
  c->bodyCapacity = 0;
  c->headerHave = 0;
  c->bodyHave = 0;
  Message m;
  m.window = c->window;
  m.id = h.id;
  m.wparam = h.wparam;
  m.lparam = h.lparam;
  m.code = h.code;
  m.data = std::string_view(body.get(), size_t(h.size));
  m.sent = h.kind == kKindSend;
  m.senderPid = c->pid;
  Result r = CallProc(m);
  if (h.kind == kKindSend) WriteReply(q, token, *c, h.seq, r);
  if (c->fd >= 0 && !c->body && cap <= kKeptBuffer && q.Kept(m.window) + cap <= kMaxKeptPerWindow) {
    c->body = std::move(body);  // reuse for the next message (still counted for the window)
    c->bodyCapacity = cap;
  } else {
    q.Give(m.window, cap);
  }
  return 1;
}

std::atomic<uint32_t> nextEventHandle{0};

Handle RandomHandle() {
  thread_local std::mt19937 rng{std::random_device{}() ^
                                uint32_t(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
  return 0x40000000u | (rng() & 0x3FFFFFFFu);
}

}  // namespace

// ---- Windows ---------------------------------------------------------------------------------

Handle RegisterWindow(WindowProc proc, Handle wanted) {
  ThreadQueue& q = Queue();
  if (q.epfd < 0) return 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    Handle h = wanted ? wanted : RandomHandle();
    if (h == 0) continue;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      MV_LOG_WARNING(log::kWinMsg) << "no socket for a window: " << std::strerror(errno);
      return 0;
    }
    sockaddr_un addr;
    socklen_t len = MakeAddress(h, &addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 128) != 0) {
      const int err = errno;
      ::close(fd);
      if (!wanted) continue;
      if (err != EADDRINUSE) {
        MV_LOG_WARNING(log::kWinMsg)
            << "window " << HandleText(h) << " not registered: " << std::strerror(err);
        return 0;
      }
      // Say who holds the name, as far as the holder lets itself be reached.
      std::string holder = "a process that takes no connections";
      int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      if (probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), len) == 0) {
        if (auto cred = PeerCredentials(probe))
          holder = "process " + std::to_string(cred->pid) + " of uid " + std::to_string(cred->uid);
      }
      if (probe >= 0) ::close(probe);
      MV_LOG_WARNING(log::kWinMsg) << "window " << HandleText(h) << " not registered: its name is "
                                   << "held by " << holder;
      return 0;
    }
    uint64_t token = kListenerBit | q.nextToken++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = token;
    if (::epoll_ctl(q.epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      MV_LOG_WARNING(log::kWinMsg)
          << "window " << HandleText(h) << " not registered: " << std::strerror(errno);
      ::close(fd);
      return 0;
    }
    q.listeners[token] = Listener{h, fd, false};
    q.listenerOf[h] = token;
    std::lock_guard<std::mutex> lock(Reg().mu);
    Reg().windows[h] =
        WindowEntry{std::make_shared<WindowProc>(std::move(proc)), std::this_thread::get_id()};
    return h;
  }
  MV_LOG_WARNING(log::kWinMsg) << "no free window handle found";
  return 0;
}

bool UnregisterWindow(Handle window) {
  if (!OwnedByThisThread(window, nullptr)) return false;
  Queue().RemoveWindow(window);
  return true;
}

bool IsWindow(Handle window) {
  if (window == 0) return false;
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    if (Reg().windows.count(window)) return true;
  }
  ThreadQueue& q = Queue();
  auto it = q.out.find(window);
  if (it != q.out.end()) {
    auto& c = it->second;
    if (c->writing || (!c->dead && !PeerHungUp(c->fd))) return true;
    q.out.erase(it);
  }
  // One attempt, never a wait.  The connection stays cached for the calling thread: later
  // checks and sends reuse it, and a window that goes away shows as a hung-up connection.
  const int fd = ConnectTo(window);
  if (fd == kBacklogFull) return true;  // there, but takes no connections now (hung)
  if (fd < 0) return false;
  auto c = std::make_shared<OutConn>();
  c->fd = fd;
  q.out[window] = std::move(c);
  return true;
}

Result Send(Handle to, uint32_t id, uint32_t wparam, uint32_t lparam, int timeoutMs) {
  std::shared_ptr<WindowProc> proc;
  if (OwnedByThisThread(to, &proc)) {
    Message m{to, id, wparam, lparam, 0, {}, true, uint32_t(::getpid())};
    return (proc && *proc) ? (*proc)(m) : 0;
  }
  return Transmit(to, kKindSend, id, wparam, lparam, 0, {}, timeoutMs);
}

Result SendCopyData(Handle to, uint32_t code, std::string_view data, Handle from, int timeoutMs) {
  std::shared_ptr<WindowProc> proc;
  if (OwnedByThisThread(to, &proc)) {
    Message m{to, kCopyData, from, 0, code, data, true, uint32_t(::getpid())};
    return (proc && *proc) ? (*proc)(m) : 0;
  }
  return Transmit(to, kKindSend, kCopyData, from, 0, code, data, timeoutMs);
}

bool Post(Handle to, uint32_t id, uint32_t wparam, uint32_t lparam, int timeoutMs) {
  return Transmit(to, kKindPost, id, wparam, lparam, 0, {}, timeoutMs) != 0;
}

std::string DisplayInstance(std::string_view display, const std::string& socketDir) {
  std::string out(display);
  // [host]:number[.screen]; a local server listens on <socketDir>/X<number>.
  const size_t colon = display.rfind(':');
  if (colon == std::string_view::npos) return out;
  const std::string_view host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return out;
  std::string_view number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  if (number.empty() || number.size() > 9 ||
      number.find_first_not_of("0123456789") != std::string_view::npos) {
    return out;
  }
  struct stat st {};
  if (::stat((socketDir + "/X" + std::string(number)).c_str(), &st) != 0) return out;
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "@%llx.%llx.%lx", static_cast<unsigned long long>(st.st_ino),
                static_cast<unsigned long long>(st.st_mtim.tv_sec), long(st.st_mtim.tv_nsec));
  return out + stamp;
}

std::string SocketName(Handle window) { return NamePrefix() + HandleText(window); }

int DispatchDescriptor() { return Queue().epfd; }

namespace {
int DispatchRounds(int rounds) {
  ThreadQueue& q = Queue();
  int handled = 0;
  epoll_event evs[32];
  for (int round = 0; round < rounds; ++round) {
    int n = ::epoll_wait(q.epfd, evs, 32, 0);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) handled += HandleReady(q, evs[i]);
  }
  return handled;
}
}  // namespace

int DispatchPending() { return DispatchRounds(64); }

int WaitAndDispatch(int timeoutMs) {
  ThreadQueue& q = Queue();
  pollfd p{q.epfd, POLLIN, 0};
  int n = ::poll(&p, 1, timeoutMs);
  if (n <= 0) return 0;
  return DispatchPending();
}

// ---- Events ----------------------------------------------------------------------------------

Event::Event() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  if (fd_ < 0) {
    // The event stays usable as a handle but never shows as signalled.
    MV_LOG_WARNING(log::kWinMsg) << "no eventfd for an event: " << std::strerror(errno);
  }
  std::lock_guard<std::mutex> lock(Reg().mu);
  do {
    handle_ = ++nextEventHandle;
  } while (handle_ == 0 || int32_t(handle_) < 0 || Reg().events.count(handle_));
  Reg().events[handle_] = this;
}

Event::~Event() {
  {
    std::lock_guard<std::mutex> lock(Reg().mu);
    Reg().events.erase(handle_);
  }
  CloseFd(fd_);
}

void Event::Set() {
  uint64_t one = 1;
  ssize_t n;
  while ((n = ::write(fd_, &one, sizeof one)) < 0 && errno == EINTR) {
  }
  if (n < 0 && errno != EAGAIN)  // EAGAIN: the counter is full, so the event is set
    MV_LOG_WARNING(log::kWinMsg) << "event " << handle_ << " not set: " << std::strerror(errno);
}

void Event::Reset() {
  uint64_t v;
  while (::read(fd_, &v, sizeof v) > 0) {
  }
}

bool Event::IsSet() const {
  pollfd p{fd_, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

bool Event::SetByHandle(Handle handle) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  auto it = Reg().events.find(handle);
  if (it == Reg().events.end()) return false;
  it->second->Set();
  return true;
}

WaitEnd WaitForEvent(const Event& event, int timeoutMs, const std::function<bool()>& stop,
                     int pollMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    if (event.IsSet()) return WaitEnd::kSignalled;
    if (stop && stop()) return WaitEnd::kStopped;
    int slice = -1;
    if (timeoutMs >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return WaitEnd::kTimedOut;
      slice = int(left.count()) + 1;
    }
    if (stop && (slice < 0 || slice > pollMs)) slice = pollMs;
    PollWithDispatch(event.descriptor(), POLLIN, slice);
  }
}

}  // namespace mv::winmsg
