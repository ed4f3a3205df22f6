#include "base/winmsg.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>

namespace mv::winmsg {
namespace {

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

constexpr uint64_t kMaxBlock = uint64_t(256) << 20;  // larger blocks are refused
constexpr size_t kKeptBuffer = size_t(16) << 20;     // larger receive buffers are not kept
constexpr uint64_t kListenerBit = uint64_t(1) << 63;

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// ---- Socket names ----------------------------------------------------------------------------

const std::string& NamePrefix() {
  static const std::string prefix = [] {
    std::string display;
    if (const char* d = std::getenv("DISPLAY")) display = d;
    for (char& c : display)
      if (c == '/' || c == '\0') c = '_';
    if (display.size() > 40) display.resize(40);
    return "mv-winmsg/" + std::to_string(::getuid()) + "/" + display + "/";
  }();
  return prefix;
}

socklen_t MakeAddress(Handle h, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", h);
  std::string name = NamePrefix() + hex;
  std::memcpy(addr->sun_path + 1, name.data(), name.size());
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Connects to a window's socket: the descriptor (non-blocking), -1 when there is no such
// window.  -2 when the listener exists but its backlog is full (try again).
int ConnectTo(Handle h) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr;
  socklen_t len = MakeAddress(h, &addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return fd;
  int err = errno;
  ::close(fd);
  return err == EAGAIN ? -2 : -1;
}

// ---- Connections -----------------------------------------------------------------------------

// A connection this thread opened to some window.  Used only by the owning thread.
struct OutConn {
  int fd = -1;
  uint32_t next_seq = 0;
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
  Header hdr{};
  size_t hdr_have = 0;
  std::unique_ptr<char[]> body;  // kept between messages (not zero-filled)
  size_t body_cap = 0;
  size_t body_have = 0;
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

struct ThreadQueue {
  int epfd = -1;
  uint64_t next_token = 1;
  std::unordered_map<uint64_t, std::shared_ptr<InConn>> conns;
  std::unordered_map<uint64_t, std::pair<Handle, int>> listeners;  // token -> window, fd
  std::unordered_map<Handle, uint64_t> listener_of;                // window -> token
  std::unordered_map<Handle, std::shared_ptr<OutConn>> out;

  ThreadQueue() { epfd = ::epoll_create1(EPOLL_CLOEXEC); }
  ~ThreadQueue() {
    std::vector<Handle> mine;
    for (auto& [h, token] : listener_of) mine.push_back(h);
    for (Handle h : mine) RemoveWindow(h);
    conns.clear();
    out.clear();
    CloseFd(epfd);
  }

  void CloseIn(uint64_t token) {
    auto it = conns.find(token);
    if (it == conns.end()) return;
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, it->second->fd, nullptr);
    CloseFd(it->second->fd);
    conns.erase(it);
  }

  void RemoveWindow(Handle h) {
    {
      std::lock_guard<std::mutex> lock(Reg().mu);
      Reg().windows.erase(h);
    }
    auto it = listener_of.find(h);
    if (it == listener_of.end()) return;
    auto& [window, fd] = listeners[it->second];
    ::epoll_ctl(epfd, EPOLL_CTL_DEL, fd, nullptr);
    ::close(fd);
    listeners.erase(it->second);
    listener_of.erase(it);
    std::vector<uint64_t> drop;
    for (auto& [token, c] : conns)
      if (c->window == h) drop.push_back(token);
    for (uint64_t token : drop) CloseIn(token);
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
short PollWithDispatch(int fd, short events, int timeout_ms) {
  ThreadQueue& q = Queue();
  pollfd p[2] = {{fd, events, 0}, {q.epfd, POLLIN, 0}};
  int n = ::poll(p, 2, timeout_ms);
  if (n <= 0) return 0;
  if (p[1].revents & POLLIN) DispatchRounds(1);  // then look at `fd` again
  return p[0].revents;
}

// A point in time by which a send gives up; none for a send without time-out.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

Deadline DeadlineIn(int timeout_ms) {
  if (timeout_ms < 0) return std::nullopt;
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
}

// Milliseconds left before `deadline` for a poll (-1: no limit), 0 once it has passed.
int PollTimeout(const Deadline& deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                  *deadline - std::chrono::steady_clock::now())
                  .count();
  return left <= 0 ? 0 : int(left) + 1;
}

bool Passed(const Deadline& deadline) {
  return deadline && std::chrono::steady_clock::now() >= *deadline;
}

// Writes a whole message, handling this thread's own messages while the peer is not reading.
bool WriteAll(OutConn& c, const Header& h, std::string_view data, const Deadline& deadline) {
  c.writing = true;
  iovec iov[2] = {{const_cast<Header*>(&h), sizeof h},
                  {const_cast<char*>(data.data()), data.size()}};
  int first = 0, count = data.empty() ? 1 : 2;
  bool ok = true;
  while (first < count) {
    msghdr mh{};
    mh.msg_iov = iov + first;
    mh.msg_iovlen = size_t(count - first);
    ssize_t n = ::sendmsg(c.fd, &mh, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        ok = false;
        break;
      }
      if (Passed(deadline)) {  // a part of the message went out: the connection is spoilt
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
  if (!ok) c.dead = true;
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
    if (h.kind == kKindReply) c.replies[h.seq] = h.result;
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
// a side connection (not cached) while the cached one is in the middle of a write.
std::shared_ptr<OutConn> GetOutConn(Handle to) {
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
    if (fd != -2) break;
    PollWithDispatch(-1, 0, 2);  // backlog full: let the receiver catch up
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
                std::string_view data, int timeout_ms = -1) {
  const Deadline deadline = DeadlineIn(timeout_ms);
  if (to == 0 || data.size() > kMaxBlock) return 0;
  auto c = GetOutConn(to);
  if (!c) return 0;
  Header h{kind, id, wparam, lparam, code, 0, data.size(), 0};
  if (kind == kKindSend) h.seq = ++c->next_seq;
  if (!WriteAll(*c, h, data, deadline)) {
    DropOutConn(to, c);
    return 0;
  }
  if (kind != kKindSend) return 1;
  Result r = WaitReply(*c, h.seq, deadline);
  if (c->dead) DropOutConn(to, c);
  return r;
}

void WriteReply(InConn& c, uint32_t seq, Result result) {
  Header h{kKindReply, 0, 0, 0, 0, seq, 0, result};
  const char* p = reinterpret_cast<const char*>(&h);
  size_t left = sizeof h;
  while (left > 0 && c.fd >= 0) {
    ssize_t n = ::send(c.fd, p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      p += n;
      left -= size_t(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd pf{c.fd, POLLOUT, 0};
      if (::poll(&pf, 1, -1) > 0 && (pf.revents & (POLLERR | POLLHUP))) return;
    } else {
      return;
    }
  }
}

// Reads what is available on `c`.  Answers true when a complete message is in c.hdr/c.body;
// false when more is needed or the connection ended (then *ended is set).
bool ReadIncoming(InConn& c, bool* ended) {
  *ended = false;
  while (c.hdr_have < sizeof(Header)) {
    ssize_t n = ::recv(c.fd, reinterpret_cast<char*>(&c.hdr) + c.hdr_have,
                       sizeof(Header) - c.hdr_have, MSG_DONTWAIT);
    if (n > 0) {
      c.hdr_have += size_t(n);
      if (c.hdr_have == sizeof(Header)) {
        if (c.hdr.size > kMaxBlock || (c.hdr.kind != kKindSend && c.hdr.kind != kKindPost)) {
          *ended = true;
          return false;
        }
        if (c.body_cap < c.hdr.size || !c.body) {
          c.body.reset(new char[c.hdr.size ? size_t(c.hdr.size) : 1]);
          c.body_cap = size_t(c.hdr.size);
        }
        c.body_have = 0;
      }
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) *ended = true;
    return false;
  }
  const size_t size = size_t(c.hdr.size);
  while (c.body_have < size) {
    ssize_t n = ::recv(c.fd, c.body.get() + c.body_have, size - c.body_have, MSG_DONTWAIT);
    if (n > 0) {
      c.body_have += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno != EAGAIN) *ended = true;
    return false;
  }
  return true;
}

void AcceptAll(ThreadQueue& q, Handle window, int lfd) {
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(fd);
      continue;
    }
    auto c = std::make_shared<InConn>();
    c->fd = fd;
    c->window = window;
    uint64_t token = q.next_token++;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP;
    ev.data.u64 = token;
    if (::epoll_ctl(q.epfd, EPOLL_CTL_ADD, fd, &ev) != 0) continue;
    q.conns[token] = std::move(c);
  }
}

// Handles one ready queue entry.  Answers the number of messages handled (0 or 1).
int HandleReady(ThreadQueue& q, uint64_t token) {
  if (token & kListenerBit) {
    auto it = q.listeners.find(token);
    if (it != q.listeners.end()) AcceptAll(q, it->second.first, it->second.second);
    return 0;
  }
  auto it = q.conns.find(token);
  if (it == q.conns.end()) return 0;
  std::shared_ptr<InConn> c = it->second;
  bool ended = false;
  if (!ReadIncoming(*c, &ended)) {
    if (ended) q.CloseIn(token);
    return 0;
  }
  // The message leaves the connection before the procedure runs: a nested dispatch may read
  // the next one meanwhile.
  Header h = c->hdr;
  std::unique_ptr<char[]> body = std::move(c->body);
  const size_t cap = c->body_cap;
  c->body_cap = 0;
  c->hdr_have = 0;
  c->body_have = 0;
  Message m;
  m.window = c->window;
  m.id = h.id;
  m.wparam = h.wparam;
  m.lparam = h.lparam;
  m.code = h.code;
  m.data = std::string_view(body.get(), size_t(h.size));
  m.sent = h.kind == kKindSend;
  Result r = CallProc(m);
  if (h.kind == kKindSend) WriteReply(*c, h.seq, r);
  if (!c->body && cap <= kKeptBuffer) {
    c->body = std::move(body);  // reuse for the next message
    c->body_cap = cap;
  }
  return 1;
}

std::atomic<uint32_t> g_next_event{0};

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
    if (fd < 0) return 0;
    sockaddr_un addr;
    socklen_t len = MakeAddress(h, &addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 128) != 0) {
      ::close(fd);
      if (wanted) return 0;
      continue;
    }
    uint64_t token = kListenerBit | q.next_token++;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = token;
    if (::epoll_ctl(q.epfd, EPOLL_CTL_ADD, fd, &ev) != 0) {
      ::close(fd);
      return 0;
    }
    q.listeners[token] = {h, fd};
    q.listener_of[h] = token;
    std::lock_guard<std::mutex> lock(Reg().mu);
    Reg().windows[h] =
        WindowEntry{std::make_shared<WindowProc>(std::move(proc)), std::this_thread::get_id()};
    return h;
  }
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
  // The connection stays cached for the calling thread: later checks and sends reuse it, and
  // a window that goes away shows as a hung-up connection.
  return GetOutConn(window) != nullptr;
}

Result Send(Handle to, uint32_t id, uint32_t wparam, uint32_t lparam, int timeout_ms) {
  std::shared_ptr<WindowProc> proc;
  if (OwnedByThisThread(to, &proc)) {
    Message m{to, id, wparam, lparam, 0, {}, true};
    return (proc && *proc) ? (*proc)(m) : 0;
  }
  return Transmit(to, kKindSend, id, wparam, lparam, 0, {}, timeout_ms);
}

Result SendCopyData(Handle to, uint32_t code, std::string_view data, Handle from, int timeout_ms) {
  std::shared_ptr<WindowProc> proc;
  if (OwnedByThisThread(to, &proc)) {
    Message m{to, kCopyData, from, 0, code, data, true};
    return (proc && *proc) ? (*proc)(m) : 0;
  }
  return Transmit(to, kKindSend, kCopyData, from, 0, code, data, timeout_ms);
}

bool Post(Handle to, uint32_t id, uint32_t wparam, uint32_t lparam) {
  return Transmit(to, kKindPost, id, wparam, lparam, 0, {}) != 0;
}

int DispatchDescriptor() { return Queue().epfd; }

namespace {
int DispatchRounds(int rounds) {
  ThreadQueue& q = Queue();
  int handled = 0;
  epoll_event evs[32];
  for (int round = 0; round < rounds; ++round) {
    int n = ::epoll_wait(q.epfd, evs, 32, 0);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) handled += HandleReady(q, evs[i].data.u64);
  }
  return handled;
}
}  // namespace

int DispatchPending() { return DispatchRounds(64); }

int WaitAndDispatch(int timeout_ms) {
  ThreadQueue& q = Queue();
  pollfd p{q.epfd, POLLIN, 0};
  int n = ::poll(&p, 1, timeout_ms);
  if (n <= 0) return 0;
  return DispatchPending();
}

// ---- Events ----------------------------------------------------------------------------------

Event::Event() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
  std::lock_guard<std::mutex> lock(Reg().mu);
  do {
    handle_ = ++g_next_event;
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
  while (::write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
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

WaitEnd WaitForEvent(const Event& event, int timeout_ms, const std::function<bool()>& stop,
                     int poll_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  for (;;) {
    if (event.IsSet()) return WaitEnd::kSignalled;
    if (stop && stop()) return WaitEnd::kStopped;
    int slice = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return WaitEnd::kTimedOut;
      slice = int(left.count()) + 1;
    }
    if (stop && (slice < 0 || slice > poll_ms)) slice = poll_ms;
    PollWithDispatch(event.descriptor(), POLLIN, slice);
  }
}

}  // namespace mv::winmsg
