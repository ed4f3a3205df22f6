// Window messages between threads and processes: a small stand-in for sent and posted window
// messages (including copy-data) that the browser control and its companion process use.
//
// Design
// - A window is a 32-bit handle plus a procedure.  It is registered by a thread, which owns
//   it: every message for the window is handled on that thread, inside one of the calls that
//   dispatch (DispatchPending, WaitAndDispatch, WaitForEvent, or while that thread waits in
//   Send/SendCopyData/Post).  GUI threads hook DispatchDescriptor() into their event loop
//   (src/browser/winmsg_qt.h does this for Qt).
// - Transport: each window listens on its own abstract Unix stream socket named
//   "\0mv-winmsg/<uid>/<display>/<handle>".  Binding an abstract name is atomic, so a handle
//   is unique among the processes of one user and one display; the name disappears with the
//   socket, so a crashed process leaves nothing behind.  <display> tells one run of a local X
//   server from the next on the same number (DisplayInstance): X11 ids are handed out again
//   by each run, and a program of an ended run that is still going holds its names.  Connections
//   from other users are refused (SO_PEERCRED).  A caller may ask for a handle of its own (the
//   browser control uses its X11 window id); fresh handles are drawn at random from
//   0x40000000-0x7FFFFFFF, a range X11 never uses for ids.  The connecting side checks the
//   listener's user id too (SO_PEERCRED): a name bound by another user (who may take a predictable
//   handle before its owner registers it) is no window, and nothing is sent to it.  A registration
//   that cannot get its name fails and logs who holds it.
// - A sending thread keeps one connection per target window, so per sender thread the
//   messages to one window arrive in the order they were sent or posted.  The receiver reads
//   every connection incrementally (a partly written message never blocks it) and hands each
//   complete message to the window procedure.  Sends carry a sequence number and the reply
//   comes back on the same connection.
// - While a thread waits in Send (writing a large block or waiting for the result) it keeps
//   handling messages addressed to its own windows, so two threads that send to each other
//   do not deadlock.  A message that arrives for a window of the waiting thread is handled at
//   once, in arrival order, whether it was sent or posted.
// - A send to a window of the calling thread calls the procedure directly.
// - A peer that dies closes its sockets: a send waiting on it returns 0 at once, and
//   IsWindow answers false.  A send waits for a live but hung receiver unless it is given a
//   time-out; the time-out covers connecting too (a hung receiver stops accepting, and its
//   listen queue fills).  IsWindow never waits.
// - Replies never block the receiver: a sender that does not read its replies has them
//   queued (up to kMaxPendingReplies bytes, see winmsg.cpp) and is disconnected when they
//   pile up or stay untaken for seconds.
// - The receiver allocates a message body as its bytes arrive, holds at most a fixed share of
//   memory per window (a connection that would pass it is dropped) and drops a connection
//   whose buffer cannot be allocated; it never ends for want of memory.  Out of descriptors,
//   a listener rests (the connections wait in its backlog) and tries again shortly or when
//   one of its thread's connections closes, instead of spinning.
// - Every failure is answered as the calls below say (0, false) and logged in the
//   "mv.winmsg" category (base/log.h).
// - Events (the stand-in for unnamed manual-reset event objects) are eventfd-based, carry a
//   32-bit handle value that can travel to another process as a number, and can be waited
//   for while the thread's messages are dispatched (WaitForEvent).
//
// Everything here is thread-safe.  No Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace mv::winmsg {

using Handle = uint32_t;
using Result = int64_t;

// Message id of copy-data messages (the procedure sees id == kCopyData; `code` and `data`
// carry the copy-data code and block, `wparam` the sender window given to SendCopyData).
inline constexpr uint32_t kCopyData = 0x004A;

// Copy-data blocks larger than this are not sent (and not accepted).
inline constexpr uint64_t kMaxCopyDataSize = uint64_t(64) << 20;

// How long Post waits at most for a receiver that takes no more messages now.
inline constexpr int kPostTimeoutMs = 1000;

struct Message {
  Handle window = 0;  // the window the message is for
  uint32_t id = 0;
  uint32_t wparam = 0;
  uint32_t lparam = 0;
  uint32_t code = 0;       // copy-data code (id == kCopyData)
  std::string_view data;   // copy-data block; valid only during the procedure call
  bool sent = false;       // true for Send/SendCopyData (the result goes back to the sender)
  uint32_t senderPid = 0;  // the sending process (its socket's credentials; ours when direct)
};

using WindowProc = std::function<Result(const Message&)>;

// Registers a window owned by the calling thread.  `wanted` = 0 picks a fresh unique handle;
// otherwise the window gets exactly that handle, or registration fails (answer 0) when the
// handle is in use anywhere.
Handle RegisterWindow(WindowProc proc, Handle wanted = 0);

// The abstract socket name (without its leading NUL byte) under which a window of this user
// and display listens.  For diagnostics and tests.
std::string SocketName(Handle window);

// The <display> part of the names: `display` (as in $DISPLAY), and for a local server
// ("[unix]:<n>[.<screen>]") the inode and modification time of its socket <socketDir>/X<n>,
// which a server makes anew each time it starts.  `display` alone when there is no such file.
std::string DisplayInstance(std::string_view display, const std::string& socketDir);

// Removes a window of the calling thread: connections to it are closed, so senders waiting on
// it get 0.  Answers false for a handle the calling thread does not own.  Windows still
// registered when their thread ends are removed then.
bool UnregisterWindow(Handle window);

// True when a window with this handle is registered in any process of this user and display.
// Answers at once: a window whose process takes no connections now (hung) counts as there.
bool IsWindow(Handle window);

// Synchronous: answers the procedure's result, or 0 when the window does not exist or its
// owner died before answering.  With `timeoutMs` >= 0 the send gives up (answering 0) when
// the message has not been taken and answered in that time; the connection it used is then
// dropped, and the receiver still handles a message that went out whole.  A send to a window
// of the calling thread calls the procedure directly, without time-out.
Result Send(Handle to, uint32_t id, uint32_t wparam = 0, uint32_t lparam = 0, int timeoutMs = -1);
Result SendCopyData(Handle to, uint32_t code, std::string_view data, Handle from = 0,
                    int timeoutMs = -1);

// Asynchronous: false when the window does not exist, or when it takes no more messages
// (a hung receiver) within `timeoutMs` (-1: no limit).
bool Post(Handle to, uint32_t id, uint32_t wparam = 0, uint32_t lparam = 0,
          int timeoutMs = kPostTimeoutMs);

// A descriptor that becomes readable when messages wait for the calling thread's windows
// (level-triggered).  Created on first use; owned by the thread.
int DispatchDescriptor();

// Handles the messages that are ready now for the calling thread's windows.  Answers how
// many messages were handled.  Safe to call recursively from a window procedure.
int DispatchPending();

// Waits up to `timeoutMs` (-1: no limit) for messages for the calling thread and handles
// them.  Answers the number handled (0 on time-out).
int WaitAndDispatch(int timeoutMs);

// Manual-reset event, initially not signalled.
class Event {
 public:
  Event();
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  Handle handle() const { return handle_; }  // process-unique, never 0
  int descriptor() const { return fd_; }     // readable while signalled
  void Set();
  void Reset();
  bool IsSet() const;

  // Signals the live event of this process with that handle; false when there is none.
  static bool SetByHandle(Handle handle);

 private:
  Handle handle_;
  int fd_;
};

enum class WaitEnd { kSignalled, kTimedOut, kStopped };

// Waits for `event` while handling the calling thread's messages.  `stop` (optional) is
// asked after every wake-up and at least every `pollMs`; true ends the wait.
WaitEnd WaitForEvent(const Event& event, int timeoutMs, const std::function<bool()>& stop = nullptr,
                     int pollMs = 100);

}  // namespace mv::winmsg
