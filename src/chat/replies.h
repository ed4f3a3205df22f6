// The reply loop's decisions and messages.  Every automatic message marks the viewer's
// nickname with "※" before and after it; the robot never answers a line holding "※".
#pragma once

#include <cstdint>
#include <string_view>

#include "base/codepage.h"
#include "base/text.h"
#include "chat/chat_entry.h"
#include "chat/chat_options.h"

namespace mv {

class ChatServices;

inline const char* const kOwnMessageMark = ProgramText("※").c_str();
inline constexpr char kRobotName[] = "vu";
inline const char* const kEnglishTarget = ProgramText("英").c_str();
inline constexpr int kReplyPauseMs = 4000;
inline constexpr int kFillToClickMs = 100;
inline constexpr int kReplyPassPauseMs = 100;
inline constexpr int kMonitorPauseMs = 1000;

// How old a queued entry may be when its turn comes and still be answered: a welcome or a
// robot answer that comes long after the viewer's entry or question helps nobody; a gift is
// worth its thanks for longer.  Older entries are dropped, so that in a room busier than the
// reply loop each pass still answers somebody recent, and the queues stay bounded in fact.
inline constexpr int64_t kWelcomeMaxAgeMs = 15 * 1000;
inline constexpr int64_t kChatMaxAgeMs = 50 * 1000;
inline constexpr int64_t kGiftMaxAgeMs = 10 * 60 * 1000;

// The limit above for an entry kind (kKindWelcome, kKindGift, kKindChat; any other kind counts
// as a chat line).
int64_t MaxAgeMs(std::string_view kind);

// A level or threshold text as an integer: full-width forms folded to ASCII, then the leading
// decimal number (leading blanks and a sign allowed) truncated toward zero ("19.5" is 19);
// 0 when there is none.  Numbers beyond the 64-bit range stop at its ends.
int64_t LevelNumber(std::string_view text);

// True when the entry, handled with these options, gets a message: a gift when gifts are
// thanked; a welcome when welcomes are on and level >= threshold; a chat line when the robot
// is on, level >= the robot threshold, the text holds no "※" and holds "vu".
bool WantsReply(const ChatEntry& entry, const ChatOptions& options);

// The nickname between two "※" marks, as every automatic message carries it.
Text MarkedNickname(std::string_view nickname);

// The messages without the English tail: the default templates (chat/rules.h) filled in.
Text GiftMessage(std::string_view nickname);                            // "感谢 ※N※ 礼物"
Text WelcomeMessage(std::string_view nickname);                         // "欢迎 ※N※"
Text RobotMessage(std::string_view nickname, std::string_view answer);  // "@ ※N※ " + answer

// The message for an entry that WantsReply accepted, asking the robot (and, with the English
// tail, the translation service) as needed.
Text ComposeReply(const ChatEntry& entry, const ChatOptions& options, ChatServices& services);

// The robot's message for a chat line under `robotTemplate` (`{回答}` the robot's answer), with
// the English tail when that option is on: asks the robot (and the translation service).
Text ComposeRobotReply(const ChatEntry& entry, const ChatOptions& options, ChatServices& services,
                       std::string_view robotTemplate);

// What the English tail adds to a welcome or a thanks: the translation of today's wording
// ("欢迎 N", "感谢 N 礼物"); empty when the option is off or for other kinds.
Text GreetingTail(const ChatEntry& entry, const ChatOptions& options, ChatServices& services);

// The typed message as it is posted: every "\r\n" removed, then any lone "\n".
Text TypedMessage(std::string_view typed);

}  // namespace mv
