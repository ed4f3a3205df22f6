#include "chat/chat_monitor.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "base/codepage.h"
#include "chat/chat_patterns.h"
#include "web/regex_object.h"

namespace mv {
namespace {

constexpr char kWelcomeLevelOfNoble[] = "100";

// Last occurrence of `needle` that starts a character and ends at or before `end`.
size_t FindLastBefore(std::string_view text, std::string_view needle, size_t end) {
  if (needle.empty() || end < needle.size()) return std::string_view::npos;
  size_t from = end - needle.size();
  for (;;) {
    const size_t hit = text.rfind(needle, from);
    if (hit == std::string_view::npos) return hit;
    if (IsCharStart(text, hit)) return hit;
    if (hit == 0) return std::string_view::npos;
    from = hit - 1;
  }
}

// The tail as the entry patterns expect it: "strong", then "span" cut out.
Text StripTagNames(std::string_view tail) {
  return ReplaceText(ReplaceText(tail, "strong", ""), "span", "");
}

struct EntryPattern {
  const std::string* pattern;
  const char* kind;
};
const EntryPattern kEntryPatterns[] = {
    {&kEnterPattern, kKindWelcome},
    {&kGiftPattern, kKindGift},
    {&kChatPattern, kKindChat},
};

bool Classify(RegexObject& re, std::string_view item, ChatEntry& entry) {
  for (const EntryPattern& p : kEntryPatterns) {
    if (!re.Create(*p.pattern, item) || re.MatchCount() < 1) continue;
    entry.kind = p.kind;
    entry.level = re.SubMatchText(1, 1);
    entry.nickname = re.SubMatchText(1, 2);
    entry.text = (p.pattern == &kChatPattern) ? CleanChatText(re.SubMatchText(1, 3)) : Text();
    return true;
  }
  return false;
}

void NoteGift(const ChatEntry& entry, MonitorOutcome& out) {
  if (NoteGiftSender(out.state.recentGiftSenders, entry.nickname)) out.entries.push_back(entry);
}

void WatchBanner(std::string_view banner, MonitorOutcome& out) {
  if (banner.empty()) return;
  RegexObject re;
  if (!re.Create(kNoblePattern, banner)) return;
  const int count = re.MatchCount();
  for (int n = 1; n <= count; ++n) {
    Text name = re.SubMatchText(n, 1);
    if (name == out.state.lastNobleName) continue;
    out.state.lastNobleName = name;
    Text shown = DecodeCharacterReferences(name);
    out.entries.push_back(ChatEntry{shown, Text(), kKindWelcome, kWelcomeLevelOfNoble});
    out.dumpNames.push_back(std::move(shown));
  }
}

// The anchor is gone from the list: anchor at the last entry the patterns recognise before
// the marker, taking everything up to it as seen.
void Reanchor(std::string_view listBeforeMarker, MonitorOutcome& out) {
  const Text list = StripTagNames(listBeforeMarker);
  RegexObject items;
  if (!items.Create(kListPattern, list)) return;
  RegexObject re;
  ChatEntry entry;
  for (int n = items.MatchCount(); n >= 1; --n) {
    if (Classify(re, items.SubMatchText(n, 1), entry)) {
      out.state.anchor = entry.nickname;
      out.reanchored = true;
      return;
    }
  }
}

}  // namespace

std::string_view TailAfterAnchor(std::string_view text, std::string_view anchor,
                                 std::string_view marker) {
  const size_t m = FindLastBefore(text, marker, text.size());
  if (m == std::string_view::npos) return {};
  const size_t a = FindLastBefore(text, anchor, m);
  if (a == std::string_view::npos) return {};
  return text.substr(a + anchor.size(), m - a - anchor.size());
}

bool ClassifyItem(std::string_view item, ChatEntry& entry) {
  RegexObject re;
  return Classify(re, item, entry);
}

Text DecodeCharacterReferences(std::string_view html) {
  static constexpr struct {
    std::string_view name;
    char value;
  } kNamed[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
  Text out;
  out.reserve(html.size());
  size_t i = 0;
  while (i < html.size()) {
    // '&' and ';' are never part of a double- or four-byte character, so bytes are safe here.
    const size_t amp = html.find('&', i);
    if (amp == std::string_view::npos) break;
    out.append(html.substr(i, amp - i));
    std::string_view rest = html.substr(amp + 1);
    bool decoded = false;
    for (const auto& n : kNamed) {
      if (rest.substr(0, n.name.size()) == n.name) {
        out += n.value;
        i = amp + 1 + n.name.size();
        decoded = true;
        break;
      }
    }
    if (!decoded && rest.size() > 1 && rest[0] == '#') {
      const bool hex = rest[1] == 'x' || rest[1] == 'X';
      const size_t digitsAt = hex ? 2 : 1;
      const size_t semi = rest.find(';');
      if (semi != std::string_view::npos && semi > digitsAt && semi <= digitsAt + 7) {
        const std::string digits(rest.substr(digitsAt, semi - digitsAt));
        char* end = nullptr;
        const unsigned long code = std::strtoul(digits.c_str(), &end, hex ? 16 : 10);
        const bool scalar = code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
        if (end && *end == '\0' && std::isxdigit(static_cast<unsigned char>(digits[0])) && scalar) {
          std::u16string unit;
          if (code >= 0x10000) {
            unit += char16_t(0xD800 + ((code - 0x10000) >> 10));
            unit += char16_t(0xDC00 + ((code - 0x10000) & 0x3FF));
          } else {
            unit += char16_t(code);
          }
          out += Utf16ToGbk(unit);
          i = amp + 1 + semi + 1;
          decoded = true;
        }
      }
    }
    if (!decoded) {
      out += '&';
      i = amp + 1;
    }
  }
  if (i < html.size()) out.append(html.substr(i));
  return out;
}

bool NoteGiftSender(std::vector<Text>& recent, const Text& nickname) {
  if (std::find(recent.begin(), recent.end(), nickname) != recent.end()) return false;
  recent.push_back(nickname);
  while (recent.size() > kRecentGiftSendersLimit) recent.erase(recent.begin());
  return true;
}

Text CleanChatText(std::string_view text) {
  return ReplaceText(ReplaceText(text, "&nbsp;", " "), "??", "");
}

MonitorOutcome RunMonitorPass(std::string_view bannerHtml, std::string_view containerHtml,
                              const MonitorState& state) {
  MonitorOutcome out;
  out.state = state;
  WatchBanner(bannerHtml, out);

  const size_t m = FindLastBefore(containerHtml, kNewMessagesMarker, containerHtml.size());
  if (m == std::string_view::npos) return out;
  const std::string_view anchor = state.anchor;
  const size_t a = FindLastBefore(containerHtml, anchor, m);
  if (a == std::string_view::npos) {
    Reanchor(containerHtml.substr(0, m), out);
    return out;
  }
  const Text tail = StripTagNames(containerHtml.substr(a + anchor.size(), m - a - anchor.size()));
  RegexObject items;
  if (!items.Create(kListPattern, tail)) return out;
  RegexObject re;
  const int count = items.MatchCount();
  for (int n = 1; n <= count; ++n) {
    ChatEntry entry;
    if (!Classify(re, items.SubMatchText(n, 1), entry)) continue;
    // The anchor is searched for in the markup, so it keeps the markup's spelling; the entry
    // carries the nickname as the page shows it.
    out.state.anchor = entry.nickname;
    entry.nickname = DecodeCharacterReferences(entry.nickname);
    if (entry.kind == kKindGift) {
      NoteGift(entry, out);
    } else {
      out.entries.push_back(std::move(entry));
    }
  }
  return out;
}

}  // namespace mv
