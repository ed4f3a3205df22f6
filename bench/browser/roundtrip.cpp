// Round trip of a synchronous script request (GetElementInnerHtml from a worker thread, as the
// chat monitor does it) through BrowserView and the fake companion, for replies of 1 KB,
// 400 KB and 4 MB of UTF-16 text, beside the time of copying the same number of bytes once
// through a local socket pair.
//
// The two are timed in alternation, round by round (trip, copy, trip, copy ...), so that each
// round's ratio compares them on the same state of the machine.  Prints the median times, the
// median of the per-round ratios and their spread; goal: 400 KB within 3x of the copy.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/winmsg.h"
#include "browser/browser_view.h"

namespace {

using Clock = std::chrono::steady_clock;

// The value below which `q` of `v` lie (0 = smallest, 1 = largest).
double Quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5))];
}
double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

// A thread of its own that runs one job at a time when asked (as the chat monitor's thread
// makes its requests), while the UI thread keeps its event loop going.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void Start(std::function<void()> job) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      job_ = std::move(job);
      done_ = false;
    }
    cv_.notify_all();
  }
  bool done() {
    std::lock_guard<std::mutex> lock(mu_);
    return done_;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return quit_ || job_; });
      if (quit_) return;
      auto job = std::move(job_);
      job_ = nullptr;
      lock.unlock();
      job();
      lock.lock();
      done_ = true;
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool done_ = true, quit_ = false;
  std::thread thread_;
};

double Micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// One copy of `bytes` bytes through a socket pair, in µs: a writer thread (started before the
// clock runs) writes, this thread reads.
double SocketPairCopy(size_t bytes) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  std::string out(bytes, 'x'), in(bytes, '\0');
  std::atomic<bool> go{false};
  std::thread writer([&] {
    while (!go.load()) std::this_thread::yield();
    size_t done = 0;
    while (done < bytes) {
      ssize_t n = ::write(sv[0], out.data() + done, bytes - done);
      if (n <= 0) break;
      done += size_t(n);
    }
  });
  auto t0 = Clock::now();
  go = true;
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::read(sv[1], in.data() + got, bytes - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  auto t1 = Clock::now();
  writer.join();
  ::close(sv[0]);
  ::close(sv[1]);
  return Micros(t1 - t0);
}

// Runs the UI thread's event loop (sleeping while idle) until `done`.
template <typename F>
void PumpUntil(F done) {
  QTimer tick;
  tick.start(5);
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

}  // namespace

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  unsetenv("FAKE_COMPANION_LOG");  // no recording
  QApplication app(argc, argv);
  mv::BrowserView view;
  view.resize(800, 600);
  std::atomic<int32_t> id{0};
  mv::BrowserViewHandlers h;
  h.viewCreated = [&](int32_t v) { id = v; };
  view.SetHandlers(h);
  view.StartEngine(FAKE_COMPANION_DIR, "");
  if (view.companionWindow() == 0) {
    std::fprintf(stderr, "fake companion did not start\n");
    return 1;
  }
  view.CreateView("about:blank");
  PumpUntil([&] { return id != 0; });

  struct Size {
    const char* name;
    size_t bytes;
    int rounds;
  } sizes[] = {{"1 KB", 1024, 400}, {"400 KB", 400 * 1024, 60}, {"4 MB", 4 * 1024 * 1024, 12}};
  std::printf("%-8s %14s %16s %8s %22s %16s\n", "reply", "round trip us", "socketpair us", "ratio",
              "ratio p10-p90 (min-max)", "of which GBK us");
  Worker worker;
  double goalRatio = 0;
  for (const auto& s : sizes) {
    mv::winmsg::SendCopyData(view.companionWindow(), 0x7E01,
                             "reply size " + std::to_string(s.bytes));
    std::vector<double> trips, copies, ratios;
    size_t lastSize = 0;
    for (int i = 0; i < s.rounds + 3; ++i) {
      double trip = 0;
      worker.Start([&] {
        auto t0 = Clock::now();
        std::string html = view.GetElementInnerHtml(id, "", true, "#js-chat-cont");
        trip = Micros(Clock::now() - t0);
        lastSize = html.size();
      });
      PumpUntil([&] { return worker.done(); });
      const double copy = SocketPairCopy(s.bytes);
      if (i < 3) continue;  // warming up
      trips.push_back(trip);
      copies.push_back(copy);
      ratios.push_back(trip / copy);
    }
    if (lastSize != s.bytes / 2) std::fprintf(stderr, "unexpected reply size %zu\n", lastSize);
    // The UTF-16 -> GBK conversion of the reply text, part of every round trip.
    std::u16string text(s.bytes / 2, u'a');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(u'a' + i % 26);
    std::vector<double> convs;
    for (int i = 0; i < s.rounds; ++i) {
      auto t0 = Clock::now();
      std::string g = mv::Utf16ToGbk(text);
      convs.push_back(Micros(Clock::now() - t0));
    }
    const double ratio = Median(ratios);
    if (s.bytes == 400 * 1024) goalRatio = ratio;
    char spread[64];
    std::snprintf(spread, sizeof spread, "%.2f-%.2f (%.2f-%.2f)", Quantile(ratios, 0.1),
                  Quantile(ratios, 0.9), Quantile(ratios, 0), Quantile(ratios, 1));
    std::printf("%-8s %14.1f %16.1f %8.2f %22s %16.1f\n", s.name, Median(trips), Median(copies),
                ratio, spread, Median(convs));
  }
  std::printf("goal: 400 KB round trip within 3x one socket-pair copy (median ratio %.2f): %s\n",
              goalRatio, goalRatio <= 3.0 ? "met" : "MISSED");
  ::kill(pid_t(view.companionProcess()), SIGKILL);
  return 0;
}
