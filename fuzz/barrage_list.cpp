// Fuzzes the reader of today's room page list: viewers write the page's text, so the list's
// HTML can hold anything.  The input is cut at each "\n--\n" into up to four passes (program
// text, as the browser view hands it over), run one after the other with the state carried.
#include "chat/barrage_list.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/codepage.h"
#include "base/log.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckOutcome(const mv::BarrageListOutcome& out) {
  Check(out.state.seenIds.size() <= mv::kSeenIdsLimit);
  Check(out.state.recentGiftSenders.size() <= 10);
  for (const mv::ChatEntry& e : out.entries) {
    Check(!e.nickname.empty());
    Check(mv::GbkToUtf16(e.nickname).size() <= 100);  // 50 characters, at most two units each
    for (const char c : e.level) Check(c >= '0' && c <= '9');
    Check(e.kind == mv::kKindWelcome || e.kind == mv::kKindGift || e.kind == mv::kKindChat);
    if (e.kind != mv::kKindChat) Check(e.text.empty());
    if (e.kind != mv::kKindGift) Check(e.gift.empty() && e.count.empty());
    Check(mv::GbkToUtf16(e.gift).size() <= 100);
    for (const char c : e.count) Check(c >= '0' && c <= '9');
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv("QT_LOGGING_RULES") == nullptr) mv::log::SetRules("mv.*=false");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  mv::BarrageListState state;
  size_t at = 0;
  for (int pass = 0; pass < 4 && at <= input.size(); ++pass) {
    const size_t cut = input.find("\n--\n", at);
    const std::string_view text =
        input.substr(at, cut == std::string_view::npos ? std::string_view::npos : cut - at);
    const mv::BarrageListOutcome out = mv::RunBarrageListPass(text, state);
    CheckOutcome(out);
    state = out.state;
    if (cut == std::string_view::npos) break;
    at = cut + 4;
  }
  return 0;
}
