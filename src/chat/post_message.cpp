/*
 * Posts one message by first asking the page which send area it shows. It then takes today's path
 * (wait out a numbered cooldown, cut, fill, click) or the classic path (check the box, fill,
 * click), and both end in Confirm, which polls the box until it empties. Every step writes into
 * one shared PostOutcome, and a stop at any pause sets stopped and leaves the rest undone. A post
 * that ends neither sent nor stopped is logged with its reason.
 */
#include "chat/post_message.h"

#include <algorithm>

#include "base/codepage.h"
#include "base/log.h"
#include "chat/barrage_scripts.h"
#include "chat/chat_page.h"
#include "chat/clock.h"
#include "chat/page_script.h"
#include "chat/replies.h"

namespace mv {
namespace {

// True when a page that runs scripts answered nothing at all: the request failed (no view,
// the engine away, a hung page), so the page took nothing.
bool NoAnswer(const ChatPage& page, const Text& answer) {
  return answer.empty() && page.RunsScripts();
}

// Polls `check` (a script answering "empty", "full[\t<refusal>]", "none" or nothing) until
// the box is empty or the wait is over.
void Confirm(ChatPage& page, Clock& clock, const Text& check, PostOutcome& out) {
  Text answer;
  // With 100 ms steps and a 2000 ms wait, the box is looked at 21 times (waited 0 to 2000) with 20
  // sleeps between.
  for (int waited = 0;; waited += kConfirmPollMs) {
    answer = page.EvaluateScript(page.CurrentView(), check);
    // Checked after the request, so that an answer arriving after a stop counts as stopped rather
    // than as a refusal.
    if (clock.Stopped()) {
      out.stopped = true;
      return;
    }
    if (answer == "empty" || (answer.empty() && !page.RunsScripts())) {
      // No answer from a page that runs none of our scripts: the post counts as sent.
      out.sent = true;
      return;
    }
    if (answer == "none" || waited >= kConfirmWaitMs) break;
    if (!clock.Sleep(kConfirmPollMs)) {
      out.stopped = true;
      return;
    }
  }
  if (answer == "none") {
    out.reason = kNoChatBoxText;
    return;
  }
  if (NoAnswer(page, answer)) {
    out.reason = kNoAnswerText;
    return;
  }
  // A "full" answer may carry the page's refusal after a tab: "full\tslow down" gives
  // kNotSentPrefix + "slow down", and a bare "full" gives kNotEmptiedText.
  const size_t tab = answer.find('\t');
  const Text refusal = tab == Text::npos ? Text() : TrimText(answer.substr(tab + 1));
  out.reason = refusal.empty() ? Text(kNotEmptiedText) : kNotSentPrefix + refusal;
}

void PostClassic(ChatPage& page, Clock& clock, const Text& message, PostOutcome& out) {
  const Text box = page.EvaluateScript(page.CurrentView(), ClassicBoxScript());
  if (box == "none") {
    out.reason = kNoChatBoxText;
    return;
  }
  if (NoAnswer(page, box)) {
    out.reason = kNoAnswerText;
    return;
  }
  out.message = message;
  page.SetElementValue(page.CurrentView(), kChatBoxSelector, ScriptLiteralBody(message));
  if (!clock.Sleep(kFillToClickMs)) {
    out.stopped = true;
    return;
  }
  page.ClickElement(page.CurrentView(), kSendButtonSelector);
  Confirm(page, clock, ClassicBoxScript(), out);
}

void PostToday(ChatPage& page, Clock& clock, SendAreaLook look, const Text& message,
               PostOutcome& out) {
  const int limitMs = kCooldownLimitSeconds * 1000;
  int waitedMs = 0;
  // Each sleep is capped by what remains of the limit, and the look is read again after it, since
  // the page's number counts down.
  while (look.present && look.waitSeconds > 0 && waitedMs < limitMs) {
    const int ms = std::min(look.waitSeconds * 1000, limitMs - waitedMs);
    if (!clock.Sleep(ms)) {
      out.stopped = true;
      return;
    }
    waitedMs += ms;
    look = ParseLook(page.EvaluateScript(page.CurrentView(), LookScript()));
  }
  if (!look.present) {
    out.reason = kNoChatBoxText;
    return;
  }
  if (look.barred) {
    out.barred = true;
    out.reason = kBarredText;
    return;
  }
  // Also refuses when the remaining budget cannot hold the fill-to-click pause, so the total wait
  // including that pause stays within the limit.
  if (look.waitSeconds > 0 || waitedMs + kFillToClickMs > limitMs) {
    out.reason = kCooldownText;
    return;
  }
  out.message = CutToSendBox(message, &out.cut);
  page.EvaluateScript(page.CurrentView(), FillScript(look.box, ScriptLiteralBody(out.message)));
  if (!clock.Sleep(kFillToClickMs)) {
    out.stopped = true;
    return;
  }
  const Text click = page.EvaluateScript(page.CurrentView(), ClickScriptToday());
  if (clock.Stopped()) {
    out.stopped = true;
    return;
  }
  if (click == "gray") {
    out.reason = kCooldownText;
    return;
  }
  if (click == "none") {
    out.reason = kNoChatBoxText;
    return;
  }
  Confirm(page, clock, CheckScript(), out);
}

}  // namespace

PostOutcome PostMessageOnPage(ChatPage& page, Clock& clock, const Text& message) {
  PostOutcome out;
  // This first look decides the page: anything without today's send area takes the classic path.
  const SendAreaLook look = ParseLook(page.EvaluateScript(page.CurrentView(), LookScript()));
  if (clock.Stopped()) {
    out.stopped = true;
    return out;
  }
  if (look.present) {
    PostToday(page, clock, look, message, out);
  } else {
    PostClassic(page, clock, message, out);
  }
  if (!out.sent && !out.stopped) {
    MV_LOG_INFO(log::kChat) << "not sent: " << GbkToUtf8(out.reason) << " (\"" << GbkToUtf8(message)
                            << "\")";
  }
  return out;
}

}  // namespace mv
