/*
 * Renders chat entries and the whole room page in the newer layout, and parses the names that pick
 * the layout and the send box. RenderTodayItem builds each entry from the helpers above it, all
 * keyed on the entry's seq, so an entry always renders to the same bytes. RenderTodayRoomPage
 * joins the shared head, header, list and form pieces with this file's own style sheet and script.
 * The script reads the data-last, data-max and data-cooldown values the page writes, and polls
 * /room/feed?markup=today for new items. The script's closing "})();" lives in kAddFormScript, so
 * that piece must come last.
 */
#include "app/rehearsal/room_markup_today.h"

#include <cstdio>

#include "app/rehearsal/room_page_parts.h"

namespace mv::rehearsal {
namespace {

// An empty span: the level appears only in the class suffix and the title, and the style sheet
// shows the title through ::before. Level 30 gives class UserLevel--30 and title 用户等级：30.
std::string Level(int level) {
  const std::string n = std::to_string(level);
  return "<span class=\"js-user-level UserLevel UserLevel--" + n + "\" title=\"用户等级：" + n +
         "\"></span>";
}

// The user id comes from seq, so seq 5 gets data-uid 30000005. The nickname is attribute-escaped
// in the title and text-escaped in the body. `colon` follows the name inside the span: the
// full-width colon for chat lines, empty otherwise. `self` adds is-self.
std::string Nick(const RoomEntry& e, const std::string& colon, bool self) {
  return "<span class=\"Barrage-nickName Barrage-nickName--blue " +
         std::string(self ? "is-self " : "") + "js-nick\" data-uid=\"" +
         std::to_string(30000000 + e.seq) + "\" title=\"" + EscapeHtmlAttribute(e.nickname) +
         "\">" + EscapeHtmlText(e.nickname) + colon + "</span>";
}

// Badges the reader skips: a fan medal on some entries, a motorcade flag on others.
std::string Badges(const RoomEntry& e) {
  std::string b;
  // Every third entry gets a fan medal whose level cycles 1 to 20 with seq: seq 6 gives level-7,
  // and seq 21 gives level-2.
  if (e.seq % 3 == 0) {
    b += "<div class=\"FansMedalBox js-fans-dysclick Barrage-icon\" data-rid=\"9999\">"
         "<div class=\"FansMedal level-" +
         std::to_string(e.seq % 20 + 1) +
         "\"><span class=\"FansMedal-name js-fans-dysclick\" data-rid=\"9999\">排练</span>"
         "</div></div>";
  }
  // Every seventh entry gets a motorcade flag after any medal, so seq 21 carries both.
  if (e.seq % 7 == 0) {
    b += "<span class=\"Motor\" data-motorcade=\"练\" title=\"练\"><span class=\"Motor-flag\">"
         "练</span></span>";
  }
  return b;
}

// Sixteen zero-padded lower-case hex digits of seq, then a fixed suffix; seq 255 starts
// 00000000000000ff. The id is 32 characters, within the 40-byte buffer.
std::string ChatId(int64_t seq) {
  char id[40];
  std::snprintf(id, sizeof id, "%016llx0b7f070100000000", static_cast<unsigned long long>(seq));
  return id;
}

}  // namespace

// On an unknown name the output is left as it was, so a caller can preset a default and ignore the
// result, as /room/feed does.
bool MarkupFromName(std::string_view name, RoomMarkup& markup) {
  if (name == "classic") {
    markup = RoomMarkup::kClassic;
  } else if (name == "today") {
    markup = RoomMarkup::kToday;
  } else {
    return false;
  }
  return true;
}

bool SendBoxFromName(std::string_view name, RoomSendBox& box) {
  if (name == "textarea") {
    box = RoomSendBox::kTextarea;
  } else if (name == "editable") {
    box = RoomSendBox::kEditable;
  } else {
    return false;
  }
  return true;
}

// The kind picks the wrapper div and the helpers used. The li never gets an id here, because the
// page's script assigns one.
std::string RenderTodayItem(const RoomEntry& e) {
  switch (e.kind) {
    case EntryKind::kEnter:
      return "<li class=\"Barrage-listItem\"><div class=\"Barrage-userEnter "
             "Barrage-userEnter--default\">" +
             Level(e.level) + "<span class=\"Barrage-hiIcon\"></span>" + Nick(e, "", false) +
             "<span class=\"Barrage-text\">欢迎来到本直播间</span></div></li>";
    // A noble entering is a list item on this layout, with is-noble and an icon image, rather than
    // a banner.
    case EntryKind::kNoble:
      return "<li class=\"Barrage-listItem\"><div class=\"Barrage-userEnter is-noble "
             "Barrage-userEnter--earl\">" +
             Level(e.level) +
             "<span class=\"Barrage-icon Barrage-noble\"><img class=\"Barrage-nobleImg\" "
             "src=\"/favicon.ico\" title=\"伯爵\"></span>" +
             Nick(e, "", false) + "<span class=\"Barrage-text\">欢迎来到本直播间</span></div></li>";
    // The gift name goes only into the image's alt text, escaped as an attribute. The xN span is
    // added only for counts above 1, so a count of 1 shows no number.
    case EntryKind::kGift:
      return "<li class=\"Barrage-listItem\"><div class=\"Barrage-message\">" + Level(e.level) +
             Badges(e) + Nick(e, "", false) +
             "<span class=\"Barrage-text\">赠送给主播<img width=\"22\" height=\"22\" "
             "src=\"/favicon.ico\" alt=\"" +
             EscapeHtmlAttribute(e.text) + "\">" +
             (e.count > 1
                  ? "<span style=\"margin-right:6px\">x" + std::to_string(e.count) + "</span>"
                  : std::string()) +
             "</span></div></li>";
    case EntryKind::kChat: {
      // Only posts whose source is "owner" get is-self, which the style sheet colours and bolds.
      const bool own = e.source == "owner";
      // The viewer's text is written as element content, so it is text-escaped. data-chatid comes
      // from ChatId.
      return "<li class=\"Barrage-listItem\"><div class=\"Barrage-notice--normalBarrage\">" +
             Level(e.level) + Badges(e) + Nick(e, "：", own) +
             "<span class=\"Barrage-content\" data-chatid=\"" + ChatId(e.seq) + "\">" +
             EscapeHtmlText(e.text) + "</span></div></li>";
    }
  }
  // Reached only for a kind value outside the four enumerators, which yields an empty string.
  return {};
}

namespace {

// Order: body rules, this page's header colour, the room layout rules, this page's own rules, then
// the add-form rules. The pieces are constexpr string_views, so they exist before this static
// string is built.
const std::string kStyle =
    std::string(kBodyStyle) +
    ".room-head { background: #ff5d23; color: #fff; padding: 8px 16px; }\n" +
    std::string(kRoomStyle) +
    R"css(#js-player-asideMain { width: 380px; display: flex; flex-direction: column; gap: 8px; }
.Barrage { background: #fff; border: 1px solid #ddd; border-radius: 4px; }
.Barrage-main > div { height: 400px; overflow-y: auto; }
.Barrage-list { list-style: none; margin: 0; padding: 4px 8px; }
.Barrage-listItem { padding: 2px 0; word-break: break-all; }
.UserLevel::before { content: attr(title); font-size: 10px; background: #4aa3ff; color: #fff;
                     border-radius: 3px; padding: 0 4px; margin-right: 4px; }
.Barrage-nickName { color: #2b8bd8; }
.Barrage-userEnter { color: #999; }
.Barrage-userEnter.is-noble { color: #a35ad8; }
.Barrage-message { color: #e5603b; }
.Barrage-message img { vertical-align: middle; }
.is-self { color: #ff5d23; font-weight: bold; }
.FansMedal { display: inline-block; font-size: 10px; background: #f90; color: #fff;
             border-radius: 3px; padding: 0 3px; margin-right: 3px; }
.Motor-flag { font-size: 10px; border: 1px solid #999; padding: 0 2px; margin-right: 3px; }
.Barrage-toolbar { text-align: right; padding: 2px 8px; border-top: 1px solid #eee; }
.Barrage-toolbar a { color: #888; cursor: pointer; font-size: 12px; margin-left: 8px; }
.ChatSend { display: flex; gap: 6px; }
.ChatSend-txt { flex: 1; height: 44px; resize: none; font: inherit; background: #fff;
                border: 1px solid #ccc; overflow: auto; }
.ChatSend-txt:empty::before { content: attr(data-placeholder); color: #aaa; }
.ChatSend-button { background: #ff5d23; color: #fff; padding: 12px 18px; cursor: pointer;
                   border: 0; border-radius: 4px; user-select: none; font: inherit; }
.ChatSend-button.is-gray { background: #bbb; cursor: default; }
)css" +
    std::string(kAddFormStyle);

// The page's script: polls the room's feed, gives every new entry a random id, keeps the list
// at its length, empties it on 清屏; the send button takes what the page's own model of the
// box holds (kept up to date by the box's input events, as the site's script does), empties
// the box and goes gray for the cooldown, counting the seconds down.
const std::string kScript = R"js(
(function () {
  'use strict';
  var list = document.getElementById('js-barrage-list');
  var scroller = list.parentNode;
  var last = Number(list.getAttribute('data-last')) || 0;
  var max = Number(list.getAttribute('data-max')) || 200;
  var busy = false;

  function uuid() {
    if (window.crypto && crypto.randomUUID) return crypto.randomUUID();
    return 'xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx'.replace(/[xy]/g, function (c) {
      var r = Math.random() * 16 | 0;
      return (c === 'x' ? r : (r & 3 | 8)).toString(16);
    });
  }
  function giveIds() {
    var items = list.children;
    for (var i = 0; i < items.length; i++) if (!items[i].id) items[i].id = uuid();
  }
  giveIds();

  function poll() {
    if (busy) return;
    busy = true;
    fetch('/room/feed?markup=today&after=' + last, {cache: 'no-store'})
      .then(function (r) { return r.json(); })
      .then(function (d) {
        if (d.items.length) {
          list.insertAdjacentHTML('beforeend', d.items.join(''));
          giveIds();
          while (list.children.length > max) list.removeChild(list.firstElementChild);
          scroller.scrollTop = scroller.scrollHeight;
        }
        last = d.last;
      })
      .catch(function () {})
      .then(function () { busy = false; });
  }
  setInterval(poll, 200);

  document.querySelector('.Barrage-toolbarClear').addEventListener('click', function () {
    list.innerHTML = '';
  });

  var box = document.querySelector('.ChatSend-txt');
  var button = document.querySelector('.ChatSend-button');
  var cooldown = Number(button.getAttribute('data-cooldown')) || 0;
  var model = '';       // what the page's script believes the box holds
  var inputSeen = false;
  var left = 0;
  function boxText() { return box.tagName === 'TEXTAREA' ? box.value : box.textContent; }
  box.addEventListener('input', function () { model = boxText(); inputSeen = true; });
  function tick() {
    left -= 1;
    if (left > 0) {
      button.textContent = String(left);
      setTimeout(tick, 1000);
    } else {
      button.classList.remove('is-gray');
      button.textContent = '发送';
    }
  }
  button.addEventListener('click', function () {
    if (button.classList.contains('is-gray')) return;
    var text = model.slice(0, 50);
    var input = inputSeen;
    inputSeen = false;
    if (!text) return;
    model = '';
    if (box.tagName === 'TEXTAREA') box.value = ''; else box.textContent = '';
    if (cooldown > 0) {
      left = cooldown + 1;
      button.classList.add('is-gray');
      tick();
    }
    sendToRoom(text, input).then(poll, function () {});
  });
  sendOnEnter(box, button);
)js" + std::string(kSendScript) +
                            std::string(kAddFormScript);

}  // namespace

// Builds the page as one string in document order: head, header, scrolling list, toolbar, send
// area, then the add form and script. The list's data-last lets the script poll after the newest
// entry the page already holds.
std::string RenderTodayRoomPage(const RoomPageView& view, const SendAreaOptions& send) {
  std::string page =
      PageHead(kRoomTitle, kStyle) + RoomTop("新版页面 · ") +
      "<div id=\"js-player-asideMain\"><div id=\"js-player-barrage\" "
      "class=\"layout-Player-barrage\"><div class=\"Barrage\"><div class=\"Barrage-main\">"
      "<div>" +
      BarrageList(" class=\"Barrage-list\"", view);
  page +=
      "</div></div><div class=\"Barrage-toolbar\"><a class=\"Barrage-toolbarLock\">"
      "<span class=\"Barrage-toolbarText\">锁屏</span></a><a class=\"Barrage-toolbarClear\">"
      "<span class=\"Barrage-toolbarText\">清屏</span></a></div></div></div>"
      "<div class=\"layout-Player-chat\"><div class=\"ChatSend\">";
  // The script's boxText checks for a TEXTAREA tag and otherwise reads textContent, so both boxes
  // share one script.
  if (send.box == RoomSendBox::kTextarea) {
    page +=
        "<textarea class=\"ChatSend-txt\" maxlength=\"50\" placeholder=\"这里输入聊天内容\">"
        "</textarea>";
  } else {
    // A div has no placeholder, so the text sits in data-placeholder and the style sheet shows it
    // through :empty::before. maxlength has no effect on a div; the script's cut to 50 characters
    // is the only limit for this box.
    page +=
        "<div class=\"ChatSend-txt\" contenteditable=\"true\" maxlength=\"50\" "
        "data-placeholder=\"这里输入聊天内容\"></div>";
  }
  // The textarea variant uses a div as its button and the editable variant a button element. The
  // script finds both by class alone.
  const std::string tag = send.box == RoomSendBox::kTextarea ? "div" : "button";
  // A barred reader gets is-gray from the start and data-cooldown 0, so every click returns at
  // once and no countdown runs. Otherwise, with cooldown 3, the script sets left to 4. Its first
  // tick shows 3, then 2 and 1, and then restores 发送.
  page += "<" + tag + " class=\"ChatSend-button" + (send.barred ? " is-gray" : "") +
          "\" data-cooldown=\"" + std::to_string(send.barred ? 0 : send.cooldownSeconds) +
          "\">发送</" + tag + ">";
  // Closes ChatSend and the chat layout div; RoomBottom then closes the room layout that RoomTop
  // opened.
  page += "</div></div>" + RoomBottom(kScript);
  return page;
}

}  // namespace mv::rehearsal
