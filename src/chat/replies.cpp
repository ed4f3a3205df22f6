#include "chat/replies.h"

#include <cmath>
#include <limits>

#include "chat/chat_services.h"

namespace mv {
namespace {

constexpr char kThanks[] = "\xB8\xD0\xD0\xBB ";    // "感谢 "
constexpr char kGiftWord[] = " \xC0\xF1\xCE\xEF";  // " 礼物"
constexpr char kWelcome[] = "\xBB\xB6\xD3\xAD";    // "欢迎"

bool Contains(std::string_view text, std::string_view needle) {
  return FindText(text, needle) != -1;
}

Text Marked(std::string_view nickname) {
  Text marked = kOwnMessageMark;
  marked.append(nickname);
  marked.append(kOwnMessageMark);
  return marked;
}

}  // namespace

int64_t MaxAgeMs(std::string_view kind) {
  if (kind == kKindWelcome) return kWelcomeMaxAgeMs;
  if (kind == kKindGift) return kGiftMaxAgeMs;
  return kChatMaxAgeMs;
}

int64_t LevelNumber(std::string_view text) {
  const double number = std::trunc(TextToNumber(FullWidthToAscii(text)));
  // 2^63 is the first double past the largest 64-bit integer.
  constexpr double kPast = 9223372036854775808.0;
  if (number >= kPast) return std::numeric_limits<int64_t>::max();
  if (number < -kPast) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(number);
}

bool WantsReply(const ChatEntry& entry, const ChatOptions& options) {
  const std::string_view kind = entry.kind;
  if (kind == kKindGift) return options.thankGifts;
  if (kind == kKindWelcome) {
    return options.welcome && LevelNumber(options.welcomeLevel) <= LevelNumber(entry.level);
  }
  if (kind == kKindChat) {
    return options.robot && LevelNumber(options.robotLevel) <= LevelNumber(entry.level) &&
           !Contains(entry.text, kOwnMessageMark) && Contains(entry.text, kRobotName);
  }
  return false;
}

Text GiftMessage(std::string_view nickname) {
  return std::string(kThanks) + Marked(nickname) + kGiftWord;
}

Text WelcomeMessage(std::string_view nickname) {
  return std::string(kWelcome) + " " + Marked(nickname);
}

Text RobotMessage(std::string_view nickname, std::string_view answer) {
  return "@ " + Marked(nickname) + " " + std::string(answer);
}

Text ComposeReply(const ChatEntry& entry, const ChatOptions& options, ChatServices& services) {
  const std::string_view kind = entry.kind;
  const Text& n = entry.nickname;
  if (kind == kKindGift) {
    Text message = GiftMessage(n);
    if (options.englishTail) message += services.Translate(kThanks + n + kGiftWord, kEnglishTarget);
    return message;
  }
  if (kind == kKindWelcome) {
    Text message = WelcomeMessage(n);
    if (options.englishTail) message += services.Translate(kWelcome + (" " + n), kEnglishTarget);
    return message;
  }
  const Text a1 = services.RobotAnswer(ReplaceText(entry.text, kRobotName, ""));
  Text message = RobotMessage(n, a1);
  if (options.englishTail) {
    const Text a2 = services.RobotAnswer(ReplaceText(entry.text, "@vu", ""));
    message += services.Translate(RobotMessage(n, a2), kEnglishTarget);
  }
  return message;
}

Text TypedMessage(std::string_view typed) {
  return ReplaceText(ReplaceText(typed, "\r\n", ""), "\n", "");
}

}  // namespace mv
