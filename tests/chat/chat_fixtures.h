// Room markup and stand-ins for the chat assistant's tests.  Texts are written in UTF-8 and
// turned into the program's GBK with G(), through UTF-16 as the browser view converts page
// text (a character GBK cannot hold becomes "?" per UTF-16 unit).
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/codepage.h"
#include "chat/chat_options.h"
#include "chat/chat_page.h"
#include "chat/chat_services.h"

namespace chattest {

inline std::string G(const std::string& utf8) { return mv::Utf16ToGbk(mv::Utf8ToUtf16(utf8)); }
inline std::string U(const std::string& gbk) { return mv::GbkToUtf8(gbk); }

// Decodes a script literal body (\uXXXX escapes) back into the message, UTF-8, as the page's
// script would.
inline std::string DecodeLiteral(const std::string& value) {
  std::u16string units;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 6 <= value.size() && value[i + 1] == 'u') {
      units.push_back(static_cast<char16_t>(std::stoul(value.substr(i + 2, 4), nullptr, 16)));
      i += 5;
    } else {
      units.push_back(static_cast<char16_t>(static_cast<unsigned char>(value[i])));
    }
  }
  return mv::Utf16ToUtf8(units);
}

// Every posting option ticked, welcomes and robot answers from level 20.
inline mv::ChatOptions AllOn() {
  mv::ChatOptions o;
  o.welcome = o.thankGifts = o.robot = true;
  o.welcomeLevel = "20";
  o.robotLevel = "20";
  return o;
}

// List items as a live room's page holds them (with their span and strong tags), UTF-8.
inline std::string EnterLi(const std::string& nick, const std::string& level,
                           const std::string& li = "li") {
  return "<" + li +
         " class=\"Barrage-listItem\"><div class=\"Barrage-userEnter\"><a class=\"Barrage-icon "
         "Barrage-icon--level\" title=\"等级：" +
         level +
         "\"><img src=\"https://shark2.douyucdn.cn/front-publish/level/5.png\"></a><a "
         "class=\"Barrage-nickName\" data-noble=\"0\">" +
         nick + "</a><span>欢迎来到本直播间</span></div></" + li + ">";
}

inline std::string GiftLi(const std::string& nick, const std::string& level) {
  return "<li class=\"Barrage-listItem\"><div class=\"Barrage-notice\"><i class=\"Barrage-icon\" "
         "title=\"用户等级：" +
         level + "\"></i><a class=\"Barrage-nickName\" data-noble=\"3\">" + nick +
         "</a><span>赠送给主播</span><img src=\"https://gfs-op.douyucdn.cn/dygift/g.gif\">"
         "<span class=\"Barrage-num\"><strong>x1</strong></span></div></li>";
}

// A gift line whose markup after "<span>赠送给主播</span>" is `after`, as given.
inline std::string GiftLiShowing(const std::string& nick, const std::string& after) {
  return "<li class=\"Barrage-listItem\"><div class=\"Barrage-notice\"><i class=\"Barrage-icon\" "
         "title=\"用户等级：12\"></i><a class=\"Barrage-nickName\" data-noble=\"3\">" +
         nick + "</a><span>赠送给主播</span>" + after + "</div></li>";
}

inline std::string ChatLi(const std::string& nick, const std::string& level,
                          const std::string& text, const std::string& span = "span") {
  return "<li class=\"Barrage-listItem\"><div class=\"Barrage-content\"><a class=\"Barrage-icon "
         "Barrage-icon--level\" title=\"等级：" +
         level + "\"></a><a class=\"Barrage-nickName\" data-uid=\"123\" data-nn=\"" + nick + "\">" +
         nick + "</a><" + span + ">：</" + span + "><div class=\"Barrage-text\" chatid=\"a1b7f\">" +
         text + "</div></div></li>";
}

// The chat container: the clear-screen button, the list, the new-messages notice.
inline std::string Container(const std::string& items, bool marker = true) {
  std::string html =
      "<div class=\"Barrage-toolbar\"><a class=\"Barrage-clear\">清屏</a></div>"
      "<ul id=\"js-barrage-list\">" +
      items + "</ul>";
  if (marker) html += "<div class=\"Barrage-newMsg\"><span>3条新消息</span></div>";
  return html;
}

inline std::string Banner(const std::vector<std::string>& nobles) {
  std::string html;
  for (const std::string& n : nobles) {
    html += "<div class=\"giftbatter-noble-enter-item\"><h2>" + n + "</h2><p>开通了贵族</p></div>";
  }
  return html;
}

// A page whose innerHTML answers the test sets (GBK) and that records the scripts' values.
class FakePage : public mv::ChatPage {
 public:
  struct Call {
    std::string what;  // "get", "fill", "click"
    int32_t view;
    std::string selector;
    std::string value;
  };

  int32_t CurrentView() override { return view; }
  mv::Text GetElementInnerHtml(int32_t v, const mv::Text& selector) override {
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mu);
      calls.push_back({"get", v, selector, ""});
      hook = onGet;
    }
    if (hook) hook();
    std::lock_guard<std::mutex> lock(mu);
    return selector == "#js-chat-cont" ? container : banner;
  }
  void SetElementValue(int32_t v, const mv::Text& selector, const mv::Text& value) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back({"fill", v, selector, value});
  }
  void ClickElement(int32_t v, const mv::Text& selector) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back({"click", v, selector, ""});
  }
  void CancelPending() override {
    std::lock_guard<std::mutex> lock(mu);
    if (ignoreCancel) return;
    cancelled = true;
    cv.notify_all();
  }
  // The UI thread's part of a request: its reply arrives.
  void Reply() {
    std::lock_guard<std::mutex> lock(mu);
    replied = true;
    cv.notify_all();
  }

  void Set(const std::string& bannerGbk, const std::string& containerGbk) {
    std::lock_guard<std::mutex> lock(mu);
    banner = bannerGbk;
    container = containerGbk;
  }
  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  // Makes GetElementInnerHtml wait until CancelPending (a hung companion) or, as a request
  // whose reply comes through the UI thread, until Reply.
  void HangUntilCancelled() {
    onGet = [this] {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait(lock, [this] { return cancelled || replied; });
    };
  }

  int32_t view = 77;
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  bool replied = false;
  bool ignoreCancel = false;
  std::string banner, container;
  std::vector<Call> calls;
  std::function<void()> onGet;
};

// Services that answer from tables and record the questions asked.
class FakeServices : public mv::ChatServices {
 public:
  mv::Text RobotAnswer(const mv::Text& question) override {
    std::lock_guard<std::mutex> lock(mu);
    asked.push_back("robot:" + question);
    return robotAnswers.empty() ? robotAnswer : Next(robotAnswers);
  }
  mv::Text Translate(const mv::Text& text, const mv::Text& target) override {
    std::lock_guard<std::mutex> lock(mu);
    asked.push_back("translate:" + target + ":" + text);
    return translation;
  }

  std::mutex mu;
  std::vector<std::string> asked;         // GBK
  std::string robotAnswer;                // GBK
  std::vector<std::string> robotAnswers;  // GBK, taken in order when not empty
  std::string translation;                // GBK

 private:
  static std::string Next(std::vector<std::string>& list) {
    std::string first = list.front();
    list.erase(list.begin());
    return first;
  }
};

}  // namespace chattest
