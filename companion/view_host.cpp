/*
 * Hosts one page as a frameless top-level widget placed inside a foreign parent window, and passes
 * the page's events to a ViewHostListener. Most notifications go through Deliver: before Announce
 * has run, one event-loop turn after Start, they are queued in held_ and later replayed in order.
 * ViewPage splits console output into frame-load marks and plain console text. The fields
 * requested_, stopped_, resumeUrl_, reloadIssued_ and recovering_ let the companion reload a page
 * after its renderer ends, or show the stopped page and resume from it. Key events of every child
 * widget are caught by an event filter and reported as Windows virtual-key codes.
 */
#include "view_host.h"

#include <QChildEvent>
#include <QContextMenuEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <map>

#include "base/view_protocol.h"

namespace cefview {
namespace {

namespace vp = mv::viewproto;

// Console messages that the frame watcher script (see Companion) writes for sub-frames.
constexpr char16_t kFrameStartMark[] = u"\u0001cefview-frame-start\u0001";
// Both marks begin and end with U+0001, so ordinary console text does not start with them.
constexpr char16_t kFrameEndMark[] = u"\u0001cefview-frame-end\u0001";

// Status codes of the load-finished notification: the HTTP status when the server answered
// with an error page, 200 for a page that loaded, and Chromium's (negative) network error
// codes otherwise; -3 is an aborted load.
constexpr int kStatusOk = 200;
constexpr int kStatusAborted = -3;
// This is returned only when a failed load carries no error code at all.
constexpr int kStatusFailed = -2;

// A succeeded load gives 200 and a stopped one -3. A failed load with a positive HTTP code gives
// that code, such as 404. Any other nonzero code is made negative, so 105 and -105 both give -105.
// Zero gives -2.
int LoadStatusCode(const QWebEngineLoadingInfo& info) {
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      return kStatusOk;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
      return kStatusAborted;
    default:
      break;
  }
  if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() > 0) {
    return info.errorCode();
  }
  if (info.errorCode() != 0) return -std::abs(info.errorCode());
  return kStatusFailed;
}

int DispositionOf(QWebEngineNewWindowRequest::DestinationType type) {
  switch (type) {
    case QWebEngineNewWindowRequest::InNewWindow:
      return vp::kDispositionNewWindow;
    case QWebEngineNewWindowRequest::InNewTab:
      return vp::kDispositionNewForegroundTab;
    case QWebEngineNewWindowRequest::InNewDialog:
      return vp::kDispositionNewPopup;
    case QWebEngineNewWindowRequest::InNewBackgroundTab:
      return vp::kDispositionNewBackgroundTab;
  }
  // A destination type not listed above is reported as unknown.
  return vp::kDispositionUnknown;
}

int KeyState(Qt::KeyboardModifiers mods, const QKeyEvent* key) {
  int state = 0;
  if (mods & Qt::ShiftModifier) state |= vp::kKeyShift;
  if (mods & Qt::ControlModifier) state |= vp::kKeyControl;
  if (mods & Qt::AltModifier) state |= vp::kKeyAlt;
  // Lock state is bit 1 of the X11 modifier mask.
  if (key && (key->nativeModifiers() & 0x2)) state |= vp::kKeyCapsLock;
  return state;
}

// Stand-ins for the parents' native windows, one per parent, kept for the life of the
// process: deleting one would take the views' windows inside it down with it.
QWindow* ForeignWindow(uint32_t id) {
  // windows[id] adds a null entry on the first lookup, which is then filled, so each parent id is
  // wrapped once. If fromWinId gives null, the next call tries again.
  static std::map<uint32_t, QWindow*> windows;
  QWindow*& w = windows[id];
  if (!w) w = QWindow::fromWinId(id);
  return w;
}

}  // namespace

int VirtualKeyCode(int key) {
  // Letters, digits and F-keys map by offset: Key_C gives 0x41+2 = 0x43, and Key_F5 gives 0x70+4 =
  // 0x74.
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return 0x41 + (key - Qt::Key_A);
  if (key >= Qt::Key_0 && key <= Qt::Key_9) return 0x30 + (key - Qt::Key_0);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F24) return 0x70 + (key - Qt::Key_F1);
  switch (key) {
    case Qt::Key_Backspace:
      return 0x08;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      return 0x0D;
    case Qt::Key_Shift:
      return 0x10;
    case Qt::Key_Control:
      return 0x11;
    case Qt::Key_Alt:
      return 0x12;
    case Qt::Key_Pause:
      return 0x13;
    case Qt::Key_CapsLock:
      return 0x14;
    case Qt::Key_Escape:
      return 0x1B;
    case Qt::Key_Space:
      return 0x20;
    case Qt::Key_PageUp:
      return 0x21;
    case Qt::Key_PageDown:
      return 0x22;
    case Qt::Key_End:
      return 0x23;
    case Qt::Key_Home:
      return 0x24;
    case Qt::Key_Left:
      return 0x25;
    case Qt::Key_Up:
      return 0x26;
    case Qt::Key_Right:
      return 0x27;
    case Qt::Key_Down:
      return 0x28;
    case Qt::Key_Insert:
      return 0x2D;
    case Qt::Key_Delete:
      return 0x2E;
    case Qt::Key_Meta:
      return 0x5B;
    // A shifted and an unshifted character on the same key share one code, so Key_Plus and
    // Key_Equal both give 0xBB. Unlisted keys give 0.
    case Qt::Key_Semicolon:
    case Qt::Key_Colon:
      return 0xBA;
    case Qt::Key_Equal:
    case Qt::Key_Plus:
      return 0xBB;
    case Qt::Key_Comma:
    case Qt::Key_Less:
      return 0xBC;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
      return 0xBD;
    case Qt::Key_Period:
    case Qt::Key_Greater:
      return 0xBE;
    case Qt::Key_Slash:
    case Qt::Key_Question:
      return 0xBF;
    case Qt::Key_QuoteLeft:
    case Qt::Key_AsciiTilde:
      return 0xC0;
    case Qt::Key_BracketLeft:
    case Qt::Key_BraceLeft:
      return 0xDB;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
      return 0xDC;
    case Qt::Key_BracketRight:
    case Qt::Key_BraceRight:
      return 0xDD;
    case Qt::Key_Apostrophe:
    case Qt::Key_QuoteDbl:
      return 0xDE;
    default:
      return 0;
  }
}

ViewPage::ViewPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent) {}

// Messages that start with a frame mark pass the rest of the text, the frame path, to onFrameLoad
// and never reach onConsole. Either callback may be unset.
void ViewPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int,
                                        const QString&) {
  const QStringView start(kFrameStartMark), end(kFrameEndMark);
  if (message.startsWith(start)) {
    if (onFrameLoad) onFrameLoad(true, message.mid(start.size()));
    return;
  }
  if (message.startsWith(end)) {
    if (onFrameLoad) onFrameLoad(false, message.mid(end.size()));
    return;
  }
  if (onConsole) onConsole(message);
}

// A page passed in, such as one made for a new window, is used instead of a fresh one. Either way
// setParent below makes this view its owner.
ViewHost::ViewHost(QWebEngineProfile* profile, ViewHostListener* events, uint32_t parentWindow,
                   const QRect& rect, ViewPage* page)
    : events_(events),
      page_(page ? page : new ViewPage(profile, this)),
      parentWindow_(parentWindow),
      rect_(rect) {
  setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  setAttribute(Qt::WA_DeleteOnClose, false);
  page_->setParent(this);
  setPage(page_);
  // The rectangle may be empty, so the size is kept at least 1x1.
  resize(rect_.size().expandedTo(QSize(1, 1)));

  page_->onConsole = [this](const QString& text) {
    Deliver([this, text] { events_->ConsoleMessage(this, text); });
  };
  page_->onFrameLoad = [this](bool start, const QString& frame) {
    if (start) {
      Deliver([this, frame] { events_->LoadStarted(this, frame); });
    } else {
      // The end mark of a sub-frame is reported as a finished load with status 200 for that frame.
      Deliver([this, frame] { events_->LoadFinished(this, kStatusOk, frame); });
    }
  };
  connect(page_, &QWebEnginePage::loadingChanged, this, &ViewHost::OnLoadingChanged);
  connect(page_, &QWebEnginePage::urlChanged, this, [this](const QUrl& url) {
    const QString text = url.toString();
    Deliver([this, text] { events_->AddressChanged(this, text); });
  });
  connect(page_, &QWebEnginePage::titleChanged, this, [this](const QString& title) {
    Deliver([this, title] { events_->TitleChanged(this, title); });
  });
  connect(page_, &QWebEnginePage::linkHovered, this, [this](const QString& url) {
    // Hovering the same link again sends nothing. Leaving a link sends the empty text once.
    if (url == lastStatus_) return;
    lastStatus_ = url;
    Deliver([this, url] { events_->StatusText(this, url); });
  });
  connect(page_, &QWebEnginePage::windowCloseRequested, this, [this] {
    // closing_ stops a second ViewClosing. It also makes a later renderer end count as normal and
    // keeps Announce from running.
    if (closing_) return;
    closing_ = true;
    // Not held back: a view that closes before it was announced just goes away.
    events_->ViewClosing(this);
  });
  connect(page_, &QWebEnginePage::newWindowRequested, this, &ViewHost::OnNewWindow);
  connect(page_, &QWebEnginePage::renderProcessTerminated, this,
          [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
            events_->RendererGone(this,
                                  status != QWebEnginePage::NormalTerminationStatus && !closing_);
          });
  // Back and forward availability changes arrive through these actions. SendLoadState drops
  // repeats.
  connect(page_->action(QWebEnginePage::Back), &QAction::changed, this, &ViewHost::SendLoadState);
  connect(page_->action(QWebEnginePage::Forward), &QAction::changed, this,
          &ViewHost::SendLoadState);
  // Children that exist now are watched here; later ones are watched through ChildAdded in
  // event().
  for (QObject* child : children()) WatchChild(child);
}

ViewHost::~ViewHost() = default;

void ViewHost::Start(const QUrl& url) {
  requested_ = url;
  // Loading first creates the engine's render widget, so the native window below is created
  // once with the surface the render widget needs.
  if (!url.isEmpty()) page_->load(url);
  Attach();
  show();
  // Announcing on the next loop turn means that notifications raised while starting are held and
  // replayed. An empty URL loads nothing; OnNewWindow relies on this after openIn.
  QTimer::singleShot(0, this, &ViewHost::Announce);
}

void ViewHost::Attach() {
  // winId() forces the native window to exist, so windowHandle() is normally set. Without a handle
  // nothing is moved.
  if (!parentHandle_) parentHandle_ = ForeignWindow(parentWindow_);
  (void)winId();
  QWindow* window = windowHandle();
  if (!window) return;
  if (window->parent() != parentHandle_) window->setParent(parentHandle_);
  setGeometry(rect_);
}

void ViewHost::Announce() {
  // Announce runs at most once, and never for a view that is already closing. held_ is swapped out
  // before the replay, so any Deliver during the replay calls at once because announced_ is
  // already true.
  if (announced_ || closing_) return;
  Attach();
  id_ = static_cast<uint32_t>(winId());
  announced_ = true;
  events_->ViewAnnounced(this);
  std::vector<std::function<void()>> held;
  held.swap(held_);
  for (auto& notify : held) notify();
}

void ViewHost::Deliver(std::function<void()> notify) {
  if (announced_) {
    notify();
  } else {
    held_.push_back(std::move(notify));
  }
}

void ViewHost::FitTo(int width, int height) {
  // The view keeps its offset and fills the rest of the given size, at least 1. At (10,20),
  // FitTo(800,600) gives 790x580, and FitTo(5,5) gives 1x1.
  rect_.setSize(QSize(std::max(1, width - rect_.x()), std::max(1, height - rect_.y())));
  setGeometry(rect_);
}

void ViewHost::Navigate(const QUrl& url) {
  requested_ = url;
  stopped_ = false;
  // A load asked for by the control clears the stopped state and starts the reload count afresh.
  reloads_.Reset();
  load(url);
}

void ViewHost::Resume() {
  // Unless the view is stopped this is a plain reload. A stopped view instead loads the page that
  // stopped, not the local stopped page.
  if (!stopped_) {
    reload();
    return;
  }
  stopped_ = false;
  reloads_.Reset();
  load(resumeUrl_);
}

QUrl ViewHost::PageToResume() const {
  if (stopped_) return resumeUrl_;
  const QUrl shown = page_->url();
  // An empty or data: URL falls back to the URL last asked for.
  if (shown.isEmpty() || shown.scheme() == QLatin1String("data")) return requested_;
  return shown;
}

void ViewHost::ReloadAfterEnd(const QUrl& url) {
  // reloadIssued_ lets the next finished load clear recovering_.
  reloadIssued_ = true;
  load(url);
}

void ViewHost::ShowStopped(const QUrl& resume) {
  stopped_ = true;
  resumeUrl_ = resume;
  reloadIssued_ = true;
  page_->setHtml(QStringLiteral(
      "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\">"
      "<title>页面已停止运行</title></head><body style=\"font-family:sans-serif;padding:32px\">"
      "<h2>页面已停止运行</h2><p>这个页面在几分钟内多次意外结束，已不再自动重新载入。</p>"
      "<p>点工具栏上的“刷新”按钮，重新载入这个页面。</p></body></html>"));
}

bool ViewHost::CanGoBack() const { return page_->history()->canGoBack(); }
bool ViewHost::CanGoForward() const { return page_->history()->canGoForward(); }

void ViewHost::SendLoadState() {
  const bool back = CanGoBack(), forward = CanGoForward();
  // The three states pack into bits: loading with back history gives 1|2 = 3. Only a changed value
  // is sent.
  const int state = (loading_ ? 1 : 0) | (back ? 2 : 0) | (forward ? 4 : 0);
  if (state == lastState_) return;
  lastState_ = state;
  const bool loading = loading_;
  Deliver([this, loading, back, forward] { events_->LoadState(this, loading, back, forward); });
}

void ViewHost::OnLoadingChanged(const QWebEngineLoadingInfo& info) {
  if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
    loading_ = true;
    // The top page's start and finish are reported with empty frame text. On finish the order is
    // LoadFinished, then LoadState, then PageReady.
    Deliver([this] { events_->LoadStarted(this, QString()); });
    SendLoadState();
    return;
  }
  loading_ = false;
  if (reloadIssued_) recovering_ = false;
  const int status = LoadStatusCode(info);
  Deliver([this, status] { events_->LoadFinished(this, status, QString()); });
  SendLoadState();
  Deliver([this] { events_->PageReady(this); });
}

void ViewHost::OnNewWindow(QWebEngineNewWindowRequest& request) {
  const QString url = request.requestedUrl().toString();
  // The listener is asked first, and true means it took the request. Otherwise a new view is
  // opened for it, and a null view drops the request.
  if (events_->NewWindowRequested(this, url, QString(), DispositionOf(request.destination()))) {
    return;  // the program handles it; nothing is opened here
  }
  ViewHost* view = events_->OpenNewView(this);
  if (!view) return;
  // openIn supplies the new page's content before Start runs, and Start then loads nothing because
  // the URL is empty.
  request.openIn(view->page());
  view->Start(QUrl());
}

void ViewHost::RunScript(const QString& frame, const QString& script,
                         std::function<void(const QVariant&)> done) {
  QString source = script;
  if (!frame.isEmpty()) {
    // Walk the frame path ("name" or "#index" per level) and evaluate in that frame.
    const QByteArray args = QJsonDocument(QJsonArray{frame, script}).toJson(QJsonDocument::Compact);
    source = QStringLiteral(
                 "(function(path,src){var w=window;var parts=path.split('/');"
                 "for(var i=0;i<parts.length;i++){var p=parts[i];if(p==='')continue;var n=null;"
                 "try{n=p.charAt(0)==='#'?w.frames[parseInt(p.substring(1),10)]:w.frames[p];}"
                 "catch(e){n=null;}if(!n)return undefined;w=n;}return w.eval(src);})"
                 "(%1)")
                 .arg(QString::fromUtf8(args.mid(1, args.size() - 2)));
  }
  // Without a callback the script runs and its result is not collected.
  if (done) {
    page_->runJavaScript(source, std::move(done));
  } else {
    page_->runJavaScript(source);
  }
}

bool ViewHost::event(QEvent* e) {
  switch (e->type()) {
    case QEvent::WinIdChange: {
      // The native window was re-created: put the new one back into the parent and report
      // the new id once things have settled.
      QTimer::singleShot(0, this, [this] {
        Attach();
        const uint32_t now = static_cast<uint32_t>(winId());
        if (announced_ && now != id_) {
          const uint32_t old = id_;
          id_ = now;
          events_->ViewIdChanged(this, old);
        }
      });
      break;
    }
    case QEvent::ChildAdded:
      WatchChild(static_cast<QChildEvent*>(e)->child());
      break;
    default:
      break;
  }
  return QWebEngineView::event(e);
}

void ViewHost::WatchChild(QObject* child) {
  // Only widgets are filtered, since key events come only to them.
  if (child && child->isWidgetType()) child->installEventFilter(this);
}

bool ViewHost::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) {
    const auto* key = static_cast<QKeyEvent*>(e);
    const int state = KeyState(key->modifiers(), key);
    const int code = VirtualKeyCode(key->key());
    // A press sends a raw key-down and, when the text starts with a printable unit, a character
    // event with that UTF-16 unit. Control units below 0x20 and 0x7F send no character event. A
    // release sends a key-up.
    if (e->type() == QEvent::KeyPress) {
      Deliver([this, state, code] { events_->KeyEvent(this, vp::kKeyRawDown, state, code); });
      const QString text = key->text();
      if (!text.isEmpty() && text.front().unicode() >= 0x20 && text.front().unicode() != 0x7F) {
        const int ch = text.front().unicode();
        Deliver([this, state, ch] { events_->KeyEvent(this, vp::kKeyChar, state, ch); });
      }
    } else {
      Deliver([this, state, code] { events_->KeyEvent(this, vp::kKeyUp, state, code); });
    }
  }
  // The event is always passed on, so the page still receives the key.
  return QWebEngineView::eventFilter(watched, e);
}

void ViewHost::contextMenuEvent(QContextMenuEvent* e) {
  QWebEngineContextMenuRequest* request = lastContextMenuRequest();
  bool editable = false;
  // Every menu carries kMenuPage; link, media, selection and editable flags are added from the
  // engine's request, when one exists.
  int flags = vp::kMenuPage;
  if (request) {
    editable = request->isContentEditable();
    if (request->linkUrl().isValid()) flags |= vp::kMenuLink;
    if (request->mediaType() != QWebEngineContextMenuRequest::MediaTypeNone)
      flags |= vp::kMenuMedia;
    if (!request->selectedText().isEmpty()) flags |= vp::kMenuSelection;
    if (editable) flags |= vp::kMenuEditable;
  }
  // This is sent only once the view is announced and is never held. The standard menu is then
  // shown and deletes itself when closed.
  if (announced_) events_->ContextMenu(this, editable, flags);
  QMenu* menu = createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose, true);
  menu->popup(e->globalPos());
}

}  // namespace cefview
