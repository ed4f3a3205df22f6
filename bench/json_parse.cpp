// Parsing JSON objects with very many members through JsonObject, and reading every member
// back by name.
//
// Goals: an object of 160,000 members parses in under 0.5 s, and one of 320,000 members in at
// most 2.5 times that (time in proportion to the size, not to its square).  The two sizes are
// timed alternately, round by round, and the ratio is taken within each round.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "web/json_object.h"

namespace {

constexpr int kRounds = 7;
constexpr size_t kSmall = 160000;
constexpr size_t kLarge = 320000;

std::string MemberName(size_t i) { return "member_" + std::to_string(i * 7919 % 1000003); }

// {"member_…":i, …} with names in no sorted order and a mix of value types.
std::string ObjectOf(size_t members) {
  std::string json = "{";
  for (size_t i = 0; i < members; ++i) {
    if (i) json += ',';
    json += '"' + MemberName(i) + "\":";
    switch (i % 3) {
      case 0:
        json += std::to_string(i);
        break;
      case 1:
        json += "\"text " + std::to_string(i) + '"';
        break;
      default:
        json += "[true,null]";
    }
  }
  return json + "}";
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Timing {
  double parse = 0;
  double parseCpu = 0;  // of this thread: what the machine's other work does not inflate
  double lookups = 0;
  bool right = true;
};

Timing Measure(const std::string& json, size_t members) {
  Timing t;
  mv::JsonObject doc;
  const double cpuStart = ThreadCpuSeconds();
  auto start = std::chrono::steady_clock::now();
  t.right = doc.Parse(json) && doc.MemberCount() == static_cast<int>(members);
  t.parse = Seconds(start);
  t.parseCpu = ThreadCpuSeconds() - cpuStart;
  start = std::chrono::steady_clock::now();
  for (size_t i = 0; i < members; i += 3) t.right &= doc.GetNumber(MemberName(i)) == double(i);
  t.lookups = Seconds(start);
  return t;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const std::string small = ObjectOf(kSmall);
  const std::string large = ObjectOf(kLarge);
  std::vector<double> smallParse, largeParse, smallCpu, largeCpu, ratios, smallLookups,
      largeLookups;
  bool right = true;
  for (int round = 0; round < kRounds; ++round) {
    // Alternate which size goes first, so that neither always meets a warmer machine.
    Timing s, l;
    if (round % 2 == 0) {
      s = Measure(small, kSmall);
      l = Measure(large, kLarge);
    } else {
      l = Measure(large, kLarge);
      s = Measure(small, kSmall);
    }
    right &= s.right && l.right;
    smallParse.push_back(s.parse);
    largeParse.push_back(l.parse);
    smallCpu.push_back(s.parseCpu);
    largeCpu.push_back(l.parseCpu);
    ratios.push_back(l.parse / s.parse);
    smallLookups.push_back(s.lookups);
    largeLookups.push_back(l.lookups);
  }

  // The best round is the one least disturbed by the machine's other work.
  const double smallBest = *std::min_element(smallParse.begin(), smallParse.end());
  const double ratio = Median(ratios);
  std::printf("JSON object parse, %d rounds, sizes alternating\n", kRounds);
  std::printf("%-8s %8s %8s %8s %8s %16s\n", "members", "bytes", "best s", "median s", "CPU s",
              "lookups s (1/3)");
  std::printf("%-8zu %8zu %8.3f %8.3f %8.3f %16.3f\n", kSmall, small.size(), smallBest,
              Median(smallParse), Median(smallCpu), Median(smallLookups));
  std::printf("%-8zu %8zu %8.3f %8.3f %8.3f %16.3f\n", kLarge, large.size(),
              *std::min_element(largeParse.begin(), largeParse.end()), Median(largeParse),
              Median(largeCpu), Median(largeLookups));
  std::printf(
      "ratio %zu/%zu per round: median %.2f, spread %.2f .. %.2f, of CPU time %.2f (goal at "
      "most 2.50)\n",
      kLarge, kSmall, ratio, *std::min_element(ratios.begin(), ratios.end()),
      *std::max_element(ratios.begin(), ratios.end()), Median(largeCpu) / Median(smallCpu));
  std::printf("%zu members in %.3f s: %s the goal of 0.5 s; ratio %.2f: %s the goal\n", kSmall,
              smallBest, smallBest < 0.5 ? "meets" : "MISSES", ratio,
              ratio <= 2.5 ? "meets" : "MISSES");
  if (!right) std::printf("wrong results: a document or member did not read back\n");
  return right ? 0 : 1;
}
