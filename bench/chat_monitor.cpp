// Cost of one chat monitor pass over chat lists of 50 KB, 400 KB and 2 MB, each with ten new
// entries after the anchor, next to one conversion of the same list from GBK to UTF-16 by
// iconv.  Only the tail after the anchor is classified, so a pass costs the two reverse
// searches over the list plus ten entries' classification.
//
// Goals: the 400 KB pass costs at most one iconv conversion of its list, and the 2 MB pass at
// most 5.5 times the 400 KB pass (the cost grows linearly with the list).
#include "chat/chat_monitor.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <string>

#include "chat_monitor_timing.h"
#include "support/chat_patterns.h"

namespace {

using chatbench::IconvGbkToUtf16;
using chatbench::TimeUs;

// "锚点观众": a nickname that occurs nowhere else in the list.
const std::string kAnchor = "\xC3\xAA\xB5\xE3\xB9\xDB\xD6\xDA";

// The container as the page holds it: the decorated list up to about `bytes`, the anchor's
// chat line, ten new entries, and the new-messages notice.
std::string Container(size_t bytes) {
  std::string items;
  int i = 0;
  while (items.size() < bytes) {
    std::string item = (i % 10 == 3)   ? mvtest::EnterItem(i)
                       : (i % 10 == 7) ? mvtest::GiftItem(i)
                                       : mvtest::ChatItem(i);
    item.insert(item.find('>') + 1, mvtest::Decoration(i));
    items += item + "\n";
    ++i;
  }
  items +=
      "<li class=\"Barrage-listItem\"><a title=\"\xB5\xC8\xBC\xB6\xA3\xBA"
      "20\"></a>"
      "<a data-nn=\"" +
      kAnchor + "\">" + kAnchor +
      "</a><span>\xA3\xBA</span>"
      "<div chatid=\"z\">hello</div></li>\n";
  for (int k = 0; k < 10; ++k) {
    const int n = 100000 + k;
    std::string item = (k % 3 == 0)   ? mvtest::EnterItem(n)
                       : (k % 3 == 1) ? mvtest::GiftItem(n)
                                      : mvtest::ChatItem(n);
    item.insert(item.find('>') + 1, mvtest::Decoration(n));
    items += item + "\n";
  }
  return "<div><a>\xC7\xE5\xC6\xC1</a></div><ul id=\"js-barrage-list\">" + items +
         "</ul><div class=\"Barrage-newMsg\"><span>10\xCC\xF5\xD0\xC2\xCF\xFB\xCF\xA2</span></div>";
}

}  // namespace

int main() {
  iconv_t cd = chatbench::OpenGbkToUtf16();
  if (!cd) return 1;
  mv::MonitorState state;
  state.anchor = kAnchor;

  struct Row {
    const char* label;
    size_t bytes;
    double passUs = 0, iconvUs = 0;
    size_t size = 0, entries = 0;
  } rows[] = {{"50 KB", 50 * 1024}, {"400 KB", 400 * 1024}, {"2 MB", 2 * 1024 * 1024}};

  for (Row& row : rows) {
    const std::string container = Container(row.bytes);
    row.size = container.size();
    row.entries = mv::RunMonitorPass("", container, state).entries.size();
    const int calls = row.bytes > 1024 * 1024 ? 5 : 20;
    row.passUs =
        TimeUs([&] { benchmark::DoNotOptimize(mv::RunMonitorPass("", container, state)); }, calls);
    row.iconvUs = TimeUs([&] { benchmark::DoNotOptimize(IconvGbkToUtf16(cd, container)); }, calls);
  }
  iconv_close(cd);

  std::printf("%-8s %10s %8s %14s %14s %8s\n", "list", "bytes", "entries", "pass (us)",
              "iconv (us)", "ratio");
  for (const Row& row : rows) {
    std::printf("%-8s %10zu %8zu %14.1f %14.1f %8.2f\n", row.label, row.size, row.entries,
                row.passUs, row.iconvUs, row.passUs / row.iconvUs);
  }
  const double toIconv = rows[1].passUs / rows[1].iconvUs;
  const double growth = rows[2].passUs / rows[1].passUs;
  std::printf("\n%-50s %8.2f  (goal <= 1)\n", "400 KB pass / one iconv conversion", toIconv);
  std::printf("%-50s %8.2f  (goal <= 5.5)\n", "2 MB pass / 400 KB pass", growth);
  bool entriesOk = true;
  for (const Row& row : rows) entriesOk = entriesOk && row.entries == 10;
  if (!entriesOk) std::printf("a pass did not find the ten new entries\n");
  return (toIconv <= 1.0 && growth <= 5.5 && entriesOk) ? 0 : 1;
}
