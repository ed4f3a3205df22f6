// The rehearsal room's markup: the chat list entries, the noble banner and the pages, written
// the way a live room of the site lays them out.  All texts here are UTF-8.
//
// Entries are written in the form the browser gives back when a script reads the container's
// innerHTML (lower-case tags, attributes in double quotes, the same character escapes), so
// what the room serves is what the chat monitor reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mv::rehearsal {

enum class EntryKind { kEnter, kGift, kChat, kNoble };

// One entry of the room's chat list (or, for kNoble, of its noble banner).
struct RoomEntry {
  int64_t seq = 0;     // 1, 2, ... in the order the room added them
  int64_t timeMs = 0;  // milliseconds since the room started
  EntryKind kind = EntryKind::kChat;
  std::string nickname;
  int level = 0;
  std::string text;    // chat line: what the viewer wrote; gift: the gift's name
  std::string source;  // "feed", "form" or "owner" (the room owner's own posts)
  int count = 1;       // gift: how many ("xN" on the classic page; on today's only above 1)
};

// "enter", "gift", "chat", "noble".
const char* KindName(EntryKind kind);
std::optional<EntryKind> KindFromName(std::string_view name);

// Character escapes as the browser writes them back in innerHTML: text gets &amp; &lt; &gt;
// and &nbsp; (for U+00A0); attribute values get &amp; &quot; and &nbsp;.
std::string EscapeHtmlText(std::string_view text);
std::string EscapeHtmlAttribute(std::string_view text);

// The room's fixed names.
inline constexpr char kRoomPath[] = "/9999";
inline constexpr char kRoomTitle[] = "排练房 · 助手离线演练";
inline constexpr char kOwnerName[] = "排练房主播";
inline constexpr int kOwnerLevel = 60;

// One "<li>...</li>" of the chat list; empty for kNoble, which shows in the banner instead.
std::string RenderItem(const RoomEntry& entry);
// The inner HTML of the noble banner for a noble who just entered; empty name, empty banner.
std::string RenderBanner(std::string_view nobleNickname);

// What the room page shows when it is loaded.
struct RoomPageView {
  std::vector<std::string> items;  // rendered "<li>" items, oldest first
  int64_t lastSeq = 0;             // sequence number of the newest entry the page holds
  size_t maxItems = 200;           // the page drops the oldest items beyond this
  std::string bannerHtml;
  int64_t bannerSeq = 0;
};

std::string RenderRoomPage(const RoomPageView& view);
// The site's directory page, linking the room.
std::string RenderDirectoryPage();
// A video site's page (the room serves one under a path that names the site).
inline constexpr char kVideoPath[] = "/v.qq.com/x/cover/rehearsal.html";
std::string RenderVideoPage(std::string_view path);
// The video-link service's page for `url`.
std::string RenderParsePage(std::string_view url);
// A page for the announcement's link.
std::string RenderNotesPage();

}  // namespace mv::rehearsal
