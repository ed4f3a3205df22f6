// The companion's side of the browser-view protocol: the message window that the control
// talks to, the engine profile, and the views.
//
// Answers of our own choosing (the values shared with the control, its tests and the
// benchmarks are in base/view_protocol.h):
//  - kEngineRequest (0x8821): kAskProcessId, kAskScriptMicros (from the arrival of a script
//    request with want-reply to its reply text being ready), kAskViewCount.
//  - kCreateView (0x8822): 1 when a view is being created, 0 when no parent window is known
//    or the parent does not exist.
//  - Script replies use the request's own code (kScriptReply): copy-data with the result
//    text, or a plain message when the result is undefined or null, the view is unknown or
//    went away.
//  - Load-finished status: 200 for a page that loaded, the HTTP status of an error page that
//    the server sent without a body, otherwise Chromium's negative network error (-3 for an
//    aborted load).  Sub-frames report 200 when their document has loaded.
//  - Frame texts name a sub-frame by its path from the top page: one piece per level, the
//    frame's name or "#<index>" for an unnamed frame, joined with "/".  Script requests
//    accept the same text to run in that frame (same-origin frames only).
//  - New-window dispositions, context-menu flags (the standard menu is shown after the
//    notification), key types and key state flags: view_protocol.h.  Key codes are Windows
//    virtual-key codes (characters: the UTF-16 unit).
//  - Sizes (kResize, the ViewRect of kCreateView) are clamped to what the screens can show
//    together; a resize with a negative width or height is ignored.
//
// Pages that end or hang.  When a view's renderer ends abnormally (crashed, killed, out of
// memory) the companion tells the control (kPageTrouble) and reloads the page the view showed
// after kReloadPauseMs; at most kPageReloadsAllowed times within kPageReloadWindowMs per
// view, after which the view shows a local page saying that the page stopped and that the
// refresh button loads it again.  A page that does not answer its script requests (see
// kHungScriptMs) has its renderer ended and is reloaded the same way.  From the end of a
// renderer until the page has loaded again, script requests for the view answer empty at
// once.  A load or a reload asked for by the control starts the view's count afresh.
//
// The control's commands are carried out from the event loop right after the message has
// been answered, so nothing runs inside an engine callback that happened to be waiting in a
// send of its own.  The companion quits when the control's window is gone (checked every
// second) and on SIGTERM, SIGINT and SIGHUP; the profile's cookies are written to disk
// before it ends, whichever way it ends (see cookie_file.h).
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QNetworkCookie>
#include <QObject>
#include <QRect>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "base/view_protocol.h"
#include "base/winmsg.h"
#include "command_line.h"
#include "view_host.h"

class QWebEngineProfile;

namespace cefview {

// A page whose script request has had no answer for this long, or that has three requests
// waiting of which the oldest waited a third of it, is taken as hung: its renderer is ended
// and the page reloaded (as after a crash).  CEFVIEW_HUNG_SCRIPT_MS replaces the time (for
// tests only).
inline constexpr int kHungScriptMs = 15000;
inline constexpr char kHungScriptEnv[] = "CEFVIEW_HUNG_SCRIPT_MS";
// The pause between the end of a page's renderer and its reload.
inline constexpr int kReloadPauseMs = 1000;
// Checks further apart than this mean the companion itself did not run (stopped): the waits
// of the script requests start over.
inline constexpr int kStoppedGapMs = 3000;

class Companion : public QObject, public ViewHostListener {
  Q_OBJECT
 public:
  explicit Companion(const CommandLine& commandLine, QObject* parent = nullptr);
  ~Companion() override;

  // Sets up the profile, registers the message window and tells the control it is ready.
  // False when the control's window does not exist.
  bool Start();

  mv::winmsg::Handle window() const { return window_; }
  QWebEngineProfile* profile() const { return profile_; }

  // Writes the cookie file, then ends the event loop.
  void Quit();

  // ViewHostListener
  void ViewAnnounced(ViewHost* view) override;
  void ViewIdChanged(ViewHost* view, uint32_t oldId) override;
  void ViewClosing(ViewHost* view) override;
  void LoadStarted(ViewHost* view, const QString& frame) override;
  void LoadFinished(ViewHost* view, int status, const QString& frame) override;
  void PageReady(ViewHost* view) override;
  void LoadState(ViewHost* view, bool loading, bool back, bool forward) override;
  void AddressChanged(ViewHost* view, const QString& url) override;
  void TitleChanged(ViewHost* view, const QString& title) override;
  void StatusText(ViewHost* view, const QString& text) override;
  void ConsoleMessage(ViewHost* view, const QString& text) override;
  bool NewWindowRequested(ViewHost* view, const QString& url, const QString& frame,
                          int disposition) override;
  void ContextMenu(ViewHost* view, bool editable, int menuFlags) override;
  void RendererGone(ViewHost* view, bool abnormal) override;
  void KeyEvent(ViewHost* view, int type, int state, int code) override;
  ViewHost* OpenNewView(ViewHost* opener) override;

 private:
  struct PendingReply {
    uint64_t token;
    uint32_t view;
    QElapsedTimer clock;
  };

  mv::winmsg::Result OnMessage(const mv::winmsg::Message& m);
  mv::winmsg::Result OnCopyData(uint32_t code, std::string_view data);
  void SetUpProfile();
  void CreateView(const QRect& rect, uint32_t parent, const QString& url);
  void RunScript(const mv::viewproto::ScriptRequest& request, QElapsedTimer arrived);
  void FinishReply(uint64_t token, const std::optional<QString>& text);
  void ReplyPendingFor(uint32_t view);
  ViewHost* FindView(uint32_t id) const;
  void Later(std::function<void()> task);
  void RegisterView(ViewHost* view);
  void CheckControl();
  // Ends the renderer of a page that does not answer its script requests (see kHungScriptMs).
  void CheckScripts();
  void SendText(uint32_t code, ViewHost* view, const QString& text);
  void KeepCookies(const QString& cacheDir);
  void CookieAdded(const QNetworkCookie& cookie);
  void CookieRemoved(const QNetworkCookie& cookie);
  void SaveCookies();

  CommandLine commandLine_;
  mv::winmsg::Handle control_ = 0;
  mv::winmsg::Handle window_ = 0;
  QWebEngineProfile* profile_ = nullptr;
  QTimer watchdog_;
  std::vector<ViewHost*> views_;

  // Last rectangle and URL received for the next view.
  mv::viewproto::ViewRect nextRect_;
  bool haveRect_ = false;
  QString nextUrl_;

  // The profile's cookies as last reported, and their file (empty without a cache folder).
  QList<QNetworkCookie> cookies_;
  QString cookieFile_;
  bool cookiesChanged_ = false;
  QTimer cookieSave_;

  std::vector<PendingReply> pending_;
  QElapsedTimer clock_;  // monotonic time of the page reload allowances and the checks
  int64_t lastCheckMs_ = -1;
  int hungScriptMs_ = kHungScriptMs;
  uint64_t nextToken_ = 1;
  int64_t lastScriptMicros_ = 0;
};

}  // namespace cefview
