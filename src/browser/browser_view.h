// BrowserView: the control that shows web pages.  The pages are drawn by the companion
// browser process ("cefview(e_pair)", see base/view_protocol.h), which places its views inside
// this widget's native window; the control owns the conversation with that process, turns its
// notifications into events and offers the commands below.
//
// Threads
// - The widget is created, resized and destroyed on the UI thread, which also receives every
//   message of the companion (the thread's Qt event loop dispatches them, see winmsg_qt.h).
//   StartEngine must be called there too.
// - The other commands may be called from any thread.  Synchronous script requests
//   (GetElementInnerHtml) are serialised by the request lock.  A thread that waits for a
//   reply keeps handling its own window messages (on the UI thread: its Qt events as well);
//   the UI thread also keeps handling its messages while it waits for the request lock,
//   since the reply of the request that holds the lock arrives there.  A request made from
//   an event that runs during the calling thread's own wait answers the empty text at once.
// - Events: NewWindowRequested and ContextMenuTriggered run on the UI thread while the
//   companion waits for the answer; EngineTerminated runs on the UI thread from the watchdog;
//   every other event (PageTrouble too) is queued and run as a quick job of the shared
//   Executor (base/executor.h); the queued events of one control run one after another, in
//   arrival order.  Handlers must not touch widgets.
// - The entry points that belong to the UI thread check it (base/ui_thread_qt.h): off it they
//   log a critical line in mv.browser and abort.
// - Text arguments of handlers are NUL-terminated UTF-16 texts owned by the control, never
//   null, valid only until the handler returns (convert them with WideTextToText).
//
// Only the companion processes the control started (and that have not ended) are heard: the
// ready message, the replies and every notification from any other process are ignored (the
// socket's credentials name the sender's process).
//
// Every command that talks to the companion gives up after kCommandTimeoutMs (a script request:
// handing the request over; one that was not taken in that time answers the empty text without
// waiting for a reply).  A script request's wait ends on the reply, when the watchdog
// finds the companion gone, or after kScriptReplyTimeoutMs; the start's wait ends on the ready
// message, when the started process ends before it is ready, or after kStartTimeoutMs.  A script
// request that ends without a reply answers the empty text, and StartEngine answers true in every
// case.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/text.h"
#include "base/winmsg.h"

class QTimer;

namespace mv {

inline constexpr int kStartTimeoutMs = 10000;
inline constexpr int kScriptReplyTimeoutMs = 30000;
inline constexpr int kWatchdogPeriodMs = 3000;
// Every other call to the companion gives up after this long (navigation, size, view
// creation, the fill-and-click scripts, handing a script request over): a hung companion
// holds no caller, and the UI thread above all, longer than that.  A call that runs out
// answers as a failure (0; a script request the empty text).
inline constexpr int kCommandTimeoutMs = 2000;
// Once a call has run out, and until the companion is heard from again, calls give up after
// this long instead: a stopped companion costs the UI thread one full bound, not one per call.
inline constexpr int kStalledCommandTimeoutMs = 250;

// How the last StartEngine ended.
enum class EngineStart {
  kNone,        // not asked yet
  kNotStarted,  // the program could not be started
  kReady,       // the companion said it is ready
  kEndedEarly,  // the companion ended before it was ready
  kNoAnswer,    // no ready message within the start's time-out
};

// The events, in the control's index order.
enum class BrowserEvent : int {
  kViewCreated = 0,
  kViewClosing = 1,
  kLoadStarted = 2,
  kLoadFinished = 3,
  kPageReady = 4,
  kLoadStateChanged = 5,
  kNewWindowRequested = 6,
  kAddressChanged = 7,
  kTitleChanged = 8,
  kStatusTextChanged = 9,
  kConsoleMessage = 10,
  kEngineTerminated = 11,
  kResourceFound = 12,
  kContextMenuTriggered = 13,
  kKeyTriggered = 14,
  // Our own addition: the companion found a view's page ended or hung and acted
  // (viewproto::kTrouble* tells what).
  kPageTrouble = 15,
};
inline constexpr int kBrowserEventCount = 16;

// Event handlers; an empty function means "no handler" (the event is dropped).  View ids are
// the 32-bit ids the companion reports.
struct BrowserViewHandlers {
  std::function<void(int32_t view)> viewCreated;
  std::function<void(int32_t view)> viewClosing;
  std::function<void(int32_t view, const char16_t* frame)> loadStarted;
  std::function<void(int32_t view, const char16_t* frame, int32_t status)> loadFinished;
  std::function<void(int32_t view)> pageReady;
  std::function<void(int32_t view, bool loading, bool canGoBack, bool canGoForward)>
      loadStateChanged;
  // Answer true to tell the companion that the program handles the new window itself.
  std::function<std::optional<bool>(int32_t view, const char16_t* url, const char16_t* frame,
                                    int32_t disposition)>
      newWindowRequested;
  std::function<void(int32_t view, const char16_t* address)> addressChanged;
  std::function<void(int32_t view, const char16_t* title)> titleChanged;
  std::function<void(int32_t view, const char16_t* status)> statusTextChanged;
  std::function<void(int32_t view, const char16_t* message)> consoleMessage;
  std::function<void()> engineTerminated;
  std::function<void(int32_t view, int32_t resource)> resourceFound;
  std::function<void(int32_t view, bool editable, int32_t menuFlag)> contextMenuTriggered;
  std::function<void(int32_t view, int32_t keyType, int32_t keyState, int32_t keyCode)>
      keyTriggered;
  std::function<void(int32_t view, int32_t trouble)> pageTrouble;
};

// The control's own stored properties.
struct BrowserViewProperties {
  Text cache;
  Text userAgent;
};

// Stored block: 32-bit little-endian version (1), then `cache` and `userAgent` as
// length-prefixed strings (length byte below 0xFF; else 0xFF and a 16-bit length below
// 0xFFFE; else 0xFF, 0xFFFF and a 32-bit length).
Bytes WriteBrowserViewProperties(const BrowserViewProperties& props);
// An empty block gives empty texts; a version above 1 or a cut-off block gives nothing.
std::optional<BrowserViewProperties> ReadBrowserViewProperties(std::string_view block);

class BrowserView : public QWidget {
  Q_OBJECT

 public:
  explicit BrowserView(QWidget* parent = nullptr);
  ~BrowserView() override;

  // Creates the control from its stored property block; null when the block is refused.
  static BrowserView* FromStoredProperties(std::string_view block, QWidget* parent = nullptr);
  Bytes StoredProperties() const;

  // Properties.  Read only when StartEngine builds the command line.
  Text cache() const;
  void setCache(const Text& folder);
  Text userAgent() const;
  void setUserAgent(const Text& agent);

  // Handlers: replaced as a whole; running handlers finish with the set they started with.
  void SetHandlers(BrowserViewHandlers handlers);
  BrowserViewHandlers Handlers() const;

  // ---- Commands ----
  bool StartEngine(const Text& folder, const Text& extra);
  int32_t SendEngineRequest();
  int32_t CreateView(const Text& url);
  void LoadUrl(int32_t view, const Text& url);
  int32_t CanGoBack(int32_t view);
  int32_t CanGoForward(int32_t view);
  void GoBack(int32_t view);
  void GoForward(int32_t view);
  void Reload(int32_t view);
  static Text WideTextToText(const char16_t* text);
  void FitViewToControl();
  // The script commands.  `option` travels unchanged as the request's option field; our
  // companion does not read it.  It stays because it is part of the commands' published
  // arguments (the program always passes true) and of the request record the protocol fixes.
  void SetElementValue(int32_t view, const Text& frame, bool option, const Text& selector,
                       const Text& value);
  void ClickElement(int32_t view, const Text& frame, bool option, const Text& selector);
  Text GetElementInnerHtml(int32_t view, const Text& frame, bool option, const Text& selector);
  // Runs `script` and answers its value as text, as GetElementInnerHtml does.  The script is
  // the caller's: it should catch its own errors.
  Text EvaluateScript(int32_t view, const Text& frame, bool option, const Text& script);
  // Ends every script request begun before this call, waiting or queued, with the empty
  // answer (any thread).  Later requests run as usual unless `refuseLater`, after which every
  // request answers empty (a request racing with the call ends at its next check, within
  // 50 ms).
  void CancelScriptRequests(bool refuseLater = false);

  // ---- Inspection ----
  winmsg::Handle windowHandle() const;     // the control's message window (its X11 id if free)
  winmsg::Handle companionWindow() const;  // 0 while no companion is known
  winmsg::Handle replyEventHandle() const;
  // The companion's command line for this extra text, as StartEngine builds it.
  Text BuildCommandLine(const Text& extra) const;
  // Process id of the last companion started (0 when none was started).
  int64_t companionProcess() const;
  // How the last StartEngine ended.
  EngineStart lastStart() const;
  // Overrides the two time-outs (milliseconds).
  void SetTimeouts(int startMs, int scriptReplyMs);

  struct Core;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void SyncSize();

  std::shared_ptr<Core> core_;
  QTimer* watchdog_ = nullptr;
};

}  // namespace mv
