// 1,000 sequential GETs of a 1 KB body from a local server through each request routine,
// against a bare libcurl easy-handle loop doing the same in the same run.
//
// Prints requests per second for every routine and the ratio of its time to the bare loop's
// (1.00 = no overhead; the goal is at most 1.30).  FetchUrlBytes speaks HTTP/1.0, which closes the
// connection after every response, so it is compared with a bare HTTP/1.0 loop.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "net/fetch.h"
#include "support/recording_server.h"
#include "web/http_request.h"
#include "web/wininet_request.h"

namespace {

constexpr int kRequests = 1000;
constexpr int kWarmUp = 50;
constexpr int kRounds = 15;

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
  const char* name;
  const char* baseline;  // name of the variant it is compared with; null for a baseline
  std::function<size_t()> get;
  std::vector<double> seconds;
  std::vector<double> cpuSeconds;  // of the calling thread only (the server has its own)
  int wrong = 0;
};

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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
  mv::HttpRequestObject client;
  std::vector<Variant> variants = {
      {"bare libcurl, HTTP/1.1", nullptr, [&] { return bare11.Get(); }, {}},
      {"bare libcurl, HTTP/1.0", nullptr, [&] { return bare10.Get(); }, {}},
      {"WinInetRequest",
       "bare libcurl, HTTP/1.1",
       [&] { return mv::WinInetRequest(url).size(); },
       {}},
      {"HttpRequest", "bare libcurl, HTTP/1.1", [&] { return mv::HttpRequest(url).size(); }, {}},
      {"HttpRequest, reused object",
       "bare libcurl, HTTP/1.1",
       [&] {
         return mv::HttpRequest(url, 0, {}, nullptr, nullptr, nullptr, nullptr, nullptr, false, {},
                                {}, 0, {}, {}, true, &client)
             .size();
       },
       {}},
      {"FetchUrlBytes",
       "bare libcurl, HTTP/1.0",
       [&] { return mv::FetchUrlBytes(url).size(); },
       {}},
  };

  bool allRight = true;
  for (int round = 0; round < kRounds; ++round) {
    for (Variant& v : variants) {
      for (int i = 0; i < kWarmUp; ++i) v.get();
      const double cpuStart = ThreadCpuSeconds();
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kRequests; ++i) v.wrong += v.get() != body.size();
      v.seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      v.cpuSeconds.push_back(ThreadCpuSeconds() - cpuStart);
    }
  }

  // The machine is shared: rounds alternate between the routines, and the best round of each
  // (the one least disturbed by other work) is compared, next to the median round.
  std::printf("%d sequential GETs of a %zu-byte body, %d rounds per routine\n", kRequests,
              body.size(), kRounds);
  std::printf("%-28s %10s %10s %10s %10s  %s\n", "routine", "best req/s", "ratio", "median",
              "ratio", "compared with");
  for (const Variant& v : variants) {
    const double best = *std::min_element(v.seconds.begin(), v.seconds.end());
    const double median = Median(v.seconds);
    if (!v.baseline) {
      std::printf("%-28s %10.0f %10s %10.0f %10s\n", v.name, kRequests / best, "1.00",
                  kRequests / median, "1.00");
      continue;
    }
    const auto base = std::find_if(variants.begin(), variants.end(), [&](const Variant& b) {
      return std::string(b.name) == v.baseline;
    });
    const double baseBest = *std::min_element(base->seconds.begin(), base->seconds.end());
    std::printf("%-28s %10.0f %10.2f %10.0f %10.2f  %s\n", v.name, kRequests / best,
                best / baseBest, kRequests / median, median / Median(base->seconds), v.baseline);
  }
  // Work done by the calling thread per request: steadier than wall time on a busy machine.
  std::printf("\n%-28s %14s %10s\n", "routine", "caller CPU us", "extra us");
  for (const Variant& v : variants) {
    const double us = Median(v.cpuSeconds) * 1e6 / kRequests;
    if (!v.baseline) {
      std::printf("%-28s %14.1f\n", v.name, us);
      continue;
    }
    const auto base = std::find_if(variants.begin(), variants.end(), [&](const Variant& b) {
      return std::string(b.name) == v.baseline;
    });
    std::printf("%-28s %14.1f %10.1f\n", v.name, us,
                us - Median(base->cpuSeconds) * 1e6 / kRequests);
  }
  for (const Variant& v : variants) {
    if (v.wrong == 0) continue;
    std::printf("%s: %d responses of the wrong length\n", v.name, v.wrong);
    allRight = false;
  }
  server.Stop();
  curl_global_cleanup();
  return allRight ? 0 : 1;
}
