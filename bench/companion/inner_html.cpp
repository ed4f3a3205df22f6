// Times GetElementInnerHtml of a 400 KB element (Chinese text and markup) through the
// browser control and the companion, and asks the companion after every request how long
// the same script took inside it (request arrival to result text).  The difference is what
// the protocol adds: request and reply travel, UTF-16 and GBK conversions.
//
//   bench_companion_inner_html [iterations]
#include <QApplication>
#include <QWidget>
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <vector>

#include "base/view_protocol.h"
#include "base/winmsg.h"
#include "companion/harness.h"

namespace {

// Appends rows of Chinese text until the markup reaches at least 400 KB of UTF-8, so it ends a
// little past that size, and wraps it in the #js-chat-cont element that the requests read.
std::string BigPage(size_t* markupBytes) {
  std::string markup = "<p>中文内容：欢迎，礼物，弹幕</p>";
  for (int i = 0; markup.size() < 400 * 1024; ++i) {
    markup += "<div class=\"m\"><span class=\"n\">观众" + std::to_string(i) +
              "</span><span class=\"t\">弹幕内容 " + std::to_string(i) + "</span></div>";
  }
  *markupBytes = markup.size();
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>bench</title></head>"
         "<body><div id=\"js-chat-cont\">" +
         markup + "</div></body></html>";
}

// Takes the vector by value, so sorting leaves the caller's data untouched; an even count gives
// the upper middle value and an empty one gives 0.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument makes atoi return 0, which the max raises to one request.
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
  cvtest::PrivateDisplay display;
  if (!display.Start()) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  QApplication app(argc, argv);

  size_t markupBytes = 0;
  const std::string page = BigPage(&markupBytes);
  cvtest::PageServer server;
  // Declares UTF-8, matching the page's meta charset, so the markup's Chinese text reaches the
  // engine intact.
  server.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(page, "text/html; charset=utf-8");
  });
  if (!server.Start()) return 1;

  QWidget window;
  window.resize(800, 600);
  auto* control = new mv::BrowserView(&window);
  control->setGeometry(0, 0, 800, 600);
  window.show();
  cvtest::EventLog log;
  log.Attach(*control);
  control->StartEngine(MV_RUNTIME_DIR, "");
  const mv::winmsg::Handle companion = control->companionWindow();
  if (!companion) {
    std::fprintf(stderr, "the companion did not start\n");
    return 1;
  }
  control->CreateView(server.Url("/big"));
  int32_t view = 0;
  // Both events are needed: the view id comes from kViewCreated, and reading the element before
  // kPageReady could find it missing; if waiting gives up, view stays 0 and the run stops.
  cvtest::WaitUntil([&] {
    auto created = log.Find(mv::BrowserEvent::kViewCreated);
    if (created) view = created->view;
    return created && log.Find(mv::BrowserEvent::kPageReady);
  });
  if (!view) {
    std::fprintf(stderr, "no view\n");
    return 1;
  }

  std::vector<double> total, inside;
  size_t replyBytes = 0;
  // Three extra requests run first and are dropped at the check below.
  for (int i = 0; i < iterations + 3; ++i) {
    QElapsedTimer clock;
    clock.start();
    const mv::Text html = control->GetElementInnerHtml(view, "", true, "#js-chat-cont");
    const double ms = clock.nsecsElapsed() / 1e6;
    // Sent right after the request returns, so the companion reports the time of that same
    // request, in µs; for example 2500 becomes 2.5 ms.
    const double in =
        mv::winmsg::Send(companion, mv::viewproto::kEngineRequest, mv::viewproto::kAskScriptMicros,
                         0) /
        1000.0;  // µs -> ms
    replyBytes = html.size();
    if (html.empty()) {
      std::fprintf(stderr, "empty reply\n");
      return 1;
    }
    if (i >= 3) {  // the first requests warm up the engine
      total.push_back(ms);
      inside.push_back(in);
    }
  }

  const double medTotal = Median(total), medInside = Median(inside);
  const double meanTotal = std::accumulate(total.begin(), total.end(), 0.0) / total.size();
  const double meanInside = std::accumulate(inside.begin(), inside.end(), 0.0) / inside.size();
  std::printf("element markup      %zu bytes UTF-8, reply %zu bytes GBK, %d requests\n",
              markupBytes, replyBytes, iterations);
  std::printf("through control     median %8.2f ms   mean %8.2f ms\n", medTotal, meanTotal);
  std::printf("inside companion    median %8.2f ms   mean %8.2f ms\n", medInside, meanInside);
  // For example, a 6 ms median through the control against 4 ms inside gives 50%, just at the
  // goal; a zero inside median prints 0 instead of dividing.
  const double added = medInside > 0 ? (medTotal - medInside) / medInside * 100.0 : 0;
  std::printf(
      "protocol adds       median %8.2f ms   = %.1f%% of the companion's time (goal <= 50%%)\n",
      medTotal - medInside, added);
  // Qt detaches a deleted child from its parent, so the window's destructor does not delete the
  // control again.
  delete control;
  return 0;
}
