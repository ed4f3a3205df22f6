// Shared pieces of the tests and benchmarks that drive the real companion: a local page
// server, an event recorder for BrowserView and a wait that keeps the Qt loop running.  The
// programs run on a private X server (the mv_test_xvfb_qt_main entry, or PrivateXServer).
#pragma once

#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "browser/browser_view.h"

class QWidget;

namespace cvtest {

// Local HTTP server on 127.0.0.1 with a free port.
class PageServer {
 public:
  httplib::Server& server() { return server_; }
  // Binds a free port and serves from another thread; false when no port could be bound.
  bool Start();
  ~PageServer();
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

// A text of the control's events as UTF-8 (empty for null).
std::string Utf8(const char16_t* s);

// Records every event of a BrowserView (handlers run on pool threads).
class EventLog {
 public:
  // Answer for new-window requests (std::nullopt: no answer), and what else the handler does
  // (it runs on the control's thread while the companion waits for the answer).
  std::optional<bool> newWindowAnswer = true;
  std::function<void(int32_t view, const char16_t* url)> onNewWindow;

  void Attach(mv::BrowserView& view);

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

// Runs the Qt loop for `ms` milliseconds.  Waits that keep the Qt loop running are
// mvtest::PumpUntil (support/wait_until.h).
void Pump(int ms);

// Shows `window` and runs the Qt loop until it is on the screen.
bool ShowOnScreen(QWidget& window);

// Runs a shell command and answers its exit status.
int Run(const std::string& command);

}  // namespace cvtest
