// Cost of a log line.  Failure paths log, and some of them run in loops (the loader over a
// hostile image, the monitor every second), so a line whose level is off must cost next to
// nothing: goal, a disabled line within 2 ns of no line at all, and it never builds its
// message.  An enabled line going to a sink that drops it is shown for comparison.
#include <benchmark/benchmark.h>

#include <string>

#include "base/log.h"

namespace {

void BM_NoLine(benchmark::State& state) {
  int value = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(++value);
  }
}
BENCHMARK(BM_NoLine);

void BM_DisabledDebugLine(benchmark::State& state) {
  mv::log::SetRules("");
  int value = 0;
  const std::string host = "www.douyu.com";
  for (auto _ : state) {
    benchmark::DoNotOptimize(++value);
    MV_LOG_DEBUG(mv::log::kHttp) << "request " << value << " to " << host;
  }
}
BENCHMARK(BM_DisabledDebugLine);

void BM_EnabledLineToADroppingSink(benchmark::State& state) {
  mv::log::SetRules("mv.http.debug=true");
  mv::log::SetSink([](const mv::log::Category&, mv::log::Level, std::string_view text) {
    benchmark::DoNotOptimize(text.data());
  });
  int value = 0;
  const std::string host = "www.douyu.com";
  for (auto _ : state) {
    benchmark::DoNotOptimize(++value);
    MV_LOG_DEBUG(mv::log::kHttp) << "request " << value << " to " << host;
  }
  mv::log::SetSink(nullptr);
  mv::log::SetRules("");
}
BENCHMARK(BM_EnabledLineToADroppingSink);

}  // namespace

BENCHMARK_MAIN();
