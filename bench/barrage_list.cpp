// Cost of one pass of today's chat list reader over a 200-entry list of about 400 KB with ten
// new entries at the bottom, next to one conversion of the same list from GBK to UTF-16 by
// iconv.  The pass finds the last entry the previous pass saw by its id and parses only from
// there; the first pass (nothing seen yet) parses the whole list and is reported beside it.
//
// Goal: the pass with ten new entries costs at most one iconv conversion of its list.
#include "chat/barrage_list.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <string>

#include "../tests/chat/barrage_fixtures.h"
#include "base/codepage.h"
#include "chat_monitor_timing.h"

namespace {

using chatbench::IconvGbkToUtf16;
using chatbench::TimeUs;

std::string Id(int n) {
  char id[40];
  std::snprintf(id, sizeof id, "%08x-7b41-4c3f-8e62-%012x", 0x5d0c0000u + n, 0x19a4f0u + n);
  return id;
}

// Badges and decoration as busy rooms show them, so that an entry is about 2 KB.
std::string Badges(int n) {
  std::string b;
  for (int k = 0; k < 6; ++k) {
    b += "<div class=\"FansMedalBox js-fans-dysclick Barrage-icon\" data-rid=\"" +
         std::to_string(100200 + k) +
         "\" style=\"margin-right:4px\"><div class=\"FansMedal "
         "level-" +
         std::to_string((n + k) % 30) +
         " is-made\"><span class=\"FansMedal-name "
         "js-fans-dysclick\" data-rid=\"100200\">粉丝团</span></div></div>";
  }
  return b;
}

std::string Entry(int n) {
  const std::string nick = "观众" + std::to_string(n);
  const std::string level = std::to_string(n % 60 + 1);
  std::string li;
  switch (n % 10) {
    case 3:
      li = barragetest::EnterLi(Id(n), nick, level);
      break;
    case 7:
      li = barragetest::GiftLi(Id(n), nick, level);
      break;
    default:
      li = barragetest::ChatLi(Id(n), nick, level,
                               "这波团战打得好，主播加油，今天的直播真精彩" + std::to_string(n) +
                                   "<img class=\"Emot-image\" rel=\"憨憨\" src=\"//e/x.png\"/>");
  }
  li.insert(li.find("<span class=\"Barrage-nickName"), Badges(n));
  return li;
}

std::string G(const std::string& utf8) { return mv::Utf8ToGbk(utf8); }

}  // namespace

int main() {
  iconv_t cd = chatbench::OpenGbkToUtf16();
  if (!cd) return 1;
  std::string seenItems, newItems;
  for (int n = 0; n < 190; ++n) seenItems += Entry(n);
  for (int n = 190; n < 200; ++n) newItems += Entry(n);
  const std::string before = G(seenItems);
  const std::string list = G(seenItems + newItems);

  const mv::BarrageListState seen = mv::RunBarrageListPass(before, {}).state;
  const mv::BarrageListOutcome next = mv::RunBarrageListPass(list, seen);
  const mv::BarrageListOutcome first = mv::RunBarrageListPass(list, {});

  const double passUs =
      TimeUs([&] { benchmark::DoNotOptimize(mv::RunBarrageListPass(list, seen)); });
  const double firstUs =
      TimeUs([&] { benchmark::DoNotOptimize(mv::RunBarrageListPass(list, {})); }, 3, 5);
  const double iconvUs = TimeUs([&] { benchmark::DoNotOptimize(IconvGbkToUtf16(cd, list)); });
  iconv_close(cd);

  std::printf(
      "list: %zu bytes, 200 entries, %zu queued by the pass after 190 seen, %zu by the "
      "first pass\n\n",
      list.size(), next.entries.size(), first.entries.size());
  std::printf("%-44s %12s %8s\n", "", "time (us)", "ratio");
  std::printf("%-44s %12.1f %8.2f\n", "one GBK->UTF-16 conversion (iconv)", iconvUs, 1.0);
  std::printf("%-44s %12.1f %8.2f  (goal <= 1)\n", "pass with 10 new entries", passUs,
              passUs / iconvUs);
  std::printf("%-44s %12.1f %8.2f\n", "first pass (whole list)", firstUs, firstUs / iconvUs);
  const bool entriesOk = !next.wholeList && next.entries.size() == 10 && first.wholeList;
  if (!entriesOk) std::printf("the passes did not find what the list holds\n");
  return (passUs <= iconvUs && entriesOk) ? 0 : 1;
}
