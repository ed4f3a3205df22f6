// The scripts the assistant runs on today's room page: which chat list the page holds, and
// posting into the send area (.ChatSend-txt, a textarea or an editable div, and
// .ChatSend-button).  Every script catches its own errors and answers a text, so that none of
// them ever raises an error in the page.  Pure texts, any thread.
//
// Posting runs, in order:
//   look   -> "none" (no send area) or "<box> <state>": box "textarea" or "editable", state
//             "ready", "wait N" (the button is gray with N seconds left) or "barred" (gray
//             without a number: not logged in, muted);
//   fill   -> puts the message into the box so that the page's own script takes it (a textarea
//             through the element's own value setter, an editable div through its text, never
//             as markup), then fires a bubbling input event; answers "filled" or "none";
//   click  -> clicks the button unless it is gray; answers "clicked", "gray" or "none";
//   check  -> "empty" when the box is empty, else "full" and, after a tab, the page's refusal
//             text when the send area shows one.
#pragma once

#include <string_view>

#include "base/text.h"

namespace mv {

inline constexpr char kSendBoxSelector[] = ".ChatSend-txt";
inline constexpr char kSendButtonSelectorToday[] = ".ChatSend-button";
// What the box takes, in UTF-16 units (its maxlength).
inline constexpr size_t kSendBoxLimitUnits = 50;
// The longest cooldown the poster waits out.
inline constexpr int kCooldownLimitSeconds = 30;

enum class SendBox { kTextarea, kEditable };

// Answers "classic" for a page with the classic chat container (whose list may also be
// called #js-barrage-list), else "today" for a page with today's list, else "".
Text PageKindScript();

// `literalBody` is the message as ScriptLiteralBody made it.
Text LookScript();
Text FillScript(SendBox box, std::string_view literalBody);
Text ClickScriptToday();
Text CheckScript();

struct SendAreaLook {
  bool present = false;
  SendBox box = SendBox::kEditable;
  bool barred = false;
  int waitSeconds = 0;  // > 0 while the button counts down
};
SendAreaLook ParseLook(std::string_view answer);

// The message cut to what the box takes: at most kSendBoxLimitUnits UTF-16 units, never inside
// a character.  `cut` tells whether anything was left off.
Text CutToSendBox(std::string_view message, bool* cut = nullptr);

}  // namespace mv
