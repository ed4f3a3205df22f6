// One pass of the chat list monitor as a pure function: (noble banner HTML, chat container
// HTML, monitor state) -> (entries to queue, new state).  The monitor thread only feeds it
// with what it reads from the page and hands its result over to the shared state.
#pragma once

#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "base/text.h"
#include "chat/chat_entry.h"

namespace mv {

inline const char* const kClearScreen = ProgramText("清屏").c_str();  // the anchor after a reset
// "条新消息</span>": the end of the new-messages notice that follows the list.
inline const char* const kNewMessagesMarker = ProgramText("条新消息</span>").c_str();
inline constexpr char kBannerSelector[] = "#js-chat-cont > div.giftbatter-noble-enter";
inline constexpr char kContainerSelector[] = "#js-chat-cont";
inline constexpr size_t kRecentGiftSendersLimit = 10;

struct MonitorState {
  Text anchor = kClearScreen;  // ChatAnchor
  // The markup from the anchor's nickname to the end of its item, when the anchor came from
  // an item; empty otherwise.  Where it is still on the list, the cut follows it instead of
  // the nickname's last occurrence.
  Text anchorItem;
  Text lastNobleName;                   // LastNobleName
  std::vector<Text> recentGiftSenders;  // RecentGiftSenders, oldest first, at most 10

  bool operator==(const MonitorState&) const = default;
};

struct MonitorOutcome {
  std::vector<ChatEntry> entries;  // in order: banner welcomes first, then the list's entries
  std::vector<Text> dumpNames;     // nobles whose banner is to be dumped (name + ".txt")
  MonitorState state;
  // The anchor was not found before the marker and the pass re-anchored at the last entry
  // the patterns recognise (nothing of the list queued).
  bool reanchored = false;
};

// The part of `text` between the last occurrence of `anchor` lying wholly before the last
// `marker`, and that marker; empty when either is missing.  Both searches only try positions
// that start a character.
std::string_view TailAfterAnchor(std::string_view text, std::string_view anchor,
                                 std::string_view marker);

// A chat item as the markup holds it (group 1 of the list pattern) classified by the first
// entry pattern that matches it once "strong" and "span" are cut out; false when none does.
// The nickname and text come from the markup as written, as the page shows them.
bool ClassifyItem(std::string_view item, ChatEntry& entry);

// The whole pass.  When the anchor does not occur before the marker, the pass re-anchors at
// the last recognised entry before the marker and queues nothing of the list, so that a busy
// room that scrolled the anchor out of the list does not silence the monitor.
MonitorOutcome RunMonitorPass(std::string_view bannerHtml, std::string_view containerHtml,
                              const MonitorState& state);

// A nickname or chat text as the page shows it: the character references that markup writes
// ("&amp;", "&lt;", "&gt;", "&quot;", "&apos;" and numeric ones) become their characters and
// "&nbsp;" a space; anything else stays as it is.  Decoded once: "&amp;lt;" gives "&lt;".
Text DecodeCharacterReferences(std::string_view html);

// The chat text of a chat line: character references decoded ("&nbsp;" -> " "), then every
// "??" removed.
Text CleanChatText(std::string_view text);

// A gift line's name and count from the pieces the page shows after "赠送给主播", in page
// order: texts and images' names as the page shows them (character references decoded,
// blanks trimmed).  The first piece that ends in a count ("x10", "×10") gives `count` (the
// digits); `gift` is the first piece, or, when that piece is the count's, what it holds
// before the count; cut to 50 characters.  Both stay empty when the pieces do not give them.
void ReadGiftPieces(const std::vector<Text>& pieces, Text& gift, Text& count);

// The ten-sender rule for gifts: false when `nickname` is among the recent gift senders (the
// gift is not queued); otherwise notes it, keeping the last kRecentGiftSendersLimit, and
// answers true.
bool NoteGiftSender(std::vector<Text>& recentGiftSenders, const Text& nickname);

}  // namespace mv
