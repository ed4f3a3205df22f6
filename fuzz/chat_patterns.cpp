// Fuzzes the regular-expression object with the chat monitor's patterns over arbitrary
// subjects, and with short arbitrary patterns.
//
// Input: one mode byte, then
//  - mode bit 0 clear: the subject, run as the monitor does (banner, list, entry patterns);
//  - mode bit 0 set: a pattern up to the first line feed, then the subject; the other mode
//    bits choose the options.
#include "../tests/support/chat_patterns.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/codepage.h"
#include "base/log.h"
#include "web/regex_object.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Positions are byte offsets in the subject as given, at a character's start: decoding the
// subject from there begins with the text's characters.  (Bytes that are not GBK come back in
// a match text as the replacement character's code, so the bytes themselves may differ.)
bool FoundAt(const std::string& subject, int position, const std::string& text) {
  if (position < 0 || static_cast<size_t>(position) > subject.size()) return false;
  const std::u16string rest = mv::GbkToUtf16(std::string_view(subject).substr(position));
  return rest.starts_with(mv::GbkToUtf16(text));
}

// Every match text must be found at the byte position the object reports.
void CheckMatches(const mv::RegexObject& re, const std::string& subject) {
  const int count = re.MatchCount();
  Check(count >= 0);
  const int groups = re.SubMatchCount();
  Check(groups >= 0);
  for (int n = 0; n <= count + 1; ++n) {
    int position = 0;
    const std::string text = re.MatchText(n, position);
    Check(position >= -2);
    if (n < 1 || n > count) Check(text.empty());
    if (n >= 1 && n <= count) {
      Check(position >= re.FirstIndex(n));
      Check(FoundAt(subject, position, text));
    } else {
      Check(position == -2);
    }
    for (int g = 0; g <= groups + 1; ++g) {
      int gp = 0;
      const std::string group = re.SubMatchText(n, g, gp);
      if (g < 1 || g > groups) Check(group.empty());
      Check(group.size() <= text.size() || n < 1 || n > count);
      if (gp >= 0) Check(FoundAt(subject, gp, group));
      if (gp == -2) Check(group.empty());
    }
  }
}

void RunMonitor(const std::string& subject) {
  mv::RegexObject banner;
  banner.Create(mvtest::kNoblePattern, subject);
  CheckMatches(banner, subject);

  mv::RegexObject list;
  Check(list.Create(mvtest::kListPattern, subject));
  CheckMatches(list, subject);
  mv::RegexObject entry;
  for (int n = 1; n <= list.MatchCount(); ++n) {
    const std::string item = list.SubMatchText(n, 1);
    for (const std::string* pattern :
         {&mvtest::kEnterPattern, &mvtest::kGiftPattern, &mvtest::kChatPattern}) {
      Check(entry.Create(*pattern, item));
      CheckMatches(entry, item);
      if (entry.MatchCount() > 0) {
        entry.SubMatchText(1, 1);
        entry.SubMatchText(1, 2);
        entry.SubMatchText(1, 3);
        if (pattern == &mvtest::kGiftPattern) {
          // What follows a gift line's match is cut into pieces, each tried for a count.
          mv::RegexObject pieces;
          Check(pieces.Create(mv::kGiftPiecePattern, item));
          CheckMatches(pieces, item);
          mv::RegexObject count;
          Check(count.Create(mv::kGiftCountPattern, item));
          CheckMatches(count, item);
        }
        break;
      }
    }
  }
}

}  // namespace

// Bad patterns by the million would each write a warning; QT_LOGGING_RULES turns them back on.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::getenv("QT_LOGGING_RULES") == nullptr) mv::log::SetRules("mv.*=false");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const unsigned mode = data[0];
  std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((mode & 1) == 0) {
    RunMonitor(rest);
    return 0;
  }
  const size_t cut = rest.find('\n');
  const std::string pattern = rest.substr(0, cut);
  const std::string subject = cut == std::string::npos ? std::string() : rest.substr(cut + 1);
  if (pattern.size() > 64) return 0;
  mv::RegexObject re;
  const bool created = re.Create(pattern, subject, mode & 2, mode & 4, mode & 8, mode & 16);
  if (!created) Check(re.MatchCount() == 0 && re.ReplaceMatches("x").empty());
  CheckMatches(re, subject);
  re.ReplaceMatches("<$1|$&|$`|$'|$$|$99|$0|$>");
  re.GetPattern();
  mv::RegexObject copy = re;
  Check(copy.MatchCount() == re.MatchCount());
  return 0;
}
