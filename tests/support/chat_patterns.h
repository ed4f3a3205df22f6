// The chat monitor's patterns (from the program's own chat/chat_patterns.h) and a builder of
// realistic chat list markup.  Shared by the regex tests, the chat-pattern fuzz target and the
// benchmarks.
#pragma once

#include <string>

#include "chat/chat_patterns.h"

namespace mvtest {

using mv::kChatPattern;
using mv::kEnterPattern;
using mv::kGiftPattern;
using mv::kListPattern;
using mv::kNoblePattern;

// One chat-list item of each kind, as the page shows it once "strong" and "span" have been
// cut out of the markup.  `i` varies nicknames, levels and texts.
inline std::string EnterItem(int i) {
  const std::string n = std::to_string(i);
  return "<li class=\"Barrage-listItem\"><div class=\"Barrage-userEnter\"><a class=\"Barrage-"
         "icon Barrage-icon--level\" title=\"\xB5\xC8\xBC\xB6\xA3\xBA" +
         std::to_string(10 + i % 60) +
         "\"><img src=\"https://shark2.douyucdn.cn/front-publish/level/" + n +
         ".png\"></a><a class=\"Barrage-nickName\" data-noble=\"" + std::to_string(i % 7) +
         "\">\xD0\xA1\xC3\xF7\xCD\xAC\xD1\xA7" + n +
         "</a><>\xBB\xB6\xD3\xAD\xC0\xB4\xB5\xBD\xB1\xBE\xD6\xB1\xB2\xA5\xBC\xE4</></div></li>";
}

inline std::string GiftItem(int i) {
  const std::string n = std::to_string(i);
  return "<li class=\"Barrage-listItem\"><div class=\"Barrage-notice\"><i class=\"Barrage-icon\" "
         "title=\"\xD3\xC3\xBB\xA7\xB5\xC8\xBC\xB6\xA3\xBA" +
         std::to_string(5 + i % 40) +
         "\"></i><a class=\"Barrage-nickName\" data-noble=\"0\">\xCC\xEC\xB2\xC5\xB5\xC4\xB0\xD7"
         "\xD4\xC6" +
         n +
         "</a><>\xD4\xF9\xCB\xCD\xB8\xF8\xD6\xF7\xB2\xA5</><img src=\"https://gfs-op.douyucdn.cn/"
         "dygift/2018/11/16/gift" +
         n + ".gif\"><>x1</></div></li>";
}

inline std::string ChatItem(int i) {
  const std::string n = std::to_string(i);
  return "<li class=\"Barrage-listItem\"><div class=\"Barrage-content\"><a class=\"Barrage-icon "
         "Barrage-icon--level\" title=\"\xB5\xC8\xBC\xB6\xA3\xBA" +
         std::to_string(1 + i % 99) + "\"></a><a class=\"Barrage-nickName\" data-uid=\"" +
         std::to_string(1000000 + i * 37) +
         "\" data-nn=\"\xB0\xAE\xBF\xB4\xD6\xB1\xB2\xA5\xB5\xC4\xC8\xCB" + n +
         "\">\xB0\xAE\xBF\xB4\xD6\xB1\xB2\xA5\xB5\xC4\xC8\xCB" + n +
         "</a><>\xA3\xBA</><div class=\"Barrage-text\" chatid=\"a" + n +
         "b7f\">vu \xC4\xE3\xBA\xC3\xA3\xAC\xBD\xF1\xCC\xEC\xB5\xC4\xD6\xB1\xB2\xA5\xD5\xE6\xBA\xC3"
         "\xBF\xB4&nbsp;666</div></div></li>";
}

// The badges and user-card data a live room shows in front of an entry (about 1.8 KB, with
// Chinese titles), none of it taken for a level, nickname or chat text.
inline std::string Decoration(int i) {
  const std::string n = std::to_string(i);
  std::string d =
      "<div class=\"Barrage-userInfo js-user-info\" data-uid=\"" +
      std::to_string(20000000 + i * 131) +
      "\" data-rid=\"9999\" data-role=\"0\" data-vip=\"0\"><img class=\"Barrage-"
      "fansMedal FansMedal-img\" src=\"https://sta-op.douyucdn.cn/douyu/2021/fans/"
      "medal_lv" +
      std::to_string(i % 30) +
      ".png\" title=\"\xB7\xDB\xCB\xBF\xC5\xC6\xA3\xBA\xD0\xA1\xD3\xE3\xB8\xC9\"><i "
      "class=\"Barrage-roomVip Barrage-roomVip--super\" title=\"\xB3\xAC\xB9\xDC\"></i>";
  for (int k = 0; k < 7; ++k) {
    d += "<img class=\"Barrage-icon Barrage-badge Barrage-badge--" + std::to_string(k) +
         "\" src=\"https://shark2.douyucdn.cn/front-publish/live_player-master/assets/images/"
         "badge/" +
         std::to_string((i + k) % 17) +
         ".png\" title=\"\xB7\xBF\xBC\xE4\xBB\xD5\xD5\xC2\xA1\xA4\xB5\xDA" + std::to_string(k) +
         "\xC6\xDA\" data-badge-id=\"" + n + std::to_string(k) + "\">";
  }
  d += "</div>";
  return d;
}

// A chat list of `items` entries, mostly chat lines with some entering viewers and gifts.  With
// `decorated`, each entry carries the badge markup of Decoration (about 2 KB an entry).
inline std::string ChatList(int items, bool decorated = false) {
  std::string list = "<ul id=\"js-barrage-list\">";
  for (int i = 0; i < items; ++i) {
    std::string item = (i % 10 == 3) ? EnterItem(i) : (i % 10 == 7) ? GiftItem(i) : ChatItem(i);
    if (decorated) item.insert(item.find('>') + 1, Decoration(i));
    list += item;
    list += "\n";
  }
  list += "</ul>";
  return list;
}

}  // namespace mvtest
