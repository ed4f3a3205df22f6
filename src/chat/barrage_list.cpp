#include "chat/barrage_list.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_set>

#include "base/codepage.h"
#include "base/log.h"
#include "chat/chat_monitor.h"

namespace mv {
namespace {

constexpr char kWelcomeLevelOfNoble[] = "100";
constexpr size_t kNicknameLimitChars = 50;
// UTF-8 texts of the page.
constexpr std::string_view kGiftTextUtf8 = "赠送给主播";
constexpr std::string_view kFullWidthColonUtf8 = "：";
constexpr std::string_view kNoBreakSpaceUtf8 = "\u00A0";

void InitParserOnce() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

bool IsElement(const xmlNode* n, const char* name = nullptr) {
  return n->type == XML_ELEMENT_NODE &&
         (name == nullptr || std::strcmp(reinterpret_cast<const char*>(n->name), name) == 0);
}

std::string Attribute(const xmlNode* n, const char* name) {
  for (const xmlAttr* a = n->properties; a; a = a->next) {
    if (std::strcmp(reinterpret_cast<const char*>(a->name), name) != 0) continue;
    std::string value;
    for (const xmlNode* t = a->children; t; t = t->next) {
      if (t->content) value += reinterpret_cast<const char*>(t->content);
    }
    return value;
  }
  return {};
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool HasToken(std::string_view list, std::string_view token) {
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSpace(list[i])) ++i;
    size_t j = i;
    while (j < list.size() && !IsSpace(list[j])) ++j;
    if (j > i && list.substr(i, j - i) == token) return true;
    i = j;
  }
  return false;
}

bool HasClass(const xmlNode* n, std::string_view token) {
  return IsElement(n) && HasToken(Attribute(n, "class"), token);
}

// Pre-order walk of the nodes below `root` (not `root` itself), without recursion: the page's
// text is written by viewers and may nest deeply.  `visit` answers whether to go below a node.
template <class Visit>
void Walk(xmlNode* root, Visit visit) {
  xmlNode* n = root->children;
  while (n) {
    if (visit(n) && n->children && n->type == XML_ELEMENT_NODE) {
      n = n->children;
      continue;
    }
    while (n && n != root && !n->next) n = n->parent;
    if (!n || n == root) return;
    n = n->next;
  }
}

// Runs of white space (the no-break space included) as one space, trimmed.
std::string Squeezed(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  bool space = false;
  for (size_t i = 0; i < raw.size(); ++i) {
    const bool nbsp = raw.compare(i, kNoBreakSpaceUtf8.size(), kNoBreakSpaceUtf8) == 0;
    if (IsSpace(raw[i]) || nbsp) {
      space = true;
      if (nbsp) ++i;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += raw[i];
  }
  return out;
}

bool IsText(const xmlNode* n) {
  return n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE;
}

// Text as the page shows it: character references already decoded by the parser, emote
// images as "[name]", runs of white space (the no-break space included) as one space, trimmed.
std::string ShownText(xmlNode* root) {
  std::string raw;
  Walk(root, [&](xmlNode* n) {
    if (IsText(n)) {
      if (n->content) raw += reinterpret_cast<const char*>(n->content);
      return false;
    }
    if (IsElement(n, "img")) {
      if (HasClass(n, "Emot-image")) raw += "[" + Attribute(n, "rel") + "]";
      return false;
    }
    return IsElement(n);
  });
  return Squeezed(raw);
}

bool IsInside(const xmlNode* n, const xmlNode* ancestor) {
  for (; n; n = n->parent) {
    if (n == ancestor) return true;
  }
  return false;
}

// What a gift line shows after "赠送给主播" in `giftText` (the element that says it), up to the
// end of `body`: texts and images' names (alt, else title), in page order, as program texts.
std::vector<Text> GiftPieces(xmlNode* body, const xmlNode* giftText) {
  std::vector<Text> pieces;
  bool after = false;
  const auto add = [&](const std::string& raw) {
    const std::string piece = Squeezed(raw);
    if (!piece.empty()) pieces.push_back(Utf8ToGbk(piece));
  };
  Walk(body, [&](xmlNode* n) {
    if (IsText(n)) {
      const std::string content = n->content ? reinterpret_cast<const char*>(n->content) : "";
      if (after) {
        add(content);
      } else if (IsInside(n, giftText)) {
        const size_t at = content.find(kGiftTextUtf8);
        if (at != std::string::npos) {
          after = true;
          add(content.substr(at + kGiftTextUtf8.size()));
        }
      }
      return false;
    }
    if (IsElement(n, "img")) {
      if (after) {
        const std::string alt = Attribute(n, "alt");
        add(alt.empty() ? Attribute(n, "title") : alt);
      }
      return false;
    }
    return IsElement(n);
  });
  return pieces;
}

// At most `limit` characters of UTF-8 text, never cut inside a character.
std::string FirstChars(const std::string& utf8, size_t limit) {
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    if (chars++ == limit) return utf8.substr(0, i);
  }
  return utf8;
}

std::string LeadingDigits(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] >= '0' && s[n] <= '9') ++n;
  return std::string(s.substr(0, n));
}

// "用户等级：N" in the title, else the class "UserLevel--N".
std::string LevelOf(const xmlNode* level) {
  const std::string title = Attribute(level, "title");
  const size_t colon = title.rfind(kFullWidthColonUtf8);
  if (colon != std::string::npos) {
    std::string digits =
        LeadingDigits(std::string_view(title).substr(colon + kFullWidthColonUtf8.size()));
    if (!digits.empty()) return digits;
  }
  const std::string classes = Attribute(level, "class");
  constexpr std::string_view kPrefix = "UserLevel--";
  for (size_t at = classes.find(kPrefix); at != std::string::npos;
       at = classes.find(kPrefix, at + 1)) {
    if (at > 0 && !IsSpace(classes[at - 1])) continue;
    std::string digits = LeadingDigits(std::string_view(classes).substr(at + kPrefix.size()));
    if (!digits.empty()) return digits;
  }
  return {};
}

enum class Kind { kNone, kWelcome, kGift, kChat };

Kind KindOf(const xmlNode* body) {
  if (HasClass(body, "Barrage-userEnter")) return Kind::kWelcome;
  if (HasClass(body, "Barrage-message")) return Kind::kGift;
  for (const char* chat :
       {"Barrage-notice--normalBarrage", "Barrage-notice--noble", "js-noblefloating-barragecont",
        "Barrage--paddedBarrage", "Barrage-roomVip--super"}) {
    if (HasClass(body, chat)) return Kind::kChat;
  }
  return Kind::kNone;
}

// The entry an li stands for; false for anything that is not a viewer's entry.
bool ReadEntry(xmlNode* li, ChatEntry& entry) {
  xmlNode* body = nullptr;
  Kind kind = Kind::kNone;
  for (xmlNode* c = li->children; c; c = c->next) {
    if (!IsElement(c)) continue;
    if (HasClass(c, "Barrage-icon--sys")) return false;  // a system notice
    kind = KindOf(c);
    if (kind != Kind::kNone) {
      body = c;
      break;
    }
  }
  if (!body) return false;

  xmlNode* nick = nullptr;
  xmlNode* level = nullptr;
  xmlNode* content = nullptr;
  xmlNode* giftText = nullptr;  // the element that says "赠送给主播"
  Walk(body, [&](xmlNode* n) {
    if (!IsElement(n)) return false;
    const std::string classes = Attribute(n, "class");
    if (!nick && HasToken(classes, "Barrage-nickName") && !HasToken(classes, "is-colon")) {
      nick = n;
      return false;
    }
    if (!level && (HasToken(classes, "UserLevel") || HasToken(classes, "js-user-level"))) {
      level = n;
      return false;
    }
    if (!content && HasToken(classes, "Barrage-content")) {
      content = n;
      return false;
    }
    if (kind == Kind::kGift && HasToken(classes, "Barrage-text")) {
      if (!giftText && ShownText(n).find(kGiftTextUtf8) != std::string::npos) giftText = n;
      return false;
    }
    return true;
  });
  if (!nick || HasClass(nick, "is-self")) return false;
  if (kind == Kind::kGift && !giftText) return false;
  if (kind == Kind::kChat && !content) return false;

  std::string nickname = Attribute(nick, "title");
  if (nickname.empty()) {
    nickname = ShownText(nick);
    if (nickname.size() >= kFullWidthColonUtf8.size() &&
        nickname.compare(nickname.size() - kFullWidthColonUtf8.size(), std::string::npos,
                         kFullWidthColonUtf8) == 0) {
      nickname.resize(nickname.size() - kFullWidthColonUtf8.size());
    }
  }
  if (nickname.empty()) return false;

  entry.nickname = Utf8ToGbk(FirstChars(nickname, kNicknameLimitChars));
  entry.text = kind == Kind::kChat ? Utf8ToGbk(ShownText(content)) : Text();
  entry.kind = kind == Kind::kWelcome ? kKindWelcome : kind == Kind::kGift ? kKindGift : kKindChat;
  entry.level = (kind == Kind::kWelcome && HasClass(body, "is-noble")) ? Text(kWelcomeLevelOfNoble)
                : level                                                ? Utf8ToGbk(LevelOf(level))
                                                                       : Text();
  if (kind == Kind::kGift) ReadGiftPieces(GiftPieces(body, giftText), entry.gift, entry.count);
  return true;
}

struct Item {
  std::string id;
  xmlNode* li;
};

class ParsedList {
 public:
  explicit ParsedList(std::string_view gbk) {
    InitParserOnce();
    const std::string utf8 = GbkToUtf8(gbk);
    if (utf8.empty()) return;
    doc_ = htmlReadMemory(
        utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
        HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc_) {
      MV_LOG_DEBUG(log::kChat) << "chat list: the parser gave no document";
      return;
    }
    Walk(reinterpret_cast<xmlNode*>(doc_), [&](xmlNode* n) {
      if (!IsElement(n)) return false;
      if (IsElement(n, "li") && HasClass(n, "Barrage-listItem")) {
        items_.push_back(Item{Attribute(n, "id"), n});
        return false;
      }
      return true;
    });
  }
  ~ParsedList() {
    if (doc_) xmlFreeDoc(doc_);
  }
  ParsedList(const ParsedList&) = delete;
  ParsedList& operator=(const ParsedList&) = delete;

  const std::vector<Item>& items() const { return items_; }

 private:
  htmlDocPtr doc_ = nullptr;
  std::vector<Item> items_;
};

// Where the start tag of the entry with `id` begins ("<li"), or npos.  The id is a random
// string the page made in the browser, so viewers cannot write it; the match is checked by
// parsing from there.
size_t EntryStart(std::string_view html, const std::string& id) {
  if (id.empty()) return std::string_view::npos;
  const std::string quoted = "\"" + id + "\"";
  // '"' is never part of a double- or four-byte character, so this hit starts a character.
  const size_t at = html.rfind(quoted);
  if (at == std::string_view::npos) return at;
  const size_t li = html.rfind("<li", at);
  if (li == std::string_view::npos || li + 3 >= html.size()) return std::string_view::npos;
  if (!IsSpace(html[li + 3]) || html.substr(li, at - li).find('>') != std::string_view::npos) {
    return std::string_view::npos;
  }
  return li;
}

}  // namespace

BarrageListOutcome RunBarrageListPass(std::string_view listHtml, const BarrageListState& state) {
  BarrageListOutcome out;
  out.state.recentGiftSenders = state.recentGiftSenders;

  size_t from = std::string_view::npos;
  if (!state.seenIds.empty() && listHtml.find(kBarrageExtendListId) == std::string_view::npos) {
    from = EntryStart(listHtml, state.seenIds.back());
  }
  std::unique_ptr<ParsedList> list;
  size_t first = 0;  // index of the first item to look at
  if (from != std::string_view::npos) {
    list = std::make_unique<ParsedList>(listHtml.substr(from));
    if (!list->items().empty() && list->items().front().id == state.seenIds.back()) {
      first = 1;
      out.state.seenIds = state.seenIds;
    } else {
      list.reset();
    }
  }
  if (!list) {
    list = std::make_unique<ParsedList>(listHtml);
    out.wholeList = true;
  }

  const std::unordered_set<std::string_view> seen(state.seenIds.begin(), state.seenIds.end());
  std::unordered_set<std::string_view> thisPass;
  for (size_t i = first; i < list->items().size(); ++i) {
    const Item& item = list->items()[i];
    // Without an id an entry cannot be told from a seen one; the page always gives one.
    if (item.id.empty() || !thisPass.insert(item.id).second) continue;
    const bool seenBefore = seen.count(item.id) > 0;
    if (out.wholeList || !seenBefore) out.state.seenIds.push_back(item.id);
    if (seenBefore) continue;
    ChatEntry entry;
    if (!ReadEntry(item.li, entry)) continue;
    if (entry.kind == kKindGift && !NoteGiftSender(out.state.recentGiftSenders, entry.nickname)) {
      continue;
    }
    out.entries.push_back(std::move(entry));
  }
  std::vector<std::string>& ids = out.state.seenIds;
  if (ids.size() > kSeenIdsLimit) ids.erase(ids.begin(), ids.end() - kSeenIdsLimit);
  return out;
}

}  // namespace mv
