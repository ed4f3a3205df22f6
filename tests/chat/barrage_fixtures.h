// Entries of the chat list as the site's room page serves it today (li.Barrage-listItem with a
// page-made id), written in UTF-8.  Nicknames and texts are written into the markup as the
// browser serializes them: pass them through Attr() / Html() first when they hold markup
// characters.
#pragma once

#include <string>

#include "support/html_escape.h"

namespace barragetest {

// An attribute value and text content as the browser writes them (& and " escaped; &, < and
// > escaped).
inline std::string Attr(const std::string& s) { return mvtest::HtmlAttribute(s); }
inline std::string Html(const std::string& s) { return mvtest::HtmlText(s); }

inline std::string Level(const std::string& level) {
  return "<span class=\"js-user-level UserLevel UserLevel--" + level + "\" title=\"用户等级：" +
         level + "\"></span>";
}

inline std::string Nick(const std::string& nick, const std::string& colon,
                        const std::string& extra = "") {
  return "<span class=\"Barrage-nickName Barrage-nickName--blue " + extra +
         "js-nick\" data-uid=\"30000017\" title=\"" + Attr(nick) + "\">" + Html(nick) + colon +
         "</span>";
}

inline std::string Li(const std::string& id, const std::string& body,
                      const std::string& liClass = "Barrage-listItem") {
  return "<li class=\"" + liClass + "\" id=\"" + id + "\">" + body + "</li>\n";
}

// `content` is markup (already escaped).
inline std::string ChatLi(const std::string& id, const std::string& nick, const std::string& level,
                          const std::string& content, const std::string& nickExtra = "") {
  return Li(
      id, "<div class=\"Barrage-notice--normalBarrage\">" + Level(level) +
              "<div class=\"FansMedalBox Barrage-icon\"><div class=\"FansMedal level-9\">"
              "<span class=\"FansMedal-name\">鱼丸</span></div></div>" +
              Nick(nick, "：", nickExtra) +
              "<span class=\"Barrage-content\" data-chatid=\"4e9a1c07b2d84f1a6c30070100000000\">" +
              content + "</span></div>");
}

inline std::string NobleChatLi(const std::string& id, const std::string& nick,
                               const std::string& level, const std::string& content,
                               const std::string& nickExtra = "") {
  return Li(
      id,
      "<div class=\"js-noblefloating-barragecont Barrage-notice--noble\">" + Level(level) +
          "<span class=\"Barrage-icon Barrage-noble\"><img class=\"Barrage-nobleImg\" "
          "src=\"//example.invalid/n.png\" title=\"公爵\"/></span>" +
          Nick(nick, "：", nickExtra) +
          "<span class=\"Barrage-content\" data-chatid=\"d07a5e3b9c1f48e2a6b4070100000000\">" +
          content + "</span></div>",
      "Barrage-listItem js-noblefloating-barrage");
}

inline std::string EnterLi(const std::string& id, const std::string& nick,
                           const std::string& level) {
  return Li(id, "<div class=\"Barrage-userEnter Barrage-userEnter--default\">" + Level(level) +
                    "<span class=\"Barrage-hiIcon\"></span>" + Nick(nick, "") +
                    "<span class=\"Barrage-text\">欢迎来到本直播间</span></div>");
}

inline std::string NobleEnterLi(const std::string& id, const std::string& nick,
                                const std::string& level) {
  return Li(id, "<div class=\"Barrage-userEnter is-noble Barrage-userEnter--earl\">" +
                    Level(level) +
                    "<span class=\"Barrage-icon Barrage-noble\"><img class=\"Barrage-nobleImg\" "
                    "src=\"//example.invalid/e.png\" title=\"伯爵\"/></span>" +
                    Nick(nick, "") + "<span class=\"Barrage-text\">欢迎来到本直播间</span></div>");
}

inline std::string GiftLi(const std::string& id, const std::string& nick,
                          const std::string& level) {
  return Li(id,
            "<div class=\"Barrage-message\">" + Level(level) +
                "<span class=\"Motor\" title=\"星\"><span class=\"Motor-flag\">星</span></span>" +
                Nick(nick, "") +
                "<span class=\"Barrage-text\">赠送给主播<img width=\"22\" height=\"22\" "
                "src=\"//example.invalid/dygift/a.png\"/><span>x20</span></span></div>");
}

// A gift line whose span.Barrage-text holds "赠送给主播" + `inText` (markup), followed in the
// entry by `after` (markup); the nickname is the `nick` as given.
inline std::string GiftLiShowing(const std::string& id, const std::string& nick,
                                 const std::string& inText, const std::string& after = "") {
  return Li(id, "<div class=\"Barrage-message\">" + Level("29") + Nick(nick, "") +
                    "<span class=\"Barrage-text\">赠送给主播" + inText + "</span>" + after +
                    "</div>");
}

inline std::string SystemLi(const std::string& id, const std::string& nick) {
  return Li(id,
            "<i class=\"Barrage-icon Barrage-icon--sys\"></i><div class=\"Barrage-notice\">"
            "<span class=\"Barrage-text\">恭喜</span>" +
                Nick(nick, "") +
                "<span class=\"Barrage-text\">的贡献周榜排名上升到了</span></div>");
}

// The list as the monitor reads it (innerHTML of ul#js-barrage-list) inside a page part.
inline std::string Page(const std::string& items) {
  return "<div id=\"js-player-barrage\" class=\"layout-Player-barrage\"><div class=\"Barrage\">"
         "<div class=\"Barrage-main\"><div><ul class=\"Barrage-list\" id=\"js-barrage-list\">" +
         items +
         "</ul></div></div><div class=\"Barrage-toolbar\"><a class=\"Barrage-toolbarClear\">"
         "清屏</a></div></div></div>";
}

}  // namespace barragetest
