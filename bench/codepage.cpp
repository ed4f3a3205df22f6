// Conversion speed of the code-page layer against a bare iconv call on the same buffer.
// The chat monitor converts the whole chat list every second, so the layer must keep up
// with iconv itself (goal: at least 0.8 of iconv's speed).  Chat text with emoji and other
// characters outside GBK (written as their GB18030 codes) is measured against iconv's
// GB18030 converter.
#include "base/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// About 1 MB of chat-like text: Chinese, ASCII, digits and markup.
std::string MakeMixedGbk() {
  const std::string pieces[] = {
      "<li class=\"Barrage-listItem\"><span class=\"Barrage-nickName\" title=\"",
      "\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7",  // 你好世界
      "\">user_12345</span>",
      "\xBB\xB6\xD3\xAD\xC0\xB4\xB5\xBD\xB1\xBE\xD6\xB1\xB2\xA5\xBC\xE4",  // 欢迎来到本直播间
      " level 32 \xB5\xC8\xBC\xB6\xA3\xBA"
      "15 ",  // 等级：15
      "</li>\r\n",
  };
  std::string out;
  size_t i = 0;
  while (out.size() < (1u << 20)) out += pieces[i++ % 6];
  return out;
}

// The same chat text with a nickname holding emoji and Thai, outside GBK.
std::string MakeMixedWithEmoji() {
  const std::string nickname = "\xD3\xE3\xCD\xE8\x94\x39\xFC\x36\x81\x32\xCE\x39";
  const std::string pieces[] = {
      "<li class=\"Barrage-listItem\"><span class=\"Barrage-nickName\" title=\"",
      nickname,
      "\">user_12345</span>",
      "\xBB\xB6\xD3\xAD\x94\x39\xFC\x36\xC0\xB4\xB5\xBD\xB1\xBE\xD6\xB1",
      " level 32 \xB5\xC8\xBC\xB6\xA3\xBA"
      "15 ",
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
  std::printf("  %-26s ours %8.1f MB/s   iconv %8.1f MB/s   ratio %.2f (goal >= 0.80)\n", name,
              mb / ours, mb / theirs, theirs / ours);
}

struct Converters {
  iconv_t toWide, fromWide, fromUtf8;
};

void Measure(const char* label, const std::string& gbk, const Converters& cv) {
  const std::string utf8 = mv::GbkToUtf8(gbk);
  const double oursRound = BestSeconds([&] {
    const std::u16string u = mv::GbkToUtf16(gbk);
    g_sink = mv::Utf16ToGbk(u).size();
  });
  const double iconvRound = BestSeconds([&] {
    const std::string u = IconvConvert(cv.toWide, gbk, 2);
    g_sink = IconvConvert(cv.fromWide, u, 1).size();
  });
  const double oursUtf8 = BestSeconds([&] { g_sink = mv::Utf8ToGbk(utf8).size(); });
  const double iconvUtf8 = BestSeconds([&] { g_sink = IconvConvert(cv.fromUtf8, utf8, 1).size(); });

  std::printf("%s: %zu bytes GBK, %zu bytes UTF-8\n", label, gbk.size(), utf8.size());
  Report("GBK -> UTF-16 -> GBK", gbk.size(), oursRound, iconvRound);
  Report("UTF-8 -> GBK", utf8.size(), oursUtf8, iconvUtf8);
}

}  // namespace

int main() {
  const Converters gbk{iconv_open("UTF-16LE", "GBK"), iconv_open("GBK", "UTF-16LE"),
                       iconv_open("GBK", "UTF-8")};
  const Converters gb18030{iconv_open("UTF-16LE", "GB18030"), iconv_open("GB18030", "UTF-16LE"),
                           iconv_open("GB18030", "UTF-8")};
  Measure("chat text (iconv GBK)", MakeMixedGbk(), gbk);
  Measure("with emoji (iconv GB18030)", MakeMixedWithEmoji(), gb18030);
  for (const Converters& cv : {gbk, gb18030}) {
    iconv_close(cv.toWide);
    iconv_close(cv.fromWide);
    iconv_close(cv.fromUtf8);
  }
  return 0;
}
