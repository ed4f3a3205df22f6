// 1,000 sequential GETs of a 1 KB body from a local server through each request routine,
// against a bare libcurl easy-handle loop doing the same in the same run.
//
// A routine and its bare loop take turns in batches of 200 requests (A, B, B, A, A, B …), so
// that each ratio compares two runs that met the same machine (load, TIME_WAIT sockets piling
// up on the loopback); a round's ratio is the median over its batch pairs.  Prints the median
// of the per-round ratios of a routine's time to the bare loop's (1.00 = no overhead; the goal
// is at most 1.30) and their spread.
// FetchUrlBytes speaks HTTP/1.0, which closes the connection after every response, so it is
// compared with a bare HTTP/1.0 loop.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "net/fetch.h"
#include "support/recording_server.h"
#include "web/http_request.h"
#include "web/wininet_request.h"

namespace {

constexpr int kRequests = 1000;
constexpr int kWarmUp = 50;
constexpr int kBatch = 200;  // requests of one side before the other takes its turn
constexpr int kRounds = 9;
constexpr double kGoalRatio = 1.30;

size_t Append(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// The bare loop: one easy handle, reused, as a program would write it without our wrappers.
class BareCurl {
 public:
  BareCurl(const std::string& url, bool http10, const std::vector<std::string>& headers)
      : curl_(curl_easy_init()) {
    for (const std::string& h : headers) headers_ = curl_slist_append(headers_, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION,
                     http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Append);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
    curl_easy_setopt(curl_, CURLOPT_PROXY, "");
  }
  ~BareCurl() {
    curl_easy_cleanup(curl_);
    curl_slist_free_all(headers_);
  }
  size_t Get() {
    body_.clear();
    curl_easy_perform(curl_);
    return body_.size();
  }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  std::string body_;
};

struct Variant {
  Variant(const char* n, const char* b, std::function<size_t()> g)
      : name(n), baseline(b), get(std::move(g)) {}
  const char* name;
  const char* baseline;  // name of the bare loop it is compared with
  std::function<size_t()> get;
  std::vector<double> ratios;      // its time over the bare loop's, one per round
  std::vector<double> cpuExtraUs;  // its caller CPU per request minus the bare loop's
  int wrong = 0;
};

struct Bare {
  const char* name;
  std::function<size_t()> get;
  std::vector<double> seconds;
  std::vector<double> cpuUs;  // per request
  int wrong = 0;
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The value below which a `fraction` of the values lie (0: the lowest, 1: the highest).
double Quantile(std::vector<double> v, double fraction) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(fraction * static_cast<double>(v.size() - 1) + 0.5)];
}

double Median(const std::vector<double>& v) { return Quantile(v, 0.5); }

// Wall seconds and caller CPU microseconds per request (the calling thread only: the server
// has its own) of one side of a round.
struct Timed {
  double seconds = 0;
  double cpuUs = 0;
};

// One round of a routine against its bare loop: after a warm-up of each, kRequests requests
// of each in batches of kBatch, the two sides taking turns batch by batch (and which side
// starts alternating), so that both meet the same moments of a busy machine.  Answers the
// round's ratio: the median over the batch pairs of the routine's time to the bare loop's, so
// that one batch caught by a pause of the machine does not decide it.
double TimeRound(const std::function<size_t()>& routine, const std::function<size_t()>& bare,
                 size_t expected, Timed& routineTime, Timed& bareTime, int& routineWrong,
                 int& bareWrong) {
  for (int i = 0; i < kWarmUp; ++i) routine(), bare();
  routineTime = bareTime = Timed{};
  const auto batch = [&](const std::function<size_t()>& get, Timed& timed, int& wrong) {
    const double cpuStart = ThreadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) wrong += get() != expected;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timed.seconds += seconds;
    timed.cpuUs += (ThreadCpuSeconds() - cpuStart) * 1e6 / kRequests;
    return seconds;
  };
  std::vector<double> ratios;
  for (int b = 0; b < kRequests / kBatch; ++b) {
    double routineSeconds, bareSeconds;
    if (b % 2 == 0) {
      bareSeconds = batch(bare, bareTime, bareWrong);
      routineSeconds = batch(routine, routineTime, routineWrong);
    } else {
      routineSeconds = batch(routine, routineTime, routineWrong);
      bareSeconds = batch(bare, bareTime, bareWrong);
    }
    ratios.push_back(routineSeconds / bareSeconds);
  }
  return Median(ratios);
}

}  // namespace

int main() {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string body(1024, 'b');
  mvtest::RecordingServer server(
      [&](const mvtest::RecordedRequest&) { return mvtest::Reply::Ok(body); });
  const std::string url = server.Url("/bench");

  // The bare loops send the same header lines as the routines compared with them.
  const std::string agent = "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)";
  BareCurl bare11(
      url, false,
      {"User-Agent: " + agent, "Accept: */*", "Referer: " + url, "Accept-Language: zh-cn"});
  BareCurl bare10(
      url, true, {"User-Agent: Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", "Accept: */*"});
  std::vector<Bare> bares = {
      {"bare libcurl, HTTP/1.1", [&] { return bare11.Get(); }, {}, {}},
      {"bare libcurl, HTTP/1.0", [&] { return bare10.Get(); }, {}, {}},
  };
  mv::HttpRequestObject client;
  std::vector<Variant> variants = {
      {"WinInetRequest", "bare libcurl, HTTP/1.1", [&] { return mv::WinInetRequest(url).size(); }},
      {"HttpRequest", "bare libcurl, HTTP/1.1", [&] { return mv::HttpRequest(url).size(); }},
      {"HttpRequest, reused object", "bare libcurl, HTTP/1.1",
       [&] { return mv::HttpRequest({.url = url, .requestObject = &client}).size(); }},
      {"FetchUrlBytes", "bare libcurl, HTTP/1.0", [&] { return mv::FetchUrlBytes(url).size(); }},
  };
  const auto bareOf = [&](const Variant& v) -> Bare& {
    return *std::find_if(bares.begin(), bares.end(),
                         [&](const Bare& b) { return std::string(b.name) == v.baseline; });
  };

  for (int round = 0; round < kRounds; ++round) {
    for (Variant& v : variants) {
      Bare& bare = bareOf(v);
      Timed routine, baseline;
      v.ratios.push_back(
          TimeRound(v.get, bare.get, body.size(), routine, baseline, v.wrong, bare.wrong));
      bare.seconds.push_back(baseline.seconds);
      bare.cpuUs.push_back(baseline.cpuUs);
      v.cpuExtraUs.push_back(routine.cpuUs - baseline.cpuUs);
    }
  }

  std::printf(
      "%d sequential GETs of a %zu-byte body per routine and round, in turns of %d with its bare "
      "loop; %d rounds\n",
      kRequests, body.size(), kBatch, kRounds);
  std::printf("%-28s %10s\n", "bare loop", "median req/s");
  for (const Bare& b : bares) std::printf("%-28s %10.0f\n", b.name, kRequests / Median(b.seconds));
  std::printf("\n%-28s %7s %15s %15s %10s  %s\n", "routine", "ratio", "middle half", "all rounds",
              "extra CPU", "compared with");
  bool goalsMet = true;
  for (const Variant& v : variants) {
    const double ratio = Median(v.ratios);
    goalsMet &= ratio <= kGoalRatio;
    std::printf("%-28s %7.2f %7.2f..%-6.2f %7.2f..%-6.2f %7.1fus  %s\n", v.name, ratio,
                Quantile(v.ratios, 0.25), Quantile(v.ratios, 0.75), Quantile(v.ratios, 0),
                Quantile(v.ratios, 1), Median(v.cpuExtraUs), v.baseline);
  }
  std::printf(
      "\nratio: median of the per-round ratios (goal at most %.2f: %s); their spread over the\n"
      "middle half of the rounds and over all; extra CPU: the calling thread's CPU per request\n"
      "beyond the bare loop's\n",
      kGoalRatio, goalsMet ? "met" : "MISSED");

  bool allRight = true;
  const auto reportWrong = [&](const char* name, int wrong) {
    if (wrong == 0) return;
    std::printf("%s: %d responses of the wrong length\n", name, wrong);
    allRight = false;
  };
  for (const Bare& b : bares) reportWrong(b.name, b.wrong);
  for (const Variant& v : variants) reportWrong(v.name, v.wrong);
  server.Stop();
  curl_global_cleanup();
  return allRight ? 0 : 1;
}
