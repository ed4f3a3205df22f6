/*
 * Builds the page pieces both room layouts concatenate in order: PageHead, RoomTop, the list from
 * BarrageList, then RoomBottom, which closes the layout divs RoomTop opens.
 */
#include "app/rehearsal/room_page_parts.h"

#include "app/rehearsal/room_markup.h"

namespace mv::rehearsal {

// The title is escaped, but the style sheet is inserted as given.
std::string PageHead(std::string_view title, std::string_view style) {
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" +
         EscapeHtmlText(title) + "</title><link rel=\"icon\" href=\"/favicon.ico\"><style>" +
         std::string(style) + "</style></head>";
}

std::string RoomTop(std::string_view note) {
  return "<body><div class=\"room-head\"><h1>" + EscapeHtmlText(kRoomTitle) +
         "</h1><small>房间号 9999 · 主播 " + EscapeHtmlText(kOwnerName) + " · " +
         std::string(note) +
         "观众由排练房模拟，消息不会发到真实直播间</small></div>"
         "<div class=\"room-main\"><div class=\"room-video\">直播画面（排练）</div>";
}

// The form's field names and option values match what /room/add reads (kind, nickname, level,
// text, count) and the kind names it accepts.
std::string RoomBottom(std::string_view script) {
  return "<form id=\"room-add\" class=\"room-add\" autocomplete=\"off\">"
         "<select name=\"kind\"><option value=\"chat\">弹幕</option>"
         "<option value=\"enter\">进房</option><option value=\"gift\">礼物</option>"
         "<option value=\"noble\">贵族进房</option></select>"
         "<input name=\"nickname\" placeholder=\"昵称\" required>"
         "<input name=\"level\" value=\"30\" title=\"等级\">"
         "<input name=\"text\" placeholder=\"弹幕内容或礼物名\">"
         "<input name=\"count\" value=\"1\" title=\"礼物数量\">"
         "<button type=\"submit\">手动添加</button></form>"
         "</div></div><script>" +
         std::string(script) + "</script></body></html>\n";
}

// Items are inserted unescaped because they are already rendered. data-last and data-max are the
// numbers the page's script starts from.
std::string BarrageList(std::string_view attributes, const RoomPageView& view) {
  std::string list = "<ul" + std::string(attributes) + " id=\"js-barrage-list\" data-last=\"" +
                     std::to_string(view.lastSeq) + "\" data-max=\"" +
                     std::to_string(view.maxItems) + "\">";
  for (const std::string& item : view.items) list += item;
  return list + "</ul>";
}

}  // namespace mv::rehearsal
