// Posting one message into the room page's chat box, on both pages the site has served, with
// a confirmation: the post counts as sent when the page empties the box.
//
// Today's page (a .ChatSend-txt box; see barrage_scripts.h): look at the send area; while the
// button is gray with a number, wait that many seconds (at most kCooldownLimitSeconds in all,
// the pause before the click counted); gray without a number means the reader may not post:
// nothing is clicked.  The message is cut to the 50 characters the box takes, filled so that
// the page's own script takes it, then the button is clicked after kFillToClickMs.
//
// The classic page (#js-send-msg > textarea): fill, pause kFillToClickMs, click, as before.
//
// Then, on both, the box is looked at every 100 ms for up to 2 s: empty means sent; otherwise
// the post is not sent, with the page's refusal text when it shows one.  Nothing is retried.
// When the page does not answer the look at all (a page without scripts of its own), the
// classic post counts as sent, as it always did.  Runs on the caller's thread; every pause
// goes through `clock`.
#pragma once

#include "base/text.h"

namespace mv {

class ChatPage;
class Clock;

inline constexpr int kConfirmWaitMs = 2000;
inline constexpr int kConfirmPollMs = 100;

// What the user is told (GBK).
// "未发送：页面上没有聊天框"
inline constexpr char kNoChatBoxText[] =
    "\xCE\xB4\xB7\xA2\xCB\xCD\xA3\xBA\xD2\xB3\xC3\xE6\xC9\xCF\xC3\xBB\xD3\xD0\xC1\xC4\xCC\xEC\xBF"
    "\xF2";
// "未发送：发言按钮不可用（未登录或被禁言）"
inline constexpr char kBarredText[] =
    "\xCE\xB4\xB7\xA2\xCB\xCD\xA3\xBA\xB7\xA2\xD1\xD4\xB0\xB4\xC5\xA5\xB2\xBB\xBF\xC9\xD3\xC3\xA3"
    "\xA8\xCE\xB4\xB5\xC7\xC2\xBC\xBB\xF2\xB1\xBB\xBD\xFB\xD1\xD4\xA3\xA9";
// "未发送：发言冷却未结束"
inline constexpr char kCooldownText[] =
    "\xCE\xB4\xB7\xA2\xCB\xCD\xA3\xBA\xB7\xA2\xD1\xD4\xC0\xE4\xC8\xB4\xCE\xB4\xBD\xE1\xCA\xF8";
// "未发送：" (before the page's refusal text)
inline constexpr char kNotSentPrefix[] = "\xCE\xB4\xB7\xA2\xCB\xCD\xA3\xBA";
// "未发送：聊天框未清空"
inline constexpr char kNotEmptiedText[] =
    "\xCE\xB4\xB7\xA2\xCB\xCD\xA3\xBA\xC1\xC4\xCC\xEC\xBF\xF2\xCE\xB4\xC7\xE5\xBF\xD5";
// "消息超过50字，已截断：" (before the message as posted)
inline constexpr char kCutText[] =
    "\xCF\xFB\xCF\xA2\xB3\xAC\xB9\xFD"
    "50"
    "\xD7\xD6\xA3\xAC\xD2\xD1\xBD\xD8\xB6\xCF\xA3\xBA";

struct PostOutcome {
  bool stopped = false;  // a stop cut the post short
  bool sent = false;     // the page took the message
  bool barred = false;   // today's button is gray without a number
  bool cut = false;      // the message was cut to what the box takes
  Text message;          // the message as it went into the box
  Text reason;           // why it was not sent (one of the texts above), empty when sent
};

PostOutcome PostMessageOnPage(ChatPage& page, Clock& clock, const Text& message);

}  // namespace mv
