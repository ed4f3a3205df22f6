// One browser view of the companion: a QWebEngineView whose native window lives inside the
// control's window.
//
// The view's native window id is its view id.  Qt re-creates a widget's native window when
// the widget's surface type changes (the engine's render widget needs a GPU-capable surface),
// so the view loads its first page before it asks for a native window, re-attaches itself to
// the parent on every window-id change and reports the id only once it is settled.
// Notifications that happen before the view has been announced are held back and sent right
// after the announcement.
#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "base/restart_budget.h"
#include "base/view_protocol.h"

class QWebEngineNewWindowRequest;
class QWebEngineProfile;

namespace cefview {

class ViewHost;

// What a view reports; implemented by the companion, which turns the calls into messages.
class ViewHostListener {
 public:
  virtual ~ViewHostListener() = default;
  virtual void ViewAnnounced(ViewHost* view) = 0;
  virtual void ViewIdChanged(ViewHost* view, uint32_t oldId) = 0;
  // The page closed the view (also before the view was announced); the view is to go.
  virtual void ViewClosing(ViewHost* view) = 0;
  virtual void LoadStarted(ViewHost* view, const QString& frame) = 0;
  virtual void LoadFinished(ViewHost* view, int status, const QString& frame) = 0;
  virtual void PageReady(ViewHost* view) = 0;
  virtual void LoadState(ViewHost* view, bool loading, bool back, bool forward) = 0;
  virtual void AddressChanged(ViewHost* view, const QString& url) = 0;
  virtual void TitleChanged(ViewHost* view, const QString& title) = 0;
  virtual void StatusText(ViewHost* view, const QString& text) = 0;
  virtual void ConsoleMessage(ViewHost* view, const QString& text) = 0;
  // Answers true when the program took care of the request (nothing is to be opened).
  virtual bool NewWindowRequested(ViewHost* view, const QString& url, const QString& frame,
                                  int disposition) = 0;
  virtual void ContextMenu(ViewHost* view, bool editable, int menuFlags) = 0;
  // The page's renderer ended (`abnormal`: crashed, killed or out of memory, not a normal
  // exit): script requests in flight will not be answered by it.
  virtual void RendererGone(ViewHost* view, bool abnormal) = 0;
  virtual void KeyEvent(ViewHost* view, int type, int state, int code) = 0;
  // The page asked for a new view (the program did not take the request).
  virtual ViewHost* OpenNewView(ViewHost* opener) = 0;
};

// Windows virtual-key code of a Qt key (0 when there is none).
int VirtualKeyCode(int qtKey);

class ViewPage : public QWebEnginePage {
  Q_OBJECT
 public:
  ViewPage(QWebEngineProfile* profile, QObject* parent);
  std::function<void(const QString&)> onConsole;
  std::function<void(bool start, const QString& frame)> onFrameLoad;

 protected:
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message,
                                int lineNumber, const QString& sourceID) override;
};

class ViewHost : public QWebEngineView {
  Q_OBJECT
 public:
  // `page` (optional) is a page already created for the view; the view takes it over.
  ViewHost(QWebEngineProfile* profile, ViewHostListener* events, uint32_t parentWindow,
           const QRect& rect, ViewPage* page = nullptr);
  ~ViewHost() override;

  // Loads `url` (may be empty), places the view into the parent and shows it; the view is
  // announced from the event loop once its window is settled.
  void Start(const QUrl& url);

  uint32_t id() const { return id_; }
  bool announced() const { return announced_; }
  ViewPage* viewPage() const { return page_; }
  uint32_t parentWindow() const { return parentWindow_; }
  QRect viewRect() const { return rect_; }

  // Fits the view to a parent of the given client size (keeps its offset).
  void FitTo(int width, int height);

  bool CanGoBack() const;
  bool CanGoForward() const;

  // ---- Navigation by the control, and bringing a page back after its renderer ended ----
  // A load the control asked for: the view starts afresh (reload count and stopped page
  // forgotten).
  void Navigate(const QUrl& url);
  // The control's reload: on the stopped page, loads the page that stopped (afresh).
  void Resume();
  // The address to bring back: what the view showed when its renderer ended (the page that
  // stopped, while the stopped page shows).
  QUrl PageToResume() const;
  // Counts one reload of the page by the companion itself; false when the view has had its
  // allowance (kPageReloadsAllowed within kPageReloadWindowMs before `nowMs`).
  bool TakeReload(int64_t nowMs) { return reloads_.Take(nowMs); }
  // Loads `url` again after its renderer ended.
  void ReloadAfterEnd(const QUrl& url);
  // Shows the local page that says the page stopped and how to load it again.
  void ShowStopped(const QUrl& resume);
  bool stopped() const { return stopped_; }
  // From the end of the renderer until the page is loaded again, scripts are not run: their
  // requests are answered empty at once.
  bool recovering() const { return recovering_; }
  void SetRecovering() {
    recovering_ = true;
    reloadIssued_ = false;
  }
  // The companion ends the renderer of a page that stopped answering: the end that follows
  // is reported as a hang.
  void MarkHung() { hung_ = true; }
  bool TakeHungMark() { return std::exchange(hung_, false); }
  qint64 rendererProcess() const { return page_->renderProcessPid(); }

  // Runs `script` in the main frame, or in the frame named by `frame` ("name/name/#index"
  // path from the top).  `done` receives the result (may be null).
  void RunScript(const QString& frame, const QString& script,
                 std::function<void(const QVariant&)> done);

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void Attach();
  void Announce();
  void Deliver(std::function<void()> notify);
  void SendLoadState();
  void OnLoadingChanged(const class QWebEngineLoadingInfo& info);
  void OnNewWindow(QWebEngineNewWindowRequest& request);
  void WatchChild(QObject* child);

  ViewHostListener* events_;
  ViewPage* page_;
  uint32_t parentWindow_;
  QRect rect_;
  QPointer<QWindow> parentHandle_;
  uint32_t id_ = 0;
  bool announced_ = false;
  bool loading_ = false;
  bool closing_ = false;
  int lastState_ = -1;
  QString lastStatus_;
  std::vector<std::function<void()>> held_;
  mv::RestartBudget reloads_{mv::viewproto::kPageReloadsAllowed,
                             mv::viewproto::kPageReloadWindowMs};
  QUrl requested_;  // the last address the control asked for
  QUrl resumeUrl_;  // the page that stopped, while the stopped page shows
  bool stopped_ = false;
  bool recovering_ = false;
  bool reloadIssued_ = false;
  bool hung_ = false;
};

}  // namespace cefview
