// Timing helpers of the chat benchmarks: the best time of several rounds, and one GBK to
// UTF-16 conversion by iconv (the yardstick the chat monitor's costs are set against).
#pragma once

#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace chatbench {

// Best of `rounds` timed rounds, in microseconds per call (after one call to warm up).
inline double TimeUs(const std::function<void()>& body, int callsPerRound = 20, int rounds = 15) {
  using Clock = std::chrono::steady_clock;
  body();
  double best = 1e300;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    for (int i = 0; i < callsPerRound; ++i) body();
    const double us =
        std::chrono::duration<double, std::micro>(Clock::now() - start).count() / callsPerRound;
    best = std::min(best, us);
  }
  return best;
}

// A GBK to UTF-16LE converter for IconvGbkToUtf16; null after saying so on standard error
// when iconv has none.  Closed with iconv_close.
inline iconv_t OpenGbkToUtf16() {
  iconv_t cd = iconv_open("UTF-16LE", "GBK");
  if (cd != reinterpret_cast<iconv_t>(-1)) return cd;
  std::fprintf(stderr, "iconv GBK -> UTF-16LE is not available\n");
  return nullptr;
}

// `cd` converts GBK to UTF-16LE (OpenGbkToUtf16).
inline std::u16string IconvGbkToUtf16(iconv_t cd, const std::string& gbk) {
  std::u16string out(gbk.size() + 1, u'\0');
  char* in = const_cast<char*>(gbk.data());
  size_t inLeft = gbk.size();
  char* o = reinterpret_cast<char*>(out.data());
  size_t outLeft = out.size() * 2;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv(cd, &in, &inLeft, &o, &outLeft);
  out.resize(out.size() - outLeft / 2);
  return out;
}

}  // namespace chatbench
