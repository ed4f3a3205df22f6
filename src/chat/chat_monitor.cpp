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
constexpr size_t kGiftNameLimitChars = 50;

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

// Markup as the entry patterns read it ("strong", then "span" cut out, so that tags such as
// "<span>" become "<>"), remembering where each byte came from.  What a pattern finds is then
// taken back from the markup as the page wrote it: a nickname "AspanB" stays "AspanB", and is
// found again when it is searched for as the anchor.
class PatternText {
 public:
  explicit PatternText(std::string_view markup) : markup_(markup), text_(markup) {
    from_.resize(markup.size() + 1);
    for (size_t k = 0; k <= markup.size(); ++k) from_[k] = k;
    CutOut("strong");
    CutOut("span");
  }

  const Text& text() const { return text_; }

  // The markup behind text()[begin, end), widened over what was cut out at either edge.
  std::string_view Markup(size_t begin, size_t end) const {
    end = std::min(end, text_.size());
    begin = std::min(begin, end);
    const size_t first = begin == 0 ? 0 : from_[begin - 1] + 1;
    return markup_.substr(first, from_[end] - first);
  }

 private:
  // Removes every `needle` as ReplaceText does (whole characters only), keeping the offsets.
  void CutOut(std::string_view needle) {
    Text text;
    std::vector<size_t> from;
    size_t pos = 0;
    for (int hit; (hit = FindText(text_, needle, static_cast<int>(pos) + 1)) > 0;) {
      const size_t at = static_cast<size_t>(hit) - 1;
      text.append(text_, pos, at - pos);
      from.insert(from.end(), from_.begin() + pos, from_.begin() + at);
      pos = at + needle.size();
    }
    if (pos == 0) return;
    text.append(text_, pos);
    from.insert(from.end(), from_.begin() + pos, from_.end());  // with the end's own offset
    text_ = std::move(text);
    from_ = std::move(from);
  }

  std::string_view markup_;
  Text text_;
  std::vector<size_t> from_;  // from_[k]: markup offset of text_[k]; one more for the end
};

struct EntryPattern {
  const std::string* pattern;
  const char* kind;
};
const EntryPattern kEntryPatterns[] = {
    {&kEnterPattern, kKindWelcome},
    {&kGiftPattern, kKindGift},
    {&kChatPattern, kKindChat},
};

// An item that an entry pattern recognised: its kind and level, and where its nickname and
// chat text lie in the pattern text (byte offsets, end excluded).
struct Recognised {
  const char* kind = nullptr;
  Text level;
  size_t nicknameBegin = 0, nicknameEnd = 0, textBegin = 0, textEnd = 0;
  size_t giftBegin = 0, giftEnd = 0;  // a gift's: the rest of the item after the match
};

// Offsets are those of `item` within `list`, which the positions are counted from.
bool Classify(RegexObject& re, std::string_view item, size_t itemAt, Recognised& found) {
  for (const EntryPattern& p : kEntryPatterns) {
    if (!re.Create(*p.pattern, item) || re.MatchCount() < 1) continue;
    found.kind = p.kind;
    found.level = re.SubMatchText(1, 1);
    int at = -2;
    const Text nickname = re.SubMatchText(1, 2, at);
    found.nicknameBegin = itemAt + static_cast<size_t>(at);
    found.nicknameEnd = found.nicknameBegin + nickname.size();
    found.textBegin = found.textEnd = found.nicknameEnd;
    if (p.pattern == &kChatPattern) {
      const Text text = re.SubMatchText(1, 3, at);
      found.textBegin = itemAt + static_cast<size_t>(at);
      found.textEnd = found.textBegin + text.size();
    }
    if (p.pattern == &kGiftPattern) {
      const Text match = re.MatchText(1, at);
      found.giftBegin = itemAt + static_cast<size_t>(at) + match.size();
      found.giftEnd = itemAt + item.size();
    }
    return true;
  }
  return false;
}

// A piece of a gift line as the page shows it: character references decoded, line breaks and
// tabs as spaces, blanks trimmed.
Text ShownPiece(std::string_view markup) {
  Text piece = DecodeCharacterReferences(markup);
  for (char& c : piece) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  return TrimText(piece);
}

// The pieces of a gift line's markup after "赠送给主播": texts and images' names, in order.
std::vector<Text> GiftPieces(std::string_view markup) {
  std::vector<Text> pieces;
  RegexObject re;
  if (markup.empty() || !re.Create(kGiftPiecePattern, markup)) return pieces;
  const int count = re.MatchCount();
  for (int n = 1; n <= count; ++n) {
    int at = -2;
    Text raw = re.SubMatchText(n, 1, at);
    if (at < 0) raw = re.SubMatchText(n, 2, at);
    if (at < 0) continue;  // a tag
    Text piece = ShownPiece(raw);
    if (!piece.empty()) pieces.push_back(std::move(piece));
  }
  return pieces;
}

// At most `limit` characters of `text`, never cut inside a character.
Text FirstChars(std::string_view text, size_t limit) {
  size_t i = 0;
  for (size_t chars = 0; i < text.size() && chars < limit; ++chars) i += CharLength(text, i);
  return Text(text.substr(0, std::min(i, text.size())));
}

// The entry as the page shows it, and the anchor as the markup spells it.
ChatEntry MakeEntry(const PatternText& list, const Recognised& found, Text& anchor) {
  anchor = Text(list.Markup(found.nicknameBegin, found.nicknameEnd));
  ChatEntry entry;
  entry.kind = found.kind;
  entry.level = found.level;
  entry.nickname = DecodeCharacterReferences(anchor);
  if (entry.kind == kKindChat)
    entry.text = CleanChatText(list.Markup(found.textBegin, found.textEnd));
  if (entry.kind == kKindGift)
    ReadGiftPieces(GiftPieces(list.Markup(found.giftBegin, found.giftEnd)), entry.gift,
                   entry.count);
  return entry;
}

// Runs `visit(entry, anchor, anchorItem)` for the recognised items of the list, in page order
// (anchorItem: the markup from the nickname to the end of the item); with `lastOnly`, for the
// last one only (the items are tried from the end).
template <class Visit>
void ForEachEntry(std::string_view markup, Visit visit, bool lastOnly = false) {
  const PatternText list(markup);
  RegexObject items;
  if (!items.Create(kListPattern, list.text())) return;
  RegexObject re;
  const int count = items.MatchCount();
  for (int k = 1; k <= count; ++k) {
    const int n = lastOnly ? count + 1 - k : k;
    int at = -2;
    const Text item = items.SubMatchText(n, 1, at);
    Recognised found;
    if (at < 0 || !Classify(re, item, static_cast<size_t>(at), found)) continue;
    Text anchor;
    ChatEntry entry = MakeEntry(list, found, anchor);
    Text anchorItem(list.Markup(found.nicknameBegin, static_cast<size_t>(at) + item.size()));
    visit(std::move(entry), std::move(anchor), std::move(anchorItem));
    if (lastOnly) return;
  }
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
  ForEachEntry(
      listBeforeMarker,
      [&](ChatEntry, Text anchor, Text anchorItem) {
        out.state.anchor = std::move(anchor);
        out.state.anchorItem = std::move(anchorItem);
        out.reanchored = true;
      },
      /*lastOnly=*/true);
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
  const PatternText list(item);
  RegexObject re;
  Recognised found;
  if (!Classify(re, list.text(), 0, found)) return false;
  Text anchor;
  entry = MakeEntry(list, found, anchor);
  return true;
}

Text DecodeCharacterReferences(std::string_view html) {
  static constexpr struct {
    std::string_view name;
    char value;
  } kNamed[] = {{"amp;", '&'},  {"lt;", '<'},    {"gt;", '>'},
                {"quot;", '"'}, {"apos;", '\''}, {"nbsp;", ' '}};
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

void ReadGiftPieces(const std::vector<Text>& pieces, Text& gift, Text& count) {
  gift.clear();
  count.clear();
  RegexObject re;
  for (const Text& piece : pieces) {
    if (re.Create(kGiftCountPattern, piece) && re.MatchCount() > 0) {
      count = re.SubMatchText(1, 2);
      if (gift.empty()) gift = TrimText(re.SubMatchText(1, 1));
      break;
    }
    if (gift.empty()) gift = piece;
  }
  gift = FirstChars(gift, kGiftNameLimitChars);
}

bool NoteGiftSender(std::vector<Text>& recent, const Text& nickname) {
  if (std::find(recent.begin(), recent.end(), nickname) != recent.end()) return false;
  recent.push_back(nickname);
  while (recent.size() > kRecentGiftSendersLimit) recent.erase(recent.begin());
  return true;
}

Text CleanChatText(std::string_view text) {
  return ReplaceText(DecodeCharacterReferences(text), "??", "");
}

MonitorOutcome RunMonitorPass(std::string_view bannerHtml, std::string_view containerHtml,
                              const MonitorState& state) {
  MonitorOutcome out;
  out.state = state;
  WatchBanner(bannerHtml, out);

  const size_t m = FindLastBefore(containerHtml, kNewMessagesMarker, containerHtml.size());
  if (m == std::string_view::npos) return out;
  // The cut follows the anchor's whole item where it is still on the list: a later line of
  // the same nickname (the moderator's own posts, above all) then does not move it past the
  // lines before that line.
  size_t cut = std::string_view::npos;
  if (!state.anchorItem.empty()) {
    const size_t a = FindLastBefore(containerHtml, state.anchorItem, m);
    if (a != std::string_view::npos) cut = a + state.anchorItem.size();
  }
  if (cut == std::string_view::npos) {
    const size_t a = FindLastBefore(containerHtml, state.anchor, m);
    if (a == std::string_view::npos) {
      Reanchor(containerHtml.substr(0, m), out);
      return out;
    }
    cut = a + state.anchor.size();
  }
  ForEachEntry(containerHtml.substr(cut, m - cut),
               [&](ChatEntry entry, Text entryAnchor, Text entryAnchorItem) {
                 out.state.anchor = std::move(entryAnchor);
                 out.state.anchorItem = std::move(entryAnchorItem);
                 if (entry.kind == kKindGift) {
                   NoteGift(entry, out);
                 } else {
                   out.entries.push_back(std::move(entry));
                 }
               });
  return out;
}

}  // namespace mv
