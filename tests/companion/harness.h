// Shared pieces of the companion tests and benchmark: a private X server, a local page
// server, an event recorder for BrowserView and a window shown on the screen.  Waits that keep
// the Qt loop running are mvtest::PumpUntil (support/wait_until.h).
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QWidget>
#include <QWindow>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "browser/browser_view.h"
#include "support/private_x_server.h"
#include "support/wait_until.h"

namespace cvtest {

// Starts a private Xvfb (so screenshots see nothing but our windows) and points DISPLAY at it.
class PrivateDisplay {
 public:
  bool Start() {
    if (!x_.Start(1280, 1024)) return false;
    ::setenv("DISPLAY", x_.display().c_str(), 1);
    return true;
  }
  const std::string& name() const { return x_.display(); }

 private:
  mvtest::PrivateXServer x_;
};

// The body of a test program's main under a display of its own: gtest's listing runs without
// one; otherwise a private Xvfb, the application, then `body` (which runs the tests).
template <class Application, class Body>
int RunUnderPrivateDisplay(int argc, char** argv, Body body) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]).rfind("--gtest_list_tests", 0) == 0) return RUN_ALL_TESTS();
  }
  PrivateDisplay display;
  if (!display.Start()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  Application app(argc, argv);
  return body();
}

// Local HTTP server on 127.0.0.1 with a free port.
class PageServer {
 public:
  httplib::Server& server() { return server_; }
  bool Start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    mvtest::WaitUntil([this] { return server_.is_running(); });
    return true;
  }
  ~PageServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// One delivered event.
struct Event {
  mv::BrowserEvent type{};
  int32_t view = 0;
  std::string text{};   // first text argument, as UTF-8
  std::string text2{};  // second text argument (new-window frame), as UTF-8
  int32_t a = 0, b = 0, c = 0;
};

inline std::string Utf8(const char16_t* s) {
  return s ? mv::Utf16ToUtf8(std::u16string(s)) : std::string();
}

// Records every event of a BrowserView (handlers run on pool threads).
class EventLog {
 public:
  // Answer for new-window requests (std::nullopt: no answer), and what else the handler does
  // (it runs on the control's thread while the companion waits for the answer).
  std::optional<bool> newWindowAnswer = true;
  std::function<void(int32_t view, const char16_t* url)> onNewWindow;

  void Attach(mv::BrowserView& view) {
    using E = mv::BrowserEvent;
    mv::BrowserViewHandlers h;
    h.viewCreated = [this](int32_t v) { Add({E::kViewCreated, v}); };
    h.viewClosing = [this](int32_t v) { Add({E::kViewClosing, v}); };
    h.loadStarted = [this](int32_t v, const char16_t* f) { Add({E::kLoadStarted, v, Utf8(f)}); };
    h.loadFinished = [this](int32_t v, const char16_t* f, int32_t s) {
      Add({E::kLoadFinished, v, Utf8(f), "", s});
    };
    h.pageReady = [this](int32_t v) { Add({E::kPageReady, v}); };
    h.loadStateChanged = [this](int32_t v, bool l, bool b, bool f) {
      Add({E::kLoadStateChanged, v, "", "", l, b, f});
    };
    h.newWindowRequested = [this](int32_t v, const char16_t* url, const char16_t* frame,
                                  int32_t d) -> std::optional<bool> {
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
      Add({E::kContextMenuTriggered, v, "", "", e, f});
    };
    h.keyTriggered = [this](int32_t v, int32_t t, int32_t s, int32_t k) {
      Add({E::kKeyTriggered, v, "", "", t, s, k});
    };
    h.pageTrouble = [this](int32_t v, int32_t what) { Add({E::kPageTrouble, v, "", "", what}); };
    view.SetHandlers(std::move(h));
  }

  void Add(Event e) {
    std::lock_guard<std::mutex> lock(mu_);
    events_.push_back(std::move(e));
  }
  std::vector<Event> Snapshot() const {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    events_.clear();
  }
  std::string lastTitleGbk() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lastTitleGbk_;
  }
  // First event matching `pred`, if any.
  std::optional<Event> Find(const std::function<bool(const Event&)>& pred) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Event& e : events_)
      if (pred(e)) return e;
    return std::nullopt;
  }
  std::optional<Event> Find(mv::BrowserEvent type) const {
    return Find([type](const Event& e) { return e.type == type; });
  }

 private:
  mutable std::mutex mu_;
  std::vector<Event> events_;
  std::string lastTitleGbk_;
};

// Runs the Qt loop for `ms` milliseconds.
inline void Pump(int ms) {
  mvtest::PumpUntil([] { return false; }, ms);
}

// Shows `window` and runs the Qt loop until it is on the screen.
inline bool ShowOnScreen(QWidget& window) {
  window.show();
  return mvtest::PumpUntil(
      [&] { return window.windowHandle() != nullptr && window.windowHandle()->isExposed(); });
}

// Runs a shell command and answers its exit status.
inline int Run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace cvtest
