// How long the program takes from its process start to the first ViewCreated, with the
// announcement server refusing connections and a local start page, next to the companion's
// own start in the same run: a bare browser control in this process starting the engine and
// creating a view on the same page.  Both are run several times, alternating.
//
//   bench_startup [rounds]
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "browser/browser_view.h"
#include "support/program_run.h"
#include "support/recording_server.h"

namespace {

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The program, started from its own folder: milliseconds from the spawn to its log line of
// the first created view (-1 when it never came).
double ProgramStart(const mvtest::PrivateX& x, const std::string& page,
                    const std::string& announce) {
  mvtest::ProgramFolder folder(MV_PROGRAM_PATH, MV_RUNTIME_DIR);
  if (!folder.ok()) return -1;
  mvtest::ProgramProcess program;
  const Clock::time_point start = Clock::now();
  if (!program.Start(folder,
                     {{"DISPLAY", x.display()},
                      {"QT_QPA_PLATFORM", "xcb"},
                      {"QT_LOGGING_RULES", "mv.app.info=true"},
                      {"MARLINVIEW_START_URL", page},
                      {"MARLINVIEW_ANNOUNCE_HOST", announce}},
                     std::string()))
    return -1;
  std::string seen;
  char buffer[4096];
  while (MsSince(start) < 30000) {
    pollfd p{program.errPipe(), POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(program.errPipe(), buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find(" created") != std::string::npos) return MsSince(start);
  }
  std::fprintf(stderr, "program output:\n%s\n", seen.c_str());
  return -1;
}

// A bare control: engine start to the first ViewCreated (-1 when it never came).
double CompanionStart(const std::string& page) {
  QWidget window;
  window.resize(1600, 900);
  auto* control = new mv::BrowserView(&window);
  control->setGeometry(0, 30, 1600, 850);
  window.show();
  std::atomic<int32_t> created{0};
  mv::BrowserViewHandlers h;
  h.viewCreated = [&](int32_t v) { created = v; };
  control->SetHandlers(h);
  const Clock::time_point start = Clock::now();
  control->StartEngine(MV_RUNTIME_DIR, "");
  control->CreateView(page);
  double ms = -1;
  while (MsSince(start) < 30000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (created) {
      ms = MsSince(start);
      break;
    }
    QThread::usleep(200);
  }
  const int64_t pid = control->companionProcess();
  control->SetHandlers({});
  delete control;
  if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGTERM);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  mvtest::PrivateX x;
  if (!x.Start(1920, 1080)) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  ::setenv("DISPLAY", x.display().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  QApplication app(argc, argv);

  mvtest::RecordingServer server([](const mvtest::RecordedRequest&) {
    return mvtest::Reply::Make(200, {"Content-Type: text/html"},
                               "<!doctype html><title>start</title><body>start page</body>");
  });
  const std::string page = server.Url("/start");
  const std::string refusing = "127.0.0.1:" + std::to_string(mvtest::UnusedPort());

  std::vector<double> programMs, companionMs;
  for (int i = 0; i < rounds + 1; ++i) {
    const double c = CompanionStart(page);
    const double p = ProgramStart(x, page, refusing);
    if (c < 0 || p < 0) {
      std::fprintf(stderr, "round %d: no view (companion %.0f ms, program %.0f ms)\n", i, c, p);
      return 1;
    }
    if (i > 0) {  // the first round warms the file cache
      companionMs.push_back(c);
      programMs.push_back(p);
    }
  }
  const double prog = Median(programMs), comp = Median(companionMs);
  std::printf("rounds                         %d (after one warm-up round)\n", rounds);
  std::printf("companion alone, engine start to first view   median %7.1f ms\n", comp);
  std::printf("program, process start to first view          median %7.1f ms   (goal < 2000 ms)\n",
              prog);
  std::printf("program adds                                  %7.1f ms = %.1f%% (goal <= 30%%)\n",
              prog - comp, comp > 0 ? (prog - comp) / comp * 100.0 : 0.0);
  return 0;
}
