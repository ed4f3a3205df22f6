// One pass of the chat list reader for the room page the site has served since about 2019: a
// list of li.Barrage-listItem entries (in ul#js-barrage-list, and in #js-barrage-extendList
// when the page has one), each with an id the page makes in the browser.  A pure function
// like the classic pass: (the list's HTML, reader state) -> (entries to queue, new state), so
// that the monitor thread and mvcli run the same reader.
//
// The HTML is parsed with libxml2's HTML parser, so attribute order, extra classes,
// whitespace and character references do not matter.  New entries are told from seen ones by
// their id.  Since the page appends new entries at the bottom, a pass looks for the last
// entry the previous pass saw by its id and parses only from there on; it parses the whole
// text on the first pass, when that entry is gone (清屏, reload, the list dropped it) or when
// the page has a second list.  An entry that appears above the last seen one (the page never
// inserts there) is taken as seen by that shortcut; a whole pass recognises it.
//
// Kinds: a viewer entering (欢迎; a noble entering gets the level "100"), a gift (礼物, with the
// ten-sender rule of the classic monitor), a chat line (弹幕, its text as the page shows it,
// emote images as "[name]").  System notices, the reader's own lines (is-self) and anything
// else are skipped.  Any thread; no shared state.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "chat/chat_entry.h"

namespace mv {

inline constexpr char kBarrageListSelector[] = "#js-barrage-list";
inline constexpr char kBarrageExtendListId[] = "js-barrage-extendList";
// The page holds about 200 entries; a shortcut pass keeps the ids it did not look at, so the
// seen ids are bounded here (oldest dropped first).
inline constexpr size_t kSeenIdsLimit = 400;

struct BarrageListState {
  std::vector<std::string> seenIds;     // ids of the entries the last pass saw, page order
  std::vector<Text> recentGiftSenders;  // as MonitorState::recentGiftSenders

  bool operator==(const BarrageListState&) const = default;
};

struct BarrageListOutcome {
  std::vector<ChatEntry> entries;  // in page order
  BarrageListState state;
  bool wholeList = false;  // the pass parsed the whole text (no shortcut from a seen entry)
};

// `listHtml` is program text: the list's innerHTML, or any HTML holding the list(s).
BarrageListOutcome RunBarrageListPass(std::string_view listHtml, const BarrageListState& state);

}  // namespace mv
