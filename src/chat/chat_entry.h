// ChatEntry: one entry recognised in a live room's chat list.
#pragma once

#include <chrono>

#include "base/codepage.h"
#include "base/text.h"

namespace mv {

// Entry kinds, as the program's texts (GBK).
inline const char* const kKindWelcome = ProgramText("欢迎").c_str();  // a viewer entering the room
inline const char* const kKindGift = ProgramText("礼物").c_str();     // a viewer sending a gift
inline const char* const kKindChat = ProgramText("弹幕").c_str();     // an ordinary chat line

// The four texts are GBK, taken from the page.
struct ChatEntry {
  Text nickname;  // as the page shows it, at most 50 characters
  Text text;      // the chat line's text; empty for the other kinds
  Text kind;      // kKindWelcome, kKindGift or kKindChat
  Text level;     // decimal digits from the page ("100" for an entering noble); may be empty
  // Gift entries only, GBK as well, where the page gives them (empty otherwise): the gift's
  // name as the page shows it (at most 50 characters), and how many were sent as decimal
  // digits ("10" for "x10" or "×10").
  Text gift{};
  Text count{};
  // When the monitor recognised the entry (the assistant's clock, Clock::Now()); the reply
  // loop drops a queued entry that has grown too old to answer.  Unset outside the queues.
  std::chrono::steady_clock::time_point seenAt{};

  bool operator==(const ChatEntry&) const = default;
};

}  // namespace mv
