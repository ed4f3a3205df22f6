#include "browser/browser_view.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QResizeEvent>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/executor.h"
#include "base/log.h"
#include "base/ui_thread_qt.h"
#include "base/view_protocol.h"
#include "browser/winmsg_qt.h"
#include "net/launch.h"

namespace mv {

namespace vp = viewproto;

// ---- Stored properties -----------------------------------------------------------------------

namespace {

void PutLengthPrefixed(Bytes& out, std::string_view s) {
  auto put16 = [&](uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
  };
  if (s.size() < 0xFF) {
    out += char(s.size());
  } else if (s.size() < 0xFFFE) {
    out += char(0xFF);
    put16(uint16_t(s.size()));
  } else {
    out += char(0xFF);
    put16(0xFFFF);
    vp::PutU32(out, uint32_t(s.size()));
  }
  out.append(s);
}

bool GetLengthPrefixed(std::string_view block, size_t& pos, Text* out) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(block[i]); };
  if (pos >= block.size()) return false;
  size_t len = byte(pos++);
  if (len == 0xFF) {
    if (block.size() - pos < 2) return false;
    len = byte(pos) | byte(pos + 1) << 8;
    pos += 2;
    if (len == 0xFFFF) {
      auto v = vp::GetU32(block, pos);
      if (!v) return false;
      len = *v;
      pos += 4;
    }
  }
  if (block.size() - pos < len) return false;
  out->assign(block.substr(pos, len));
  pos += len;
  return true;
}

}  // namespace

Bytes WriteBrowserViewProperties(const BrowserViewProperties& props) {
  Bytes out;
  vp::PutU32(out, 1);
  PutLengthPrefixed(out, props.cache);
  PutLengthPrefixed(out, props.userAgent);
  return out;
}

std::optional<BrowserViewProperties> ReadBrowserViewProperties(std::string_view block) {
  BrowserViewProperties props;
  if (block.empty()) return props;
  auto version = vp::GetU32(block, 0);
  if (!version || *version > 1) return std::nullopt;
  size_t pos = 4;
  if (!GetLengthPrefixed(block, pos, &props.cache) ||
      !GetLengthPrefixed(block, pos, &props.userAgent))
    return std::nullopt;
  return props;
}

// ---- Core: the state shared with dispatch jobs -----------------------------------------------

namespace {

struct Record {
  uint32_t code = 0;
  uint32_t view = 0;
  std::u16string text;
  uint32_t extra = 0;
};

}  // namespace

struct BrowserView::Core : std::enable_shared_from_this<BrowserView::Core> {
  std::thread::id uiThread = std::this_thread::get_id();  // receives the companion's messages
  std::atomic<winmsg::Handle> window{0};
  // The control's X11 window, which the views are placed in.  Usually the same number as
  // `window`, unless another process still held that name (one that is ending, say, whose X11
  // connection is gone and its window ids handed out again) and `window` had to be another.
  std::atomic<uint32_t> nativeWindow{0};
  std::atomic<winmsg::Handle> companion{0};
  std::atomic<int32_t> width{0}, height{0};
  std::atomic<int> startTimeoutMs{kStartTimeoutMs};
  std::atomic<int> replyTimeoutMs{kScriptReplyTimeoutMs};
  std::atomic<int64_t> lastProcess{0};
  std::atomic<uint32_t> readyCount{0};  // ready messages received
  std::atomic<EngineStart> lastStart{EngineStart::kNone};
  // When the companion was last heard from, and when a command to it last ran out of time
  // (steady milliseconds; -1: never).  Until it is heard from again, commands give up sooner.
  std::atomic<int64_t> heardMs{0};
  std::atomic<int64_t> stalledMs{-1};

  winmsg::Event replyEvent;  // manual reset; handle travels on the command line
  std::timed_mutex requestLock;
  std::atomic<std::thread::id> requestOwner{};  // the thread holding requestLock
  // Raised by CancelScriptRequests: a request that began before the raise ends empty; once
  // `refusing` is set every request ends empty.
  std::atomic<uint64_t> cancelEpoch{0};
  std::atomic<bool> refusing{false};
  std::mutex replyMu;
  bool hasReply = false;  // guarded by replyMu
  std::u16string reply;   // the pending reply text; its buffer is reused

  std::mutex queueMu;
  std::deque<Record> queue;
  bool draining = false;  // guarded by queueMu

  mutable std::mutex handlersMu;
  std::shared_ptr<const BrowserViewHandlers> handlers =
      std::make_shared<const BrowserViewHandlers>();

  mutable std::mutex propsMu;
  BrowserViewProperties props;

  // UI thread only: started processes not reaped yet.  Only these are heard (FromCompanion).
  std::vector<pid_t> children;

  std::shared_ptr<const BrowserViewHandlers> CurrentHandlers() const {
    std::lock_guard<std::mutex> lock(handlersMu);
    return handlers;
  }

  // -- Receiving (UI thread) --

  // True when `m` comes from a companion process that this control started and has not yet
  // seen end.  Any other process could name another window as the companion's, or make up
  // events and replies: its messages are not looked at.
  bool FromCompanion(const winmsg::Message& m) const {
    if (std::find(children.begin(), children.end(), pid_t(m.senderPid)) != children.end())
      return true;
    MV_LOG_WARNING(log::kBrowser) << "message " << m.id << " (code " << m.code << ") from process "
                                  << m.senderPid << ", not a companion of this control: ignored";
    return false;
  }

  static int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // The bound of the next command: kCommandTimeoutMs, or kStalledCommandTimeoutMs while the
  // companion has not been heard from since a command ran out.
  int CommandTimeout() const {
    const int64_t stalled = stalledMs.load();
    return stalled >= 0 && heardMs.load() <= stalled ? kStalledCommandTimeoutMs : kCommandTimeoutMs;
  }

  // Runs one bounded send (`send` gets the bound) and notes when it ran out (in *ranOut too,
  // when given).
  template <class Send>
  winmsg::Result Command(Send send, int atMostMs = kCommandTimeoutMs, bool* ranOut = nullptr) {
    const int bound = std::min(CommandTimeout(), atMostMs);
    const int64_t start = NowMs();
    const winmsg::Result r = send(bound);
    const int64_t end = NowMs();
    const bool late = end - start >= bound;
    if (!late)
      heardMs = end;  // answered in time
    else if (r == 0)
      stalledMs = end;
    if (ranOut) *ranOut = late && r == 0;
    return r;
  }

  winmsg::Result OnMessage(const winmsg::Message& m) {
    if (!FromCompanion(m)) return 0;
    heardMs = NowMs();
    if (m.id == winmsg::kCopyData) return OnCopyData(m.code, m.data);
    switch (m.id) {
      case vp::kReady:
        companion.store(m.wparam);
        ++readyCount;
        winmsg::Event::SetByHandle(m.lparam);
        return 0;
      case vp::kIdle:
        return 0;
      case vp::kLoadStarted:
        Enqueue({m.id, m.wparam, {}, 0});
        return 0;
      case vp::kViewCreated:
      case vp::kViewClosing:
      case vp::kPageReady:
        Enqueue({m.id, m.lparam, {}, 0});
        return 0;
      case vp::kLoadState:
      case vp::kResourceFound:
      case vp::kKeyEvent:
      case vp::kPageTrouble:
        Enqueue({m.id, m.wparam, {}, m.lparam});
        return 0;
      case vp::kContextMenu: {
        auto h = CurrentHandlers();
        auto cm = vp::UnpackContextMenu(m.lparam);
        if (h->contextMenuTriggered)
          h->contextMenuTriggered(int32_t(m.wparam), cm.editable, cm.menuFlag);
        return 1;
      }
      default:
        if (vp::IsReplyCode(m.id)) {
          replyEvent.Set();
          return 0;
        }
        return 0;
    }
  }

  winmsg::Result OnCopyData(uint32_t code, std::string_view data) {
    switch (code) {
      case vp::kLoadStarted:
      case vp::kAddressChanged:
      case vp::kTitleChanged:
      case vp::kStatusText:
      case vp::kConsoleMessage:
        if (auto r = vp::DecodeViewText(data)) Enqueue({code, r->view, std::move(r->text), 0});
        return 0;
      case vp::kLoadFinished:
        if (auto r = vp::DecodeLoadFinished(data))
          Enqueue({code, r->view, std::move(r->frame), uint32_t(r->status)});
        return 0;
      case vp::kNewWindow: {
        auto r = vp::DecodeNewWindow(data);
        if (!r) return 0;
        auto h = CurrentHandlers();
        if (!h->newWindowRequested) return 0;
        std::optional<bool> answer = h->newWindowRequested(int32_t(r->view), r->url.c_str(),
                                                           r->frame.c_str(), r->disposition);
        return (answer && *answer) ? 1 : 0;
      }
      default:
        if (vp::IsReplyCode(code) || code == vp::kReplyText) {
          {
            std::lock_guard<std::mutex> lock(replyMu);
            vp::GetTextInto(data, 0, reply);
            hasReply = true;
          }
          replyEvent.Set();
        }
        return 0;
    }
  }

  // -- Queued delivery --

  void Enqueue(Record rec) {
    {
      std::lock_guard<std::mutex> lock(queueMu);
      queue.push_back(std::move(rec));
    }
    Executor::Shared().Run([self = shared_from_this()] { self->Drain(); });
  }

  // One job drains at a time, so the handlers of one control run one after another, in
  // arrival order; a job that finds another one draining leaves the records to it.
  void Drain() {
    {
      std::lock_guard<std::mutex> lock(queueMu);
      if (draining) return;
      draining = true;
    }
    for (;;) {
      Record rec;
      {
        std::lock_guard<std::mutex> lock(queueMu);
        if (queue.empty()) {
          draining = false;
          return;
        }
        rec = std::move(queue.front());
        queue.pop_front();
      }
      Fire(rec);
    }
  }

  void Fire(const Record& rec) {
    auto h = CurrentHandlers();
    const int32_t view = int32_t(rec.view);
    const char16_t* text = rec.text.c_str();
    switch (rec.code) {
      case vp::kViewCreated:
        if (h->viewCreated) h->viewCreated(view);
        break;
      case vp::kViewClosing:
        if (h->viewClosing) h->viewClosing(view);
        break;
      case vp::kLoadStarted:
        if (h->loadStarted) h->loadStarted(view, text);
        break;
      case vp::kLoadFinished:
        if (h->loadFinished) h->loadFinished(view, text, int32_t(rec.extra));
        break;
      case vp::kPageReady:
        if (h->pageReady) h->pageReady(view);
        break;
      case vp::kLoadState:
        if (h->loadStateChanged) {
          auto s = vp::UnpackLoadState(rec.extra);
          h->loadStateChanged(view, s.loading, s.canGoBack, s.canGoForward);
        }
        break;
      case vp::kAddressChanged:
        if (h->addressChanged) h->addressChanged(view, text);
        break;
      case vp::kTitleChanged:
        if (h->titleChanged) h->titleChanged(view, text);
        break;
      case vp::kStatusText:
        if (h->statusTextChanged) h->statusTextChanged(view, text);
        break;
      case vp::kConsoleMessage:
        if (h->consoleMessage) h->consoleMessage(view, text);
        break;
      case vp::kResourceFound:
        if (h->resourceFound) h->resourceFound(view, int32_t(rec.extra));
        break;
      case vp::kKeyEvent:
        if (h->keyTriggered) {
          auto k = vp::UnpackKey(rec.extra);
          h->keyTriggered(view, k.type, k.state, k.code);
        }
        break;
      case vp::kPageTrouble:
        if (h->pageTrouble) h->pageTrouble(view, int32_t(rec.extra));
        break;
      default:
        break;
    }
  }

  // -- Watchdog (UI thread) --

  void WatchdogTick() {
    ReapChildren();
    winmsg::Handle c = companion.load();
    if (c == 0 || winmsg::IsWindow(c)) return;
    if (!companion.compare_exchange_strong(c, 0)) return;
    replyEvent.Set();  // ends a request that waits for this companion
    auto h = CurrentHandlers();
    if (h->engineTerminated) h->engineTerminated();
  }

  void ReapChildren() {
    for (size_t i = 0; i < children.size();) {
      if (::waitpid(children[i], nullptr, WNOHANG) != 0) {
        children.erase(children.begin() + long(i));
      } else {
        ++i;
      }
    }
  }

  // -- Waiting --

  // True on the application's Qt thread while its event loop can run.
  static bool OnQtThread() {
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread() &&
           QAbstractEventDispatcher::instance() != nullptr;
  }

  // Runs the calling Qt thread's events (its window messages among them) for up to `ms`
  // milliseconds, or (with `untilReply`) until the reply event is signalled.
  void RunQtEvents(int ms, bool untilReply) {
    QEventLoop loop;
    std::optional<QSocketNotifier> notifier;
    if (untilReply) {
      notifier.emplace(replyEvent.descriptor(), QSocketNotifier::Read);
      QObject::connect(&*notifier, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    }
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
  }

  // Waits for the reply event while the calling thread keeps handling its messages (on a
  // thread with a Qt event loop: all its events).
  winmsg::WaitEnd WaitReply(int timeoutMs, const std::function<bool()>& stop) {
    using Clock = std::chrono::steady_clock;
    if (!OnQtThread()) return winmsg::WaitForEvent(replyEvent, timeoutMs, stop, 50);
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (replyEvent.IsSet()) return winmsg::WaitEnd::kSignalled;
      if (stop && stop()) return winmsg::WaitEnd::kStopped;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return winmsg::WaitEnd::kTimedOut;
      RunQtEvents(int(std::min<long long>(left, 50)), true);
    }
  }

  // -- Sending --

  bool ViewUsable(winmsg::Handle comp, int32_t view) const {
    return comp != 0 && winmsg::IsWindow(comp) && winmsg::IsWindow(winmsg::Handle(view));
  }

  static std::u16string ToWide(const Text& text) {
    return text.empty() ? std::u16string() : GbkToUtf16(text);
  }

  void PostScript(int32_t view, const Text& frame, bool option, const Text& script) {
    winmsg::Handle comp = companion.load();
    if (!ViewUsable(comp, view) || script.empty()) return;
    vp::ScriptRequest r{uint32_t(view), option ? 1u : 0u, 0, ToWide(frame), ToWide(script)};
    const std::string block = vp::EncodeScriptRequest(r);
    Command([&](int t) { return winmsg::SendCopyData(comp, vp::kCopyScript, block, 0, t); });
  }

  Text RequestScript(int32_t view, const Text& frame, bool option, const Text& script) {
    // A request made while this thread waits for its own reply (from an event run during
    // that wait) would take the reply meant for the request below it: it fails instead.
    if (requestOwner.load() == std::this_thread::get_id() || script.empty()) return Text();
    const uint64_t epoch = cancelEpoch.load();
    auto cancelled = [this, epoch] { return refusing.load() || cancelEpoch.load() != epoch; };
    // Buffers change hands between this thread and the receiving one, so both keep their
    // capacity for the next request.
    thread_local std::u16string text;
    text.clear();
    {
      std::unique_lock<std::timed_mutex> lock(requestLock, std::defer_lock);
      if (std::this_thread::get_id() == uiThread) {
        // The replies of the request in progress arrive on this very thread: keep handling
        // its messages while waiting for the lock, or that request could never finish; and
        // its timers, or the watchdog could not end that request when the companion dies.
        const bool qt = OnQtThread();
        while (!lock.try_lock()) {
          if (cancelled()) return Text();
          if (qt)
            RunQtEvents(5, false);  // the event may still be set by the holder's reply
          else
            winmsg::WaitAndDispatch(5);
        }
      } else {
        while (!lock.try_lock_for(std::chrono::milliseconds(20))) {
          if (cancelled()) return Text();
        }
      }
      if (cancelled()) return Text();
      // The companion and the view are looked at now that this request's turn has come:
      // either may have gone while it waited for the lock.
      const winmsg::Handle comp = companion.load();
      if (!ViewUsable(comp, view)) return Text();
      requestOwner = std::this_thread::get_id();
      {
        std::lock_guard<std::mutex> r(replyMu);
        hasReply = false;
      }
      replyEvent.Reset();
      vp::ScriptRequest r{uint32_t(view), option ? 1u : 0u, 1, ToWide(frame), ToWide(script)};
      // One time-out covers handing the request over (a hung companion does not take it;
      // that part is bounded by kCommandTimeoutMs as well) and the wait for its reply.
      const int timeoutMs = replyTimeoutMs.load();
      const auto start = std::chrono::steady_clock::now();
      const std::string block = vp::EncodeScriptRequest(r);
      bool ranOut = false;
      Command([&](int t) { return winmsg::SendCopyData(comp, vp::kCopyScript, block, 0, t); },
              timeoutMs, &ranOut);
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
      // A companion that did not take the request in time gives no reply to wait for: the
      // request gives up now, and the next caller waiting for the lock is not kept.
      if (!ranOut) {
        WaitReply(int(std::max<long long>(0, timeoutMs - spent)),
                  // A companion that ended answers nothing: no need to wait for the watchdog.
                  [this, comp, &cancelled] {
                    return companion.load() != comp || cancelled() || !winmsg::IsWindow(comp);
                  });
      }
      std::lock_guard<std::mutex> r2(replyMu);
      if (hasReply) text.swap(reply);
      hasReply = false;
      requestOwner = std::thread::id();
    }
    return text.empty() ? Text() : Utf16ToGbk(text);
  }
};

// ---- BrowserView -----------------------------------------------------------------------------

BrowserView::BrowserView(QWidget* parent) : QWidget(parent), core_(std::make_shared<Core>()) {
  setAttribute(Qt::WA_NativeWindow);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setCursor(Qt::ArrowCursor);
  InstallWinMsgPump();

  Core* core = core_.get();
  auto proc = [core](const winmsg::Message& m) { return core->OnMessage(m); };
  winmsg::Handle h = 0;
  WId id = winId();
  if (id != 0 && uint64_t(id) <= 0xFFFFFFFFu) {
    core_->nativeWindow = uint32_t(id);
    h = winmsg::RegisterWindow(proc, winmsg::Handle(id));
  }
  if (h == 0) h = winmsg::RegisterWindow(proc);
  core_->window = h;
  core_->width = width();
  core_->height = height();

  watchdog_ = new QTimer(this);
  watchdog_->setInterval(kWatchdogPeriodMs);
  connect(watchdog_, &QTimer::timeout, this, [core] { core->WatchdogTick(); });
  watchdog_->start();
}

BrowserView::~BrowserView() {
  AssertUiThread(log::kBrowser, "BrowserView::~BrowserView");
  watchdog_->stop();
  winmsg::UnregisterWindow(core_->window.load());
  {
    // The host forgets the control: events still queued are dropped.
    std::lock_guard<std::mutex> lock(core_->handlersMu);
    core_->handlers = std::make_shared<const BrowserViewHandlers>();
  }
  core_->ReapChildren();
  // A companion still running ends by itself once this window is gone; nothing here will
  // look at it again, so a blocking job of the shared executor reaps it once it ends.
  for (pid_t pid : core_->children) ReapWhenEnded(pid);
  core_->children.clear();
  // Dispatch jobs still in flight keep the core alive until they finish.
}

BrowserView* BrowserView::FromStoredProperties(std::string_view block, QWidget* parent) {
  auto props = ReadBrowserViewProperties(block);
  if (!props) return nullptr;
  auto* view = new BrowserView(parent);
  view->setCache(props->cache);
  view->setUserAgent(props->userAgent);
  return view;
}

Bytes BrowserView::StoredProperties() const {
  std::lock_guard<std::mutex> lock(core_->propsMu);
  return WriteBrowserViewProperties(core_->props);
}

Text BrowserView::cache() const {
  std::lock_guard<std::mutex> lock(core_->propsMu);
  return core_->props.cache;
}
void BrowserView::setCache(const Text& folder) {
  std::lock_guard<std::mutex> lock(core_->propsMu);
  core_->props.cache = folder;
}
Text BrowserView::userAgent() const {
  std::lock_guard<std::mutex> lock(core_->propsMu);
  return core_->props.userAgent;
}
void BrowserView::setUserAgent(const Text& agent) {
  std::lock_guard<std::mutex> lock(core_->propsMu);
  core_->props.userAgent = agent;
}

void BrowserView::SetHandlers(BrowserViewHandlers handlers) {
  auto h = std::make_shared<const BrowserViewHandlers>(std::move(handlers));
  std::lock_guard<std::mutex> lock(core_->handlersMu);
  core_->handlers = std::move(h);
}

BrowserViewHandlers BrowserView::Handlers() const { return *core_->CurrentHandlers(); }

winmsg::Handle BrowserView::windowHandle() const { return core_->window.load(); }
winmsg::Handle BrowserView::companionWindow() const { return core_->companion.load(); }
void BrowserView::CancelScriptRequests(bool refuseLater) {
  if (refuseLater) core_->refusing = true;
  ++core_->cancelEpoch;
  core_->replyEvent.Set();  // wakes the request that waits for its reply
}

winmsg::Handle BrowserView::replyEventHandle() const { return core_->replyEvent.handle(); }
int64_t BrowserView::companionProcess() const { return core_->lastProcess.load(); }
EngineStart BrowserView::lastStart() const { return core_->lastStart.load(); }

void BrowserView::SetTimeouts(int startMs, int scriptReplyMs) {
  core_->startTimeoutMs = startMs;
  core_->replyTimeoutMs = scriptReplyMs;
}

Text BrowserView::BuildCommandLine(const Text& extra) const {
  std::lock_guard<std::mutex> lock(core_->propsMu);
  return vp::BuildCommandLine(int32_t(core_->replyEvent.handle()), int32_t(core_->window.load()),
                              core_->props.cache, core_->props.userAgent, extra);
}

bool BrowserView::StartEngine(const Text& folder, const Text& extra) {
  AssertUiThread(log::kBrowser, "BrowserView::StartEngine");
  const Text commandLine = BuildCommandLine(extra);
  core_->replyEvent.Reset();
  const uint32_t readyBefore = core_->readyCount.load();

  // The folder is program text (GBK); the file system and the child's arguments are UTF-8.
  std::string dir = GbkToUtf8(folder);
  for (char& c : dir)
    if (c == '\\') c = '/';
  if (dir.empty()) dir = ".";
  if (dir[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) dir = std::string(cwd) + "/" + dir;
  }
  const std::string program = dir + "/" + vp::kProgramName;
  const std::string lineUtf8 = GbkToUtf8(commandLine);

  LaunchOptions options;
  options.directory = dir;
  options.environment = {std::string(vp::kCommandLineEnv) + "=" + lineUtf8};
  const pid_t pid = Launch(program, vp::SplitCommandLine(lineUtf8), options);
  if (pid < 0) {
    MV_LOG_WARNING(log::kBrowser) << "the companion " << program
                                  << " could not be started; StartEngine answers true anyway";
    core_->lastStart = EngineStart::kNotStarted;
    return true;
  }

  core_->children.push_back(pid);
  core_->lastProcess = pid;
  // The event also ends waits for other reasons (the watchdog finding the previous companion
  // gone, a stray reply): only the ready message, the child's end or the time-out end this one.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(core_->startTimeoutMs.load());
  bool exited = false;
  auto stop = [&] {
    // The process ended before it was ready: nothing will answer.
    if (!exited && ::waitpid(pid, nullptr, WNOHANG) == pid) {
      exited = true;
      auto& ch = core_->children;
      ch.erase(std::remove(ch.begin(), ch.end(), pid), ch.end());
    }
    return exited;
  };
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) break;
    if (core_->WaitReply(int(left), stop) != winmsg::WaitEnd::kSignalled ||
        core_->readyCount.load() != readyBefore)
      break;
    core_->replyEvent.Reset();
  }
  EngineStart outcome = EngineStart::kNoAnswer;
  if (core_->readyCount.load() != readyBefore && core_->companion.load() != 0)
    outcome = EngineStart::kReady;
  else if (exited)
    outcome = EngineStart::kEndedEarly;
  if (outcome != EngineStart::kReady)
    MV_LOG_WARNING(log::kBrowser) << "the companion (process " << pid << ") "
                                  << (exited ? "ended before it was ready"
                                             : "did not say it is ready");
  core_->lastStart = outcome;
  return true;
}

int32_t BrowserView::SendEngineRequest() {
  return int32_t(core_->Command(
      [&](int t) { return winmsg::Send(core_->companion.load(), vp::kEngineRequest, 0, 0, t); }));
}

void BrowserView::SyncSize() {
  // Called from any thread: only the UI thread may ask the widget; the others use the size
  // of the last resize.
  if (QThread::currentThread() != thread()) return;
  core_->width = width();
  core_->height = height();
}

int32_t BrowserView::CreateView(const Text& url) {
  SyncSize();
  winmsg::Handle comp = core_->companion.load();
  const uint32_t parent = core_->nativeWindow.load();
  vp::ViewRect rect{0, 0, core_->width.load(), core_->height.load(),
                    parent ? parent : core_->window.load()};
  const std::string rectBlock = vp::EncodeViewRect(rect);
  const std::string urlBlock = vp::EncodeUrlBlock(Core::ToWide(url));
  core_->Command(
      [&](int t) { return winmsg::SendCopyData(comp, vp::kCopyViewRect, rectBlock, 0, t); });
  core_->Command([&](int t) { return winmsg::SendCopyData(comp, vp::kCopyUrl, urlBlock, 0, t); });
  return int32_t(
      core_->Command([&](int t) { return winmsg::Send(comp, vp::kCreateView, 0, 0, t); }));
}

void BrowserView::LoadUrl(int32_t view, const Text& url) {
  winmsg::Handle comp = core_->companion.load();
  if (url.empty() || !core_->ViewUsable(comp, view)) return;
  const std::string block = vp::EncodeNavigate(uint32_t(view), Core::ToWide(url));
  core_->Command([&](int t) { return winmsg::SendCopyData(comp, vp::kCopyNavigate, block, 0, t); });
}

int32_t BrowserView::CanGoBack(int32_t view) {
  winmsg::Handle comp = core_->companion.load();
  if (!core_->ViewUsable(comp, view)) return 0;
  return int32_t(core_->Command(
      [&](int t) { return winmsg::Send(comp, vp::kCanGoBack, uint32_t(view), 0, t); }));
}

int32_t BrowserView::CanGoForward(int32_t view) {
  winmsg::Handle comp = core_->companion.load();
  if (!core_->ViewUsable(comp, view)) return 0;
  return int32_t(core_->Command(
      [&](int t) { return winmsg::Send(comp, vp::kCanGoForward, uint32_t(view), 0, t); }));
}

void BrowserView::GoBack(int32_t view) {
  winmsg::Handle comp = core_->companion.load();
  if (core_->ViewUsable(comp, view)) winmsg::Post(comp, vp::kGoBack, uint32_t(view), 0);
}

void BrowserView::GoForward(int32_t view) {
  winmsg::Handle comp = core_->companion.load();
  if (core_->ViewUsable(comp, view)) winmsg::Post(comp, vp::kGoForward, uint32_t(view), 0);
}

void BrowserView::Reload(int32_t view) {
  winmsg::Handle comp = core_->companion.load();
  if (core_->ViewUsable(comp, view)) winmsg::Post(comp, vp::kReload, uint32_t(view), 0);
}

Text BrowserView::WideTextToText(const char16_t* text) {
  if (text == nullptr || *text == 0) return Text();
  return Utf16ToGbk(std::u16string_view(text));
}

void BrowserView::FitViewToControl() {
  SyncSize();
  winmsg::Handle comp = core_->companion.load();
  if (comp == 0) return;
  winmsg::Post(comp, vp::kResize, uint32_t(core_->width.load()), uint32_t(core_->height.load()));
}

void BrowserView::SetElementValue(int32_t view, const Text& frame, bool option,
                                  const Text& selector, const Text& value) {
  // A missing element takes the value on a throwaway object: the script never throws.
  core_->PostScript(view, frame, option,
                    "(document.querySelector(\"" + selector + "\")||{})['value']='" + value + "';");
}

void BrowserView::ClickElement(int32_t view, const Text& frame, bool option, const Text& selector) {
  core_->PostScript(view, frame, option, "document.querySelector(\"" + selector + "\")?.click();");
}

Text BrowserView::GetElementInnerHtml(int32_t view, const Text& frame, bool option,
                                      const Text& selector) {
  // A missing element reads as the empty text, without an error in the page.
  return core_->RequestScript(view, frame, option,
                              "document.querySelector(\"" + selector + "\")?.['innerHTML']||'';");
}

Text BrowserView::EvaluateScript(int32_t view, const Text& frame, bool option, const Text& script) {
  return core_->RequestScript(view, frame, option, script);
}

void BrowserView::resizeEvent(QResizeEvent* event) {
  AssertUiThread(log::kBrowser, "BrowserView::resizeEvent");
  QWidget::resizeEvent(event);
  core_->width = event->size().width();
  core_->height = event->size().height();
  winmsg::Handle comp = core_->companion.load();
  if (comp != 0)
    winmsg::Post(comp, vp::kResize, uint32_t(event->size().width()),
                 uint32_t(event->size().height()));
}

}  // namespace mv
