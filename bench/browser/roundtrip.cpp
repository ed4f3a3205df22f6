// Round trip of a synchronous script request (GetElementInnerHtml from a worker thread, as the
// chat monitor does it) through BrowserView and the fake companion, for replies of 1 KB,
// 400 KB and 4 MB of UTF-16 text, beside the time of copying the same number of bytes once
// through a local socket pair.  Prints median times; goal: 400 KB within 3x of the copy.
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/winmsg.h"
#include "browser/browser_view.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
  std::printf("%-8s %14s %16s %8s %18s\n", "reply", "round trip us", "socketpair us", "ratio",
              "of which GBK us");
  for (const auto& s : sizes) {
    mv::winmsg::SendCopyData(view.companionWindow(), 0x7E01,
                             "reply size " + std::to_string(s.bytes));
    std::vector<double> trips;
    std::atomic<bool> done{false};
    size_t lastSize = 0;
    std::thread worker([&] {
      for (int i = 0; i < s.rounds + 3; ++i) {
        auto t0 = Clock::now();
        std::string html = view.GetElementInnerHtml(id, "", true, "#js-chat-cont");
        auto t1 = Clock::now();
        lastSize = html.size();
        if (i >= 3) trips.push_back(Micros(t1 - t0));
      }
      done = true;
    });
    PumpUntil([&] { return done.load(); });
    worker.join();
    if (lastSize != s.bytes / 2) std::fprintf(stderr, "unexpected reply size %zu\n", lastSize);
    std::vector<double> copies;
    for (int i = 0; i < s.rounds; ++i) copies.push_back(SocketPairCopy(s.bytes));
    // The UTF-16 -> GBK conversion of the reply text, part of every round trip.
    std::u16string text(s.bytes / 2, u'a');
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(u'a' + i % 26);
    std::vector<double> convs;
    for (int i = 0; i < s.rounds; ++i) {
      auto t0 = Clock::now();
      std::string g = mv::Utf16ToGbk(text);
      convs.push_back(Micros(Clock::now() - t0));
    }
    double trip = Median(trips), copy = Median(copies);
    std::printf("%-8s %14.1f %16.1f %8.2f %18.1f\n", s.name, trip, copy, trip / copy,
                Median(convs));
  }
  ::kill(pid_t(view.companionProcess()), SIGKILL);
  return 0;
}
