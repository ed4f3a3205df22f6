// Conversion speed of the code-page layer against a bare iconv call on the same buffer.
// The chat monitor converts the whole chat list every second, so the layer must keep up
// with iconv itself (goal: at least 0.8 of iconv's speed).
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "base/codepage.h"

namespace {

// About 1 MB of chat-like text: Chinese, ASCII, digits and markup.
std::string MakeMixedGbk() {
  const std::string pieces[] = {
      "<li class=\"Barrage-listItem\"><span class=\"Barrage-nickName\" title=\"",
      "\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7",              // 你好世界
      "\">user_12345</span>",
      "\xBB\xB6\xD3\xAD\xC0\xB4\xB5\xBD\xB1\xBE\xD6\xB1\xB2\xA5\xBC\xE4",  // 欢迎来到本直播间
      " level 32 \xB5\xC8\xBC\xB6\xA3\xBA" "15 ",       // 等级：15
      "</li>\r\n",
  };
  std::string out;
  size_t i = 0;
  while (out.size() < (1u << 20)) out += pieces[i++ % 6];
  return out;
}

template <typename F>
double BestSeconds(F&& f, int rounds = 30) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    const auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
  }
  return best;
}

std::string IconvConvert(iconv_t cd, const std::string& in, size_t outFactor) {
  std::string out(in.size() * outFactor + 16, '\0');
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = out.data();
  size_t ol = out.size();
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv(cd, &ip, &il, &op, &ol);
  out.resize(out.size() - ol);
  return out;
}

volatile size_t g_sink;

void Report(const char* name, size_t bytes, double ours, double theirs) {
  const double mb = bytes / 1e6;
  std::printf("%-28s ours %8.1f MB/s   iconv %8.1f MB/s   ratio %.2f (goal >= 0.80)\n", name,
              mb / ours, mb / theirs, theirs / ours);
}

}  // namespace

int main() {
  const std::string gbk = MakeMixedGbk();
  const std::string utf8 = mv::GbkToUtf8(gbk);

  iconv_t toWide = iconv_open("UTF-16LE", "GBK");
  iconv_t fromWide = iconv_open("GBK", "UTF-16LE");
  iconv_t fromUtf8 = iconv_open("GBK", "UTF-8");

  const double oursRound = BestSeconds([&] {
    const std::u16string u = mv::GbkToUtf16(gbk);
    g_sink = mv::Utf16ToGbk(u).size();
  });
  const double iconvRound = BestSeconds([&] {
    const std::string u = IconvConvert(toWide, gbk, 2);
    g_sink = IconvConvert(fromWide, u, 1).size();
  });
  const double oursUtf8 = BestSeconds([&] { g_sink = mv::Utf8ToGbk(utf8).size(); });
  const double iconvUtf8 = BestSeconds([&] { g_sink = IconvConvert(fromUtf8, utf8, 1).size(); });

  std::printf("input: %zu bytes GBK, %zu bytes UTF-8\n", gbk.size(), utf8.size());
  Report("GBK -> UTF-16 -> GBK", gbk.size(), oursRound, iconvRound);
  Report("UTF-8 -> GBK", utf8.size(), oursUtf8, iconvUtf8);
  iconv_close(toWide);
  iconv_close(fromWide);
  iconv_close(fromUtf8);
  return 0;
}
