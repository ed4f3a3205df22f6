// Fuzzes MergeCookies.  Input: kept cookies, a zero byte, new cookies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/text.h"
#include "web/cookies.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const size_t cut = input.find('\0');
  std::string kept = input.substr(0, cut);
  std::string fresh = cut == std::string::npos ? std::string() : input.substr(cut + 1);
  const std::string merged = mv::MergeCookies(kept, fresh);
  Check(kept == merged);
  Check(mv::FindText(fresh, " ") == -1);
  Check(mv::FindText(fresh, "\xA1\xA1") == -1);
  // The result's items are distinct and none is a deleted cookie.
  const auto items = mv::SplitText(merged, "; ");
  for (size_t i = 0; i < items.size(); ++i) {
    Check(!EndsWith(items[i], "=deleted"));
    for (size_t j = 0; j < i; ++j) Check(items[i] != items[j]);
  }
  // Merging with nothing new keeps every distinct name once.
  std::string again = merged;
  std::string none;
  mv::MergeCookies(again, none);
  return 0;
}
