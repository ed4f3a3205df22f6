/*
 * Runs the companion side of the view protocol. It registers a message window, tells the control
 * it is ready, turns the control's messages into engine views and script runs, and turns the
 * views' events back into messages to the control. Messages are answered at once, and engine work
 * is queued to the event loop through Later. A view's rectangle and URL arrive in separate
 * copy-data messages ahead of the create request that uses them. Script requests wanting a reply
 * wait in pending_, where a one-second watchdog ends the renderer of a page that leaves them
 * unanswered too long. Cookies are mirrored in cookies_ and written after each burst of changes
 * and on exit.
 */
#include "companion.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDevice>
#include <QGuiApplication>
#include <QIODevice>
#include <QMetaObject>
#include <QNetworkCookie>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSaveFile>
#include <QScreen>
#include <QSize>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <QWebEngineCookieStore>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/view_protocol.h"
#include "base/winmsg.h"
#include "browser/winmsg_qt.h"
#include "command_line.h"
#include "cookie_file.h"
#include "script_text.h"
#include "view_host.h"

namespace cefview {

namespace vp = mv::viewproto;
namespace wm = mv::winmsg;

namespace {

// No view side goes beyond this, whatever the screens report.
constexpr int kMaxViewSide = 16384;

// Reports the start and the end of every sub-frame's document load as a marked console
// message (picked up by ViewPage), naming the frame by its path from the top page.
constexpr char kFrameWatcher[] = R"JS(
(function () {
  if (window === window.top) return;
  var path;
  try {
    var w = window, parts = [];
    while (w !== w.top) {
      var p = w.parent, name = '';
      try { name = w.name; } catch (e) {}
      if (!name) {
        for (var i = 0; i < p.frames.length; i++) {
          if (p.frames[i] === w) { name = '#' + i; break; }
        }
      }
      parts.unshift(name);
      w = p;
    }
    path = parts.join('/');
  } catch (e) { return; }
  var log = console.log;
  log.call(console, '\u0001cefview-frame-start\u0001' + path);
  window.addEventListener('load', function () {
    log.call(console, '\u0001cefview-frame-end\u0001' + path);
  });
})();
)JS";

std::u16string Wide(const QString& s) { return s.toStdU16String(); }

// True when `id` names an existing X11 window (views can only be placed into one).
bool X11WindowExists(uint32_t id) {
  // Without an X11 connection (another platform, or no application object) no id counts as a
  // window.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (!x11 || !x11->connection() || id == 0) return false;
  xcb_connection_t* c = x11->connection();
  xcb_generic_error_t* error = nullptr;
  // The attribute request for an unknown id yields a null reply and an error, which marks the
  // window as missing; both are freed, null included.
  xcb_get_window_attributes_reply_t* reply =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, id), &error);
  const bool exists = reply != nullptr;
  std::free(reply);
  std::free(error);
  return exists;
}

// A view never gets larger than the screens can show together: a size beyond that (0x7fffffff
// from a confused or hostile sender) would make the engine allocate surfaces until it dies.
QSize ClampToScreens(QSize size) {
  // With a primary screen set of 3840x1080 and a request of 0x7fffffff by 500, the result is
  // 3840x500; with no screen the bound is 16384 on each side. expandedTo keeps a 0x0 virtual size
  // from bounding views to nothing.
  QSize most(kMaxViewSide, kMaxViewSide);
  if (const QScreen* screen = QGuiApplication::primaryScreen())
    most = most.boundedTo(screen->virtualSize().expandedTo(QSize(1, 1)));
  return size.boundedTo(most);
}

// SIGTERM, SIGINT and SIGHUP end the companion through its event loop, so that the cookies
// are written first: the handler only writes a byte to this pipe.
int g_quitPipe[2] = {-1, -1};

void OnQuitSignal(int) {
  // Saves and restores errno and only calls write, so the handler can interrupt any code; with the
  // non-blocking pipe, a full pipe drops the byte instead of blocking.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] ssize_t n = ::write(g_quitPipe[1], &byte, 1);
  errno = saved;
}

void QuitOnSignals(std::function<void()> quit) {
  // Set up once: a second call, or a pipe that cannot be made, returns without installing the
  // handlers.
  if (g_quitPipe[0] >= 0 || ::pipe2(g_quitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  auto* notifier = new QSocketNotifier(g_quitPipe[0], QSocketNotifier::Read, qApp);
  QObject::connect(notifier, &QSocketNotifier::activated, [quit = std::move(quit)] {
    char buf[16];
    // Drains every queued byte, so several signals that arrived together lead to one quit per
    // wakeup.
    while (::read(g_quitPipe[0], buf, sizeof buf) > 0) {
    }
    quit();
  });
  struct sigaction sa {};
  sa.sa_handler = OnQuitSignal;
  sigemptyset(&sa.sa_mask);
  // SA_RESTART lets system calls interrupted by the signal carry on.
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace

// control_ is the window from --Open-View; Start, not the constructor, checks that it exists.
Companion::Companion(const CommandLine& commandLine, QObject* parent)
    : QObject(parent),
      commandLine_(commandLine),
      control_(static_cast<wm::Handle>(commandLine.view)) {
  watchdog_.setInterval(1000);
  connect(&watchdog_, &QTimer::timeout, this, &Companion::CheckControl);
  connect(&watchdog_, &QTimer::timeout, this, &Companion::CheckScripts);
  // A positive value in the environment variable overrides the hang limit; zero, a negative value
  // or text that is not a number keeps the default.
  if (const QByteArray ms = qgetenv(kHungScriptEnv); !ms.isEmpty() && ms.toInt() > 0)
    hungScriptMs_ = ms.toInt();
  clock_.start();
  // Changes that come in a burst (a page setting several cookies) are written once.
  cookieSave_.setSingleShot(true);
  // A zero interval fires on a later turn of the event loop, after queued cookie notifications,
  // and restarting it while it is pending does not queue a second save.
  cookieSave_.setInterval(0);
  connect(&cookieSave_, &QTimer::timeout, this, &Companion::SaveCookies);
}

Companion::~Companion() {
  // Written before the profile is deleted below.
  SaveCookies();
  if (window_) wm::UnregisterWindow(window_);
  // Views (and their pages) go before the profile they use.
  std::vector<ViewHost*> views;
  // views_ is emptied before any view is deleted, so FindView finds none during the deletes.
  views.swap(views_);
  for (ViewHost* v : views) {
    if (v->announced()) wm::UnregisterWindow(v->id());
    delete v;
  }
  delete profile_;
}

bool Companion::Start() {
  // Fails without an --Open-View value or when that window does not exist.
  if (!commandLine_.hasView || !wm::IsWindow(control_)) return false;
  SetUpProfile();

  // The window exists before kReady carries its handle, and the pump is installed before the
  // control is told to send anything.
  window_ = wm::RegisterWindow([this](const wm::Message& m) { return OnMessage(m); });
  if (!window_) return false;
  mv::InstallWinMsgPump();

  // Echoes the handler number from the command line together with this window's handle.
  wm::Post(control_, vp::kReady, window_, static_cast<uint32_t>(commandLine_.handler));
  watchdog_.start();
  QuitOnSignals([this] { Quit(); });
  // Saves on a normal quit too, not only through Quit.
  connect(qApp, &QCoreApplication::aboutToQuit, this, &Companion::SaveCookies);
  return true;
}

void Companion::Quit() {
  SaveCookies();
  // exit(), not quit(): quit() first asks every window to close, and views may refuse.
  QCoreApplication::exit(0);
}

void Companion::SetUpProfile() {
  // An empty cache path gives a profile that keeps nothing on disk; otherwise a named profile
  // keeps its storage, HTTP cache and cookies under the folder.
  const QString cache = ResolveCachePath(commandLine_.cachePath, QDir::currentPath());
  if (cache.isEmpty()) {
    profile_ = new QWebEngineProfile();  // nothing kept on disk
  } else {
    QDir().mkpath(cache);
    profile_ = new QWebEngineProfile(QStringLiteral("Default"));
    profile_->setPersistentStoragePath(cache);
    profile_->setCachePath(cache + QStringLiteral("/Cache"));
    profile_->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
    // Session cookies are kept too, so a logged-in session survives a restart.
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
    // Loads the cookie file into the store of the profile set up above.
    KeepCookies(cache);
  }
  if (!commandLine_.userAgent.isEmpty()) profile_->setHttpUserAgent(commandLine_.userAgent);
  // Local pages (the program's favorites page among them) show pictures from the web, as
  // they would in a desktop browser.
  profile_->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, true);

  QWebEngineScript watcher;
  watcher.setName(QStringLiteral("cefview-frame-watcher"));
  watcher.setSourceCode(QString::fromUtf8(kFrameWatcher));
  // Injected at document creation in the main world of every frame, so the wrapper holds
  // console.log before page scripts run; the script does nothing in the top frame.
  watcher.setInjectionPoint(QWebEngineScript::DocumentCreation);
  watcher.setWorldId(QWebEngineScript::MainWorld);
  watcher.setRunsOnSubFrames(true);
  profile_->scripts()->insert(watcher);
}

void Companion::KeepCookies(const QString& cacheDir) {
  cookieFile_ = QDir(cacheDir).filePath(QString::fromLatin1(kCookieFileName));
  QWebEngineCookieStore* store = profile_->cookieStore();
  connect(store, &QWebEngineCookieStore::cookieAdded, this, &Companion::CookieAdded);
  connect(store, &QWebEngineCookieStore::cookieRemoved, this, &Companion::CookieRemoved);
  QFile file(cookieFile_);
  if (file.open(QIODevice::ReadOnly)) {
    for (const StoredCookie& stored :
         DecodeCookieFile(file.readAll(), QDateTime::currentDateTimeUtc())) {
      cookies_.push_back(FromStored(stored));
      store->setCookie(stored.cookie, stored.origin);
    }
  }
  // The engine's own cookies join the list (each is reported as added).
  store->loadAllCookies();
}

void Companion::CookieAdded(const QNetworkCookie& cookie) {
  auto same = [&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); };
  // Cookies are matched by identifier (name, domain and path); an identical raw form returns
  // early, so the engine reporting back the file's own cookies does not trigger a save.
  auto it = std::find_if(cookies_.begin(), cookies_.end(), same);
  if (it != cookies_.end()) {
    if (it->toRawForm() == cookie.toRawForm()) return;
    *it = cookie;
  } else {
    cookies_.push_back(cookie);
  }
  cookiesChanged_ = true;
  cookieSave_.start();
}

void Companion::CookieRemoved(const QNetworkCookie& cookie) {
  const qsizetype removed =
      cookies_.removeIf([&](const QNetworkCookie& c) { return c.hasSameIdentifier(cookie); });
  if (removed == 0) return;
  cookiesChanged_ = true;
  cookieSave_.start();
}

void Companion::SaveCookies() {
  // Nothing to do when nothing changed since the last good write, or when the profile keeps no
  // cookies on disk.
  if (!cookiesChanged_ || cookieFile_.isEmpty()) return;
  // QSaveFile writes a temporary file and replaces the target only on commit, so a failed write
  // leaves the old file and keeps cookiesChanged_ set for the next attempt.
  QSaveFile file(cookieFile_);
  if (file.open(QIODevice::WriteOnly)) {
    // Owner-only permissions, as the file holds session cookies.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(EncodeCookieFile(cookies_));
    if (file.commit()) {
      cookiesChanged_ = false;
      return;
    }
  }
  MV_LOG_WARNING(mv::log::kCompanion)
      << "companion: cookies not written to " << cookieFile_.toStdString() << ": "
      << file.errorString().toStdString();
}

void Companion::CheckControl() {
  if (!wm::IsWindow(control_)) Quit();
}

void Companion::CheckScripts() {
  const int64_t now = clock_.elapsed();
  // The gap is measured from the previous tick; the first tick only records the time.
  if (lastCheckMs_ >= 0 && now - lastCheckMs_ > kStoppedGapMs) {
    // This process was stopped (or starved) for a while: that is not the pages' fault.
    for (PendingReply& p : pending_) p.clock.restart();
  }
  lastCheckMs_ = now;
  // Per view: requests waiting, and how long the oldest has waited.
  std::vector<std::pair<uint32_t, std::pair<int, int64_t>>> waiting;
  for (const PendingReply& p : pending_) {
    auto it = std::find_if(waiting.begin(), waiting.end(),
                           [&](const auto& w) { return w.first == p.view; });
    if (it == waiting.end()) it = waiting.insert(waiting.end(), {p.view, {0, 0}});
    ++it->second.first;
    it->second.second = std::max<int64_t>(it->second.second, p.clock.elapsed());
  }
  const int64_t stallMs = hungScriptMs_ / 3;
  for (const auto& [id, w] : waiting) {
    const auto [count, oldestMs] = w;
    // No answer for the whole time, or three requests in a row left without one.
    if (oldestMs < hungScriptMs_ && !(count >= 3 && oldestMs >= stallMs)) continue;
    ViewHost* view = FindView(id);
    // A view already recovering is left alone, so each hang kills its renderer once.
    if (!view || view->recovering()) continue;
    const qint64 renderer = view->rendererProcess();
    MV_LOG_WARNING(mv::log::kCompanion)
        << "companion: the page of view " << id << " has not answered a script for " << oldestMs
        << " ms (" << count << " requests waiting); ending its renderer " << renderer;
    // The hung mark lets RendererGone report the end as a hang rather than as a plain renderer
    // end.
    view->MarkHung();
    view->SetRecovering();
    ReplyPendingFor(id);  // the reads answer empty meanwhile
    if (renderer > 0) ::kill(static_cast<pid_t>(renderer), SIGKILL);
  }
}

void Companion::Later(std::function<void()> task) {
  // Queued even when called on the event thread, so the task runs only after the current message
  // handler has returned its result.
  QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

ViewHost* Companion::FindView(uint32_t id) const {
  // Id 0 names no view, and views not yet announced are never found.
  if (id == 0) return nullptr;
  for (ViewHost* v : views_) {
    if (v->announced() && v->id() == id) return v;
  }
  return nullptr;
}

wm::Result Companion::OnMessage(const wm::Message& m) {
  if (m.id == wm::kCopyData) return OnCopyData(m.code, m.data);
  switch (m.id) {
    case vp::kEngineRequest:
      switch (m.wparam) {
        case vp::kAskProcessId:
          return ::getpid();
        case vp::kAskScriptMicros:
          return lastScriptMicros_;
        case vp::kAskViewCount:
          return static_cast<wm::Result>(views_.size());
        case vp::kAskRendererProcess: {
          ViewHost* v = FindView(m.lparam);
          return v ? static_cast<wm::Result>(v->rendererProcess()) : 0;
        }
        default:
          return 0;
      }
    case vp::kCreateView: {
      // The parent from the last view rectangle is used when one was sent, otherwise the control's
      // own window; the rectangle and URL stay set for later creates.
      const uint32_t parent = haveRect_ && nextRect_.parent ? nextRect_.parent : control_;
      // Answers 0 when the parent window is gone; otherwise answers 1 and makes the view on a
      // later loop turn.
      if (!X11WindowExists(parent)) return 0;
      // Negative sizes become 0 before clamping.
      const QSize size =
          ClampToScreens(QSize(std::max(0, nextRect_.width), std::max(0, nextRect_.height)));
      const QRect rect(QPoint(nextRect_.x, nextRect_.y), size);
      const QString url = nextUrl_;
      // The values are copied now, so a rectangle or URL sent after this request does not change
      // this view.
      Later([this, rect, parent, url] { CreateView(rect, parent, url); });
      return 1;
    }
    case vp::kCanGoBack: {
      ViewHost* v = FindView(m.wparam);
      return v && v->CanGoBack() ? 1 : 0;
    }
    case vp::kCanGoForward: {
      ViewHost* v = FindView(m.wparam);
      return v && v->CanGoForward() ? 1 : 0;
    }
    case vp::kGoBack:
    case vp::kGoForward:
    case vp::kReload: {
      const uint32_t id = m.wparam, what = m.id;
      Later([this, id, what] {
        ViewHost* v = FindView(id);
        if (!v) return;
        // A reload request resumes the view through Resume instead of reloading it directly.
        if (what == vp::kGoBack)
          v->back();
        else if (what == vp::kGoForward)
          v->forward();
        else
          v->Resume();
      });
      return 0;
    }
    case vp::kResize: {
      // Casting to a signed 32-bit value makes very large parameters negative, and those are
      // dropped.
      const int width = static_cast<int32_t>(m.wparam), height = static_cast<int32_t>(m.lparam);
      if (width < 0 || height < 0) return 0;  // no size at all: ignored
      const QSize size = ClampToScreens(QSize(width, height));
      Later([this, size] {
        // Every view takes the new size, not only one.
        for (ViewHost* v : views_) v->FitTo(size.width(), size.height());
      });
      return 0;
    }
    default:
      return 0;
  }
}

wm::Result Companion::OnCopyData(uint32_t code, std::string_view data) {
  switch (code) {
    case vp::kCopyViewRect:
      // A rectangle that fails to decode answers 0 and keeps the previous one.
      if (auto rect = vp::DecodeViewRect(data)) {
        nextRect_ = *rect;
        haveRect_ = true;
        return 1;
      }
      return 0;
    case vp::kCopyUrl:
      nextUrl_ = QString::fromStdU16String(vp::GetText(data, 0));
      return 1;
    case vp::kCopyNavigate: {
      auto nav = vp::DecodeViewText(data);
      if (!nav) return 0;
      const uint32_t id = nav->view;
      const QString url = QString::fromStdU16String(nav->text);
      Later([this, id, url] {
        // The text is read as user input, so a bare host name becomes an http URL; empty text is
        // ignored.
        if (ViewHost* v = FindView(id); v && !url.isEmpty()) v->Navigate(QUrl::fromUserInput(url));
      });
      return 1;
    }
    case vp::kCopyScript: {
      // The clock starts on arrival, before decoding and queuing, so the reported script time
      // includes the wait in the event queue.
      QElapsedTimer arrived;
      arrived.start();
      auto request = vp::DecodeScriptRequest(data);
      if (!request) return 0;
      Later([this, r = std::move(*request), arrived] { RunScript(r, arrived); });
      return 1;
    }
    default:
      return 0;
  }
}

void Companion::CreateView(const QRect& rect, uint32_t parent, const QString& url) {
  // Checked again, because the control's window may have gone between the request and this queued
  // call.
  if (!wm::IsWindow(control_)) return;
  auto* view = new ViewHost(profile_, this, parent, rect);
  views_.push_back(view);
  view->Start(url.isEmpty() ? QUrl(QStringLiteral("about:blank")) : QUrl::fromUserInput(url));
}

ViewHost* Companion::OpenNewView(ViewHost* opener) {
  // A view opened by a page takes its opener's parent window and rectangle and is started by the
  // caller.
  auto* view = new ViewHost(profile_, this, opener->parentWindow(), opener->viewRect());
  views_.push_back(view);
  return view;
}

void Companion::RunScript(const vp::ScriptRequest& r, QElapsedTimer arrived) {
  // r.option is not read: the control carries its commands' flag for a companion that
  // gives it a meaning; this one has none for it.
  ViewHost* view = FindView(r.view);
  const QString script = QString::fromStdU16String(r.script);
  const QString frame = QString::fromStdU16String(r.frame);
  if (!r.wantReply) {
    if (view && !script.isEmpty()) view->RunScript(frame, script, nullptr);
    return;
  }
  // Each request wanting a reply gets a fresh token. A missing view, an empty script or a
  // recovering page is answered empty at once, but it still passes through pending_ so its time is
  // recorded.
  const uint64_t token = nextToken_++;
  pending_.push_back(PendingReply{token, r.view, arrived});
  if (!view || script.isEmpty() || view->recovering()) {
    FinishReply(token, std::nullopt);
    return;
  }
  view->RunScript(frame, script, [this, token](const QVariant& result) {
    FinishReply(token, ScriptResultToText(result));
  });
}

void Companion::FinishReply(uint64_t token, const std::optional<QString>& text) {
  auto it = std::find_if(pending_.begin(), pending_.end(),
                         [token](const PendingReply& p) { return p.token == token; });
  if (it == pending_.end()) return;  // already answered (its view went away)
  // The companion's own time: request arrival to result text (the wire encoding and the
  // reply's travel belong to the protocol).
  lastScriptMicros_ = it->clock.nsecsElapsed() / 1000;
  std::string block;
  if (text) block = ReplyBlock(*text);
  pending_.erase(it);
  if (text) {
    wm::SendCopyData(control_, vp::kScriptReply, block, window_);
  } else {
    // An empty answer is a bare post without data, which differs from a reply block holding an
    // empty string.
    wm::Post(control_, vp::kScriptReply);
  }
}

void Companion::ReplyPendingFor(uint32_t view) {
  // Tokens are collected first because FinishReply erases from pending_, which a single loop would
  // still be walking.
  std::vector<uint64_t> tokens;
  for (const PendingReply& p : pending_) {
    if (p.view == view) tokens.push_back(p.token);
  }
  for (uint64_t t : tokens) FinishReply(t, std::nullopt);
}

void Companion::RegisterView(ViewHost* view) {
  // The view is a window of the message layer under its id for as long as it exists.
  wm::RegisterWindow([](const wm::Message&) -> wm::Result { return 0; }, view->id());
}

void Companion::ViewAnnounced(ViewHost* view) {
  RegisterView(view);
  wm::Post(control_, vp::kViewCreated, 0, view->id());
}

void Companion::ViewIdChanged(ViewHost* view, uint32_t oldId) {
  // The old id is closed and its pending scripts answered empty before the new id is announced.
  wm::UnregisterWindow(oldId);
  ReplyPendingFor(oldId);
  wm::Post(control_, vp::kViewClosing, 0, oldId);
  RegisterView(view);
  wm::Post(control_, vp::kViewCreated, 0, view->id());
}

void Companion::ViewClosing(ViewHost* view) {
  if (view->announced()) {
    const uint32_t id = view->id();
    wm::Post(control_, vp::kViewClosing, 0, id);
    wm::UnregisterWindow(id);
    ReplyPendingFor(id);
  }
  // Removed from views_ at once, so FindView stops finding it, and deleted on a later loop turn.
  views_.erase(std::remove(views_.begin(), views_.end(), view), views_.end());
  view->deleteLater();
}

void Companion::LoadStarted(ViewHost* view, const QString& frame) {
  // A start in the top frame is a plain post, while a start in a sub-frame carries the frame path
  // as text.
  if (frame.isEmpty()) {
    wm::Post(control_, vp::kLoadStarted, view->id(), 0);
  } else {
    SendText(vp::kLoadStarted, view, frame);
  }
}

void Companion::LoadFinished(ViewHost* view, int status, const QString& frame) {
  wm::SendCopyData(control_, vp::kLoadFinished,
                   vp::EncodeLoadFinished({view->id(), status, Wide(frame)}), window_);
}

void Companion::PageReady(ViewHost* view) { wm::Post(control_, vp::kPageReady, 0, view->id()); }

void Companion::LoadState(ViewHost* view, bool loading, bool back, bool forward) {
  wm::Post(control_, vp::kLoadState, view->id(), vp::PackLoadState(loading, back, forward));
}

void Companion::SendText(uint32_t code, ViewHost* view, const QString& text) {
  wm::SendCopyData(control_, code, vp::EncodeViewText(view->id(), Wide(text)), window_);
}

void Companion::AddressChanged(ViewHost* view, const QString& url) {
  SendText(vp::kAddressChanged, view, url);
}

void Companion::TitleChanged(ViewHost* view, const QString& title) {
  SendText(vp::kTitleChanged, view, title);
}

void Companion::StatusText(ViewHost* view, const QString& text) {
  SendText(vp::kStatusText, view, text);
}

void Companion::ConsoleMessage(ViewHost* view, const QString& text) {
  SendText(vp::kConsoleMessage, view, text);
}

bool Companion::NewWindowRequested(ViewHost* view, const QString& url, const QString& frame,
                                   int disposition) {
  const std::string block = vp::EncodeNewWindow({view->id(), disposition, Wide(frame), Wide(url)});
  // Returns true only when the control answers the copy-data message with 1.
  return wm::SendCopyData(control_, vp::kNewWindow, block, window_) == 1;
}

void Companion::ContextMenu(ViewHost* view, bool editable, int menuFlags) {
  wm::Send(control_, vp::kContextMenu, view->id(),
           vp::PackContextMenu(editable, static_cast<int16_t>(menuFlags)));
}

void Companion::RendererGone(ViewHost* view, bool abnormal) {
  if (view->announced()) ReplyPendingFor(view->id());
  // The hung mark is taken even for a normal end, so a stale mark never carries over to a later
  // end.
  const bool hung = view->TakeHungMark();
  if (!abnormal) return;
  view->SetRecovering();
  const QUrl resume = view->PageToResume();
  const uint32_t id = view->announced() ? view->id() : 0;
  // TakeReload gets the companion's clock and refuses when the page has ended too often; then the
  // stopped page is shown and the control is told that recovery gave up.
  if (!view->TakeReload(clock_.elapsed())) {
    MV_LOG_WARNING(mv::log::kCompanion)
        << "companion: the page of view " << id << " ended too often; showing the stopped page";
    view->ShowStopped(resume);
    if (id) wm::Post(control_, vp::kPageTrouble, id, vp::kTroubleGaveUp);
    return;
  }
  MV_LOG_WARNING(mv::log::kCompanion)
      << "companion: the renderer of view " << id << " ended (" << (hung ? "hung" : "gone")
      << "); reloading " << resume.toString().toStdString();
  if (id)
    wm::Post(control_, vp::kPageTrouble, id, hung ? vp::kTroubleHung : vp::kTroubleRendererEnded);
  // The view may close during the pause, and the guard then skips the reload.
  QPointer<ViewHost> guard(view);
  QTimer::singleShot(kReloadPauseMs, this, [guard, resume] {
    if (guard) guard->ReloadAfterEnd(resume);
  });
}

void Companion::KeyEvent(ViewHost* view, int type, int state, int code) {
  // Type and state are cut to 8 bits and the code to 16 bits before packing.
  wm::Post(control_, vp::kKeyEvent, view->id(),
           vp::PackKey(static_cast<uint8_t>(type), static_cast<uint8_t>(state),
                       static_cast<uint16_t>(code)));
}

}  // namespace cefview
