// Cost of the chat monitor's patterns over a 400 KB chat list of 200 entries.
//
// Prints the time per pass of
//  - the list pattern's whole global match through RegexObject (from the GBK text, and from
//    the UTF-16 text the browser delivers) and through PCRE2 called directly on the same
//    UTF-16 buffer with the same compile options;
//  - a whole monitor pass (list pattern, then the three entry patterns per item);
//  - one conversion of the list from GBK to UTF-16 with iconv and with mv::GbkToUtf16;
//  - the direct loop when PCRE2 re-validates the subject at every match (what a loop without
//    PCRE2_NO_UTF_CHECK costs),
// and the ratios the wrapper is held to: wrapper / direct PCRE2 <= 1.3 and list match /
// one iconv conversion <= 3.
#define PCRE2_CODE_UNIT_WIDTH 16
#include "support/chat_patterns.h"

#include <benchmark/benchmark.h>
#include <iconv.h>
#include <pcre2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "chat_monitor_timing.h"
#include "web/regex_object.h"

namespace {

using chatbench::IconvGbkToUtf16;
using chatbench::TimeUs;

// The same compile options the regular-expression object uses for its default options.
pcre2_code* CompileDirect(const std::string& gbkPattern) {
  const std::u16string pattern = mv::GbkToUtf16(gbkPattern);
  pcre2_compile_context* ctx = pcre2_compile_context_create(nullptr);
  pcre2_set_newline(ctx, PCRE2_NEWLINE_ANYCRLF);
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS |
                                       PCRE2_MATCH_UNSET_BACKREF | PCRE2_NEVER_BACKSLASH_C |
                                       PCRE2_CASELESS | PCRE2_MULTILINE,
                                   &error, &offset, ctx);
  pcre2_compile_context_free(ctx);
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return code;
}

struct Direct {
  pcre2_code* code;
  pcre2_match_data* data;
  explicit Direct(const std::string& pattern)
      : code(CompileDirect(pattern)), data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~Direct() {
    pcre2_match_data_free(data);
    pcre2_code_free(code);
  }
  // Global match loop over `subject`; the offsets of every match go to `out`.
  int MatchAll(std::u16string_view subject, bool validateEachTime,
               std::vector<PCRE2_SIZE>* out = nullptr, bool global = true) {
    const auto* text = reinterpret_cast<PCRE2_SPTR>(subject.data());
    size_t start = 0;
    int count = 0;
    uint32_t options = 0;
    while (start <= subject.size()) {
      const int rc = pcre2_match(code, text, subject.size(), start, options, data, nullptr);
      if (rc < 0) break;
      if (!validateEachTime) options = PCRE2_NO_UTF_CHECK;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
      if (out) out->insert(out->end(), ov, ov + 2 * rc);
      ++count;
      if (!global) break;
      start = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    return count;
  }
};

}  // namespace

int main() {
  const std::string list = mvtest::ChatList(200, true);
  const std::u16string list16 = mv::GbkToUtf16(list);
  iconv_t cd = iconv_open("UTF-16LE", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    std::fprintf(stderr, "iconv GBK -> UTF-16LE is not available\n");
    return 1;
  }
  std::printf("chat list: %zu bytes GBK, %zu UTF-16 units, 200 entries\n", list.size(),
              list16.size());

  Direct listDirect(mvtest::kListPattern);
  Direct entryDirect[3] = {Direct(mvtest::kEnterPattern), Direct(mvtest::kGiftPattern),
                           Direct(mvtest::kChatPattern)};
  mv::RegexObject re;
  mv::RegexObject entry;
  const std::string* entryPatterns[3] = {&mvtest::kEnterPattern, &mvtest::kGiftPattern,
                                         &mvtest::kChatPattern};

  int sink = 0;
  const double iconvUs = TimeUs([&] { benchmark::DoNotOptimize(IconvGbkToUtf16(cd, list)); });
  const double mvConvUs = TimeUs([&] { benchmark::DoNotOptimize(mv::GbkToUtf16(list)); });

  const double listDirectUs = TimeUs([&] { sink += listDirect.MatchAll(list16, false); });
  const double listWrapper16Us = TimeUs([&] {
    re.CreateUtf16(mvtest::kListPattern, list16);
    sink += re.MatchCount();
  });
  const double listWrapperGbkUs = TimeUs([&] {
    re.Create(mvtest::kListPattern, list);
    sink += re.MatchCount();
  });
  const double listRevalidateUs = TimeUs([&] { sink += listDirect.MatchAll(list16, true); }, 1, 3);

  // A whole pass: items cut by the list pattern, each classified by the first entry pattern
  // that matches; the group texts are read as the monitor reads them.
  const double passWrapperUs = TimeUs(
      [&] {
        re.Create(mvtest::kListPattern, list);
        for (int n = 1; n <= re.MatchCount(); ++n) {
          const std::string item = re.SubMatchText(n, 1);
          for (const std::string* pattern : entryPatterns) {
            entry.Create(*pattern, item);
            if (entry.MatchCount() > 0) {
              sink += static_cast<int>(entry.SubMatchText(1, 1).size() +
                                       entry.SubMatchText(1, 2).size() +
                                       entry.SubMatchText(1, 3).size());
              break;
            }
          }
        }
      },
      5, 9);
  const double passDirectUs = TimeUs(
      [&] {
        std::vector<PCRE2_SIZE> items;
        listDirect.MatchAll(list16, false, &items);
        for (size_t k = 0; k < items.size(); k += 4) {
          const std::u16string_view item(list16.data() + items[k + 2], items[k + 3] - items[k + 2]);
          for (Direct& d : entryDirect) {
            std::vector<PCRE2_SIZE> groups;
            if (d.MatchAll(item, false, &groups, false) > 0) {
              for (size_t g = 2; g + 1 < groups.size(); g += 2) {
                if (groups[g] != PCRE2_UNSET) {
                  sink += static_cast<int>(
                      mv::Utf16ToGbk(item.substr(groups[g], groups[g + 1] - groups[g])).size());
                }
              }
              break;
            }
          }
        }
      },
      5, 9);
  benchmark::DoNotOptimize(sink);
  iconv_close(cd);

  std::printf("\n%-58s %12s\n", "time per pass", "microseconds");
  std::printf("%-58s %12.1f\n", "one conversion GBK -> UTF-16, iconv", iconvUs);
  std::printf("%-58s %12.1f\n", "one conversion GBK -> UTF-16, mv::GbkToUtf16", mvConvUs);
  std::printf("%-58s %12.1f\n", "list pattern, PCRE2 directly on the UTF-16 buffer", listDirectUs);
  std::printf("%-58s %12.1f\n", "list pattern, RegexObject on the UTF-16 text", listWrapper16Us);
  std::printf("%-58s %12.1f\n", "list pattern, RegexObject on the GBK text (converts)",
              listWrapperGbkUs);
  std::printf("%-58s %12.1f\n", "list pattern, PCRE2 re-validating at every match",
              listRevalidateUs);
  std::printf("%-58s %12.1f\n", "monitor pass (list + entry patterns), RegexObject, GBK",
              passWrapperUs);
  std::printf("%-58s %12.1f\n", "monitor pass, PCRE2 directly on the UTF-16 buffer", passDirectUs);

  const double overhead = listWrapper16Us / listDirectUs;
  const double toIconv = listWrapper16Us / iconvUs;
  std::printf("\nratios\n");
  std::printf("%-58s %12.2f  (goal <= 1.3)\n", "list: RegexObject (UTF-16) / PCRE2 direct",
              overhead);
  std::printf("%-58s %12.2f\n", "list: RegexObject (GBK, incl. conversion) / PCRE2 direct",
              listWrapperGbkUs / listDirectUs);
  std::printf("%-58s %12.2f\n", "pass: RegexObject / PCRE2 direct", passWrapperUs / passDirectUs);
  std::printf("%-58s %12.2f  (goal <= 3)\n", "list: RegexObject (UTF-16) / one iconv conversion",
              toIconv);
  std::printf("%-58s %12.2f\n", "list: RegexObject (GBK) / one iconv conversion",
              listWrapperGbkUs / iconvUs);
  std::printf("%-58s %12.2f\n", "list: RegexObject (UTF-16) / one mv::GbkToUtf16",
              listWrapper16Us / mvConvUs);
  std::printf("%-58s %12.2f\n", "list: re-validating loop / validated-once loop",
              listRevalidateUs / listDirectUs);
  return (overhead <= 1.3 && toIconv <= 3.0) ? 0 : 1;
}
