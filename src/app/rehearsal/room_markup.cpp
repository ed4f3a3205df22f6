/*
 * Renders the classic room markup: each chat-list item from a RoomEntry, the noble banner, and the
 * full room page. The page's embedded script polls /room/feed every 200 ms, appends new items,
 * trims the list to the page's maximum and swaps the banner when its number changes. It takes its
 * starting sequence, maximum and banner number from attributes in the rendered page, so the script
 * and Room::Feed agree on `after`. Also renders the directory, video, parse and notes pages, which
 * share one head and stylesheet.
 */
#include "app/rehearsal/room_markup.h"

#include <cstdio>

#include "app/rehearsal/room_page_parts.h"

namespace mv::rehearsal {
namespace {

// A no-break space is matched as its two UTF-8 bytes and written as an entity.
constexpr std::string_view kNbsp = "\u00A0";  // in UTF-8

// Text mode escapes &, < and >; attribute mode escapes only & and the double quote, so attribute
// values must sit in double quotes. A no-break space becomes &nbsp; in both modes, and the extra
// ++i skips its second byte.
std::string Escape(std::string_view text, bool attribute) {
  std::string out;
  out.reserve(text.size() + 16);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (text.substr(i, kNbsp.size()) == kNbsp) {
      out += "&nbsp;";
      ++i;
    } else if (c == '&') {
      out += "&amp;";
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Lower-case hex of the number taken as unsigned, e.g. 26 gives "1a".
std::string Hex(int64_t n) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(n));
  return buffer;
}

// The level badge in front of a viewer's nickname; `title` is the level title the page
// writes ("等级：" or "用户等级：" followed by the digits).
std::string LevelBadge(const char* cssClass, const char* titleWord, int level) {
  // The digits appear twice: after the title word in the title attribute, and inside the badge.
  const std::string n = std::to_string(level);
  return std::string("<a class=\"") + cssClass + "\" title=\"" + titleWord + n +
         "\"><i class=\"Barrage-levelNum\">" + n + "</i></a>";
}

}  // namespace

const char* KindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kEnter:
      return "enter";
    case EntryKind::kGift:
      return "gift";
    case EntryKind::kChat:
      return "chat";
    case EntryKind::kNoble:
      return "noble";
  }
  // A value that none of the cases match is named chat.
  return "chat";
}

// Maps back over the four kinds through KindName; any other name gives nullopt.
std::optional<EntryKind> KindFromName(std::string_view name) {
  for (EntryKind k : {EntryKind::kEnter, EntryKind::kGift, EntryKind::kChat, EntryKind::kNoble}) {
    if (name == KindName(k)) return k;
  }
  return std::nullopt;
}

std::string EscapeHtmlText(std::string_view text) { return Escape(text, false); }
std::string EscapeHtmlAttribute(std::string_view text) { return Escape(text, true); }

// Every rendered item carries the entry's sequence number in data-seq. A chat item also gets a uid
// of 100000 + seq and a chatid of seq in hex followed by b7f (seq 26: uid 100026, chatid 1ab7f).
// Its nickname is escaped once as an attribute for data-nn and once as text. An item whose source
// is "owner" gets the is-own class, which the stylesheet shows in bold.
std::string RenderItem(const RoomEntry& e) {
  const std::string seq = std::to_string(e.seq);
  switch (e.kind) {
    case EntryKind::kEnter:
      return "<li class=\"Barrage-listItem\" data-seq=\"" + seq +
             "\"><div class=\"Barrage-userEnter\">" +
             LevelBadge("Barrage-icon Barrage-icon--level", "等级：", e.level) +
             "<a class=\"Barrage-nickName\" data-noble=\"0\">" + EscapeHtmlText(e.nickname) +
             "</a><span>欢迎来到本直播间</span></div></li>";
    case EntryKind::kGift:
      return "<li class=\"Barrage-listItem\" data-seq=\"" + seq +
             "\"><div class=\"Barrage-notice\">" +
             LevelBadge("Barrage-icon Barrage-icon--level", "用户等级：", e.level) +
             "<a class=\"Barrage-nickName\" data-noble=\"0\">" + EscapeHtmlText(e.nickname) +
             "</a><span>赠送给主播</span><em class=\"Barrage-gift\">" + EscapeHtmlText(e.text) +
             "</em><span>x" + std::to_string(e.count) + "</span></div></li>";
    case EntryKind::kChat: {
      const bool own = e.source == "owner";
      return "<li class=\"Barrage-listItem" + std::string(own ? " is-own" : "") + "\" data-seq=\"" +
             seq + "\"><div class=\"Barrage-content\">" +
             LevelBadge("Barrage-icon Barrage-icon--level", "用户等级：", e.level) +
             "<a class=\"Barrage-nickName\" data-uid=\"" + std::to_string(100000 + e.seq) +
             "\" data-nn=\"" + EscapeHtmlAttribute(e.nickname) + "\">" +
             EscapeHtmlText(e.nickname) +
             "</a><span>：</span><div class=\"Barrage-text\" chatid=\"" + Hex(e.seq) + "b7f\">" +
             EscapeHtmlText(e.text) + "</div></div></li>";
    }
    // A noble has no classic list item: the banner shows it, and Room::Feed and PageView skip
    // empty items.
    case EntryKind::kNoble:
      return {};
  }
  return {};
}

// An empty nickname gives an empty banner div, which the :empty rule hides.
std::string RenderBanner(std::string_view nobleNickname) {
  if (nobleNickname.empty()) return {};
  return "<h2>" + EscapeHtmlText(nobleNickname) +
         "</h2><p class=\"giftbatter-noble-text\">贵族驾临直播间</p>";
}

namespace {

// Shared body, room and add-form styles surround the classic room's own rules. Its ids and classes
// must match those written by RenderRoomPage and RenderItem.
const std::string kStyle =
    std::string(kBodyStyle) +
    ".room-head { background: #ff7700; color: #fff; padding: 8px 16px; }\n" +
    std::string(kRoomStyle) +
    R"css(.room-side { width: 380px; display: flex; flex-direction: column; gap: 8px; }
#js-chat-cont { position: relative; background: #fff; border: 1px solid #ddd; height: 430px;
                overflow-y: auto; border-radius: 4px; }
.giftbatter-noble-enter { background: linear-gradient(90deg, #6b3fa0, #c58af9); color: #fff;
                          padding: 0 10px; }
.giftbatter-noble-enter:empty { display: none; }
.giftbatter-noble-enter h2 { display: inline; font-size: 15px; margin-right: 8px; }
.giftbatter-noble-enter p { display: inline; margin: 0; }
.Barrage-toolbar { text-align: right; padding: 2px 8px; border-bottom: 1px solid #eee; }
.Barrage-toolbar a { color: #888; cursor: pointer; font-size: 12px; }
#js-barrage-list { list-style: none; margin: 0; padding: 4px 8px; }
.Barrage-listItem { padding: 2px 0; word-break: break-all; }
.Barrage-levelNum { font-style: normal; font-size: 11px; background: #4aa3ff; color: #fff;
                    border-radius: 3px; padding: 0 4px; margin-right: 4px; }
.Barrage-nickName { color: #2b8bd8; }
.Barrage-userEnter { color: #999; }
.Barrage-notice { color: #e5603b; }
.Barrage-gift { font-style: normal; margin: 0 4px; }
.Barrage-text { display: inline; }
.is-own .Barrage-nickName { color: #ff7700; font-weight: bold; }
.Barrage-newMsg { font-size: 12px; color: #888; padding: 2px 8px; border-top: 1px solid #eee; }
#js-send-msg { display: flex; gap: 6px; }
#js-send-msg textarea { flex: 1; height: 44px; resize: none; font: inherit; }
#js-send-msg .b-btn { background: #ff7700; color: #fff; padding: 12px 18px; cursor: pointer;
                      border-radius: 4px; user-select: none; }
)css" +
    std::string(kAddFormStyle);

// busy keeps at most one poll in flight, so a slow answer never starts a second fetch with the
// same `after`. Items are appended, then the oldest are removed until at most data-max remain; the
// banner is replaced only when bannerSeq differs. Sends are chained on one promise so posts arrive
// in click order, and each one is followed by a poll. inputSeen reports whether an input event
// came before the click and is reset at each click.
const std::string kScript = R"js(
(function () {
  'use strict';
  var cont = document.getElementById('js-chat-cont');
  var list = document.getElementById('js-barrage-list');
  var banner = cont.querySelector('div.giftbatter-noble-enter');
  var counter = document.getElementById('js-new-count');
  var last = Number(list.getAttribute('data-last')) || 0;
  var max = Number(list.getAttribute('data-max')) || 200;
  var bannerSeq = Number(banner.getAttribute('data-seq')) || 0;
  var fresh = 0;
  var busy = false;

  function poll() {
    if (busy) return;
    busy = true;
    fetch('/room/feed?after=' + last, {cache: 'no-store'})
      .then(function (r) { return r.json(); })
      .then(function (d) {
        if (d.hang) { for (;;) {} }  // a hung page, asked for through /room/hang
        if (d.items.length) {
          list.insertAdjacentHTML('beforeend', d.items.join(''));
          while (list.children.length > max) list.removeChild(list.firstElementChild);
          fresh += d.items.length;
          counter.textContent = String(fresh);
          cont.scrollTop = cont.scrollHeight;
        }
        if (d.bannerSeq !== bannerSeq) {
          bannerSeq = d.bannerSeq;
          banner.innerHTML = d.banner;
        }
        last = d.last;
      })
      .catch(function () {})
      .then(function () { busy = false; });
  }
  setInterval(poll, 200);

  var box = document.querySelector('#js-send-msg > textarea');
  var sending = Promise.resolve();
  var inputSeen = false;
  box.addEventListener('input', function () { inputSeen = true; });
  document.querySelector('#js-send-msg > div.b-btn').addEventListener('click', function () {
    var text = box.value;
    var input = inputSeen;
    inputSeen = false;
    box.value = '';
    sending = sending.then(function () { return sendToRoom(text, input); })
      .then(poll, function () {});
  });
  sendOnEnter(box, document.querySelector('#js-send-msg > div.b-btn'));

  document.getElementById('js-clear').addEventListener('click', function () {
    list.innerHTML = '';
    fresh = 0;
    counter.textContent = '0';
  });
)js" + std::string(kSendScript) +
                            std::string(kAddFormScript);

std::string Head(std::string_view title) { return PageHead(title, kStyle); }

}  // namespace

// The banner div's data-seq seeds the script's bannerSeq, and #js-barrage-list must carry
// data-last and data-max for last and max. The script looks up #js-chat-cont, the banner div,
// #js-new-count, #js-clear, and the textarea and b-btn under #js-send-msg, so renaming any of them
// here breaks it.
std::string RenderRoomPage(const RoomPageView& view) {
  std::string page = Head(kRoomTitle) + RoomTop("");
  page +=
      "<div class=\"room-side\"><div id=\"js-chat-cont\" class=\"ChatBarrage\">"
      "<div class=\"giftbatter-noble-enter\" data-seq=\"" +
      std::to_string(view.bannerSeq) + "\">" + view.bannerHtml +
      "</div><div class=\"Barrage-toolbar\"><a id=\"js-clear\">清屏</a></div>" +
      BarrageList("", view);
  page +=
      "<div class=\"Barrage-newMsg\"><span id=\"js-new-count\">0</span>"
      "<span>条新消息</span></div></div>"
      "<div id=\"js-send-msg\"><textarea placeholder=\"这里输入聊天内容\"></textarea>"
      "<div class=\"b-btn\">发送</div></div>";
  // Appended after the markup the script looks up.
  page += RoomBottom(kScript);
  return page;
}

std::string RenderDirectoryPage() {
  return Head("排练房 · 直播分类") +
         "<body><div class=\"room-head\"><h1>直播分类（排练）</h1></div>"
         "<ul style=\"padding:16px 32px\"><li><a href=\"" +
         std::string(kRoomPath) + "\">" + EscapeHtmlText(kRoomTitle) + "</a></li><li><a href=\"" +
         kVideoPath + "\">视频页（排练）</a></li></ul></body></html>\n";
}

std::string RenderVideoPage(std::string_view path) {
  return Head("视频页（排练）") + "<body><div class=\"room-head\"><h1>视频页（排练）</h1><small>" +
         EscapeHtmlText(path) +
         "</small></div><div class=\"room-main\"><div class=\"room-video\">"
         "点地址栏右边的“免费看”，经视频解析服务观看</div></div></body></html>\n";
}

// The URL is escaped as text, so any markup in it is shown rather than run.
std::string RenderParsePage(std::string_view url) {
  return Head("视频解析（排练）") +
         "<body><div class=\"room-head\"><h1>视频解析（排练）</h1></div>"
         "<div class=\"room-main\"><div class=\"room-video\">正在播放：" +
         EscapeHtmlText(url) + "</div></div></body></html>\n";
}

std::string RenderNotesPage() {
  return Head("排练房公告") +
         "<body><div class=\"room-head\"><h1>排练房公告</h1></div>"
         "<p style=\"padding:16px\">排练房在本机模拟一个直播间：观众进房、送礼物、发弹幕，"
         "助手的回复出现在聊天列表里，不会发到真实直播间。</p></body></html>\n";
}

}  // namespace mv::rehearsal
