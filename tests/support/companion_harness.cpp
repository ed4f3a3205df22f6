/*
 * Implements the harness: PageServer binds a loopback port and runs httplib's listen loop on its
 * own thread, then stops and joins that thread on destruction. EventLog::Attach installs one
 * handler per BrowserView event. Each handler converts the event's text to UTF-8 and appends an
 * Event under the log's mutex. Pump and ShowOnScreen drive the Qt loop through mvtest::PumpUntil,
 * and Run hands a command to the shell.
 */
#include "support/companion_harness.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <cstdlib>

#include "base/codepage.h"
#include "support/wait_until.h"

namespace cvtest {

bool PageServer::Start() {
  // A non-positive port means binding failed; Start then returns before any thread exists, so the
  // destructor has nothing to join.
  port_ = server_.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  thread_ = std::thread([this] { server_.listen_after_bind(); });
  // Waiting for is_running keeps a test that fetches right after Start from racing the listen
  // loop's startup.
  mvtest::WaitUntil([this] { return server_.is_running(); });
  return true;
}
PageServer::~PageServer() {
  // stop makes listen_after_bind return; without it the join below would block forever.
  server_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string Utf8(const char16_t* s) {
  // Null maps to an empty string instead of building a u16string from a null pointer.
  return s ? mv::Utf16ToUtf8(std::u16string(s)) : std::string();
}

void EventLog::Attach(mv::BrowserView& view) {
  using E = mv::BrowserEvent;
  mv::BrowserViewHandlers h;
  h.viewCreated = [this](int32_t v) { Add({E::kViewCreated, v}); };
  h.viewClosing = [this](int32_t v) { Add({E::kViewClosing, v}); };
  h.loadStarted = [this](int32_t v, const char16_t* f) { Add({E::kLoadStarted, v, Utf8(f)}); };
  h.loadFinished = [this](int32_t v, const char16_t* f, int32_t s) {
    // Event fields are positional: the frame goes to text, text2 stays empty and the status lands
    // in a.
    Add({E::kLoadFinished, v, Utf8(f), "", s});
  };
  h.pageReady = [this](int32_t v) { Add({E::kPageReady, v}); };
  h.loadStateChanged = [this](int32_t v, bool l, bool b, bool f) {
    // The three flags land in a, b and c as 0 or 1.
    Add({E::kLoadStateChanged, v, "", "", l, b, f});
  };
  h.newWindowRequested = [this](int32_t v, const char16_t* url, const char16_t* frame,
                                int32_t d) -> std::optional<bool> {
    // The frame goes to text2 and the disposition to a; the callback runs before the answer is
    // returned, so it acts while the companion still waits.
    Add({E::kNewWindowRequested, v, Utf8(url), Utf8(frame), d});
    if (onNewWindow) onNewWindow(v, url);
    return newWindowAnswer;
  };
  h.addressChanged = [this](int32_t v, const char16_t* t) {
    Add({E::kAddressChanged, v, Utf8(t)});
  };
  h.titleChanged = [this](int32_t v, const char16_t* t) {
    Add({E::kTitleChanged, v, Utf8(t)});
    // The text as the program sees it.
    std::lock_guard<std::mutex> lock(mu_);
    // Stored under mu_ next to the UTF-8 event so lastTitleGbk() can hand out the converted text.
    lastTitleGbk_ = mv::BrowserView::WideTextToText(t);
  };
  h.statusTextChanged = [this](int32_t v, const char16_t* t) {
    Add({E::kStatusTextChanged, v, Utf8(t)});
  };
  h.consoleMessage = [this](int32_t v, const char16_t* t) {
    Add({E::kConsoleMessage, v, Utf8(t)});
  };
  h.engineTerminated = [this] { Add({E::kEngineTerminated}); };
  h.contextMenuTriggered = [this](int32_t v, bool e, int32_t f) {
    // The two values land in a and b; c stays 0.
    Add({E::kContextMenuTriggered, v, "", "", e, f});
  };
  h.keyTriggered = [this](int32_t v, int32_t t, int32_t s, int32_t k) {
    // The three values land in a, b and c.
    Add({E::kKeyTriggered, v, "", "", t, s, k});
  };
  h.pageTrouble = [this](int32_t v, int32_t what) { Add({E::kPageTrouble, v, "", "", what}); };
  view.SetHandlers(std::move(h));
}

void Pump(int ms) {
  // A predicate that is never true makes PumpUntil run the loop for the whole `ms`.
  mvtest::PumpUntil([] { return false; }, ms);
}

bool ShowOnScreen(QWidget& window) {
  window.show();
  // windowHandle() is null until the native window exists, so both checks are needed; the result
  // is whatever PumpUntil reports.
  return mvtest::PumpUntil(
      [&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); });
}

// Returns std::system's raw value, which on POSIX is a wait status to decode with WEXITSTATUS
// rather than the exit code itself.
int Run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace cvtest
