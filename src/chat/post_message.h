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
// A page that runs scripts (ChatPage::RunsScripts) and does not answer them at all (no view,
// the engine away or restarting, a hung page) did not take the post: it is not sent, and
// nothing is filled or clicked when it does not answer the first look.  On a page without
// scripts of its own, the classic post counts as sent, as it always did.  Runs on the
// caller's thread; every pause goes through `clock`.
#pragma once

#include "base/codepage.h"
#include "base/text.h"

namespace mv {

class ChatPage;
class Clock;

inline constexpr int kConfirmWaitMs = 2000;
inline constexpr int kConfirmPollMs = 100;

// What the user is told (GBK).
inline const char* const kNoChatBoxText = ProgramText("未发送：页面上没有聊天框").c_str();
inline const char* const kBarredText =
    ProgramText("未发送：发言按钮不可用（未登录或被禁言）").c_str();
inline const char* const kCooldownText = ProgramText("未发送：发言冷却未结束").c_str();
// Before the page's refusal text.
inline const char* const kNotSentPrefix = ProgramText("未发送：").c_str();
inline const char* const kNotEmptiedText = ProgramText("未发送：聊天框未清空").c_str();
inline const char* const kNoAnswerText = ProgramText("未发送：页面没有回应").c_str();
// Before the message as posted.
inline const char* const kCutText = ProgramText("消息超过50字，已截断：").c_str();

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
