/*
 * Decides from the options which chat entries get an automatic message, and composes that message.
 * Gifts and welcomes come from fixed templates plus an optional translated tail, and chat lines
 * from the robot's answer rendered into a template. Level thresholds are compared as integers
 * parsed by LevelNumber, and the own-message mark keeps the robot from answering lines that carry
 * it.
 */
#include "chat/replies.h"

#include <cmath>
#include <limits>

#include "base/codepage.h"
#include "chat/chat_services.h"
#include "chat/rules.h"

namespace mv {
namespace {

const char* const kThanks = ProgramText("感谢 ").c_str();
const char* const kGiftWord = ProgramText(" 礼物").c_str();
const char* const kWelcome = ProgramText("欢迎").c_str();

bool Contains(std::string_view text, std::string_view needle) {
  return FindText(text, needle) != -1;
}

}  // namespace

Text MarkedNickname(std::string_view nickname) {
  Text marked = kOwnMessageMark;
  marked.append(nickname);
  marked.append(kOwnMessageMark);
  return marked;
}

int64_t MaxAgeMs(std::string_view kind) {
  if (kind == kKindWelcome) return kWelcomeMaxAgeMs;
  if (kind == kKindGift) return kGiftMaxAgeMs;
  return kChatMaxAgeMs;
}

int64_t LevelNumber(std::string_view text) {
  // Truncation comes before the range check, so "19.9" gives 19 and a huge value is clamped
  // instead of overflowing the cast.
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
    // Both sides go through LevelNumber: threshold "20" against level "19" gives 20 <= 19, which
    // is false, so no welcome.
    return options.welcome && LevelNumber(options.welcomeLevel) <= LevelNumber(entry.level);
  }
  if (kind == kKindChat) {
    return options.robot && LevelNumber(options.robotLevel) <= LevelNumber(entry.level) &&
           !Contains(entry.text, kOwnMessageMark) && Contains(entry.text, kRobotName);
  }
  return false;
}

Text GiftMessage(std::string_view nickname) {
  return RenderTemplate(kDefaultGiftTemplate, NicknameFields(nickname));
}

Text WelcomeMessage(std::string_view nickname) {
  return RenderTemplate(kDefaultWelcomeTemplate, NicknameFields(nickname));
}

Text RobotMessage(std::string_view nickname, std::string_view answer) {
  return RenderTemplate(kDefaultRobotTemplate, NicknameFields(nickname, answer));
}

Text GreetingTail(const ChatEntry& entry, const ChatOptions& options, ChatServices& services) {
  if (!options.englishTail) return {};
  const Text& n = entry.nickname;
  // The tail translates fixed wording rather than the rendered template, so it does not follow the
  // template's marks.
  if (entry.kind == kKindGift) return services.Translate(kThanks + n + kGiftWord, kEnglishTarget);
  if (entry.kind == kKindWelcome) return services.Translate(kWelcome + (" " + n), kEnglishTarget);
  return {};
}

Text ComposeRobotReply(const ChatEntry& entry, const ChatOptions& options, ChatServices& services,
                       std::string_view robotTemplate) {
  const Text& n = entry.nickname;
  auto render = [&](const Text& answer) {
    TemplateFields fields = NicknameFields(n, answer);
    fields.level = entry.level;
    return RenderTemplate(robotTemplate, fields);
  };
  // The robot name is removed before asking, so "vu hello" asks " hello".
  const Text a1 = services.RobotAnswer(ReplaceText(entry.text, kRobotName, ""));
  Text message = render(a1);
  if (options.englishTail) {
    // The English tail asks the robot a second time, with only "@vu" removed, and translates that
    // rendered answer, so the two answers can differ.
    const Text a2 = services.RobotAnswer(ReplaceText(entry.text, "@vu", ""));
    message += services.Translate(render(a2), kEnglishTarget);
  }
  return message;
}

Text ComposeReply(const ChatEntry& entry, const ChatOptions& options, ChatServices& services) {
  const std::string_view kind = entry.kind;
  if (kind == kKindGift)
    return GiftMessage(entry.nickname) + GreetingTail(entry, options, services);
  if (kind == kKindWelcome) {
    return WelcomeMessage(entry.nickname) + GreetingTail(entry, options, services);
  }
  // Any kind other than gift and welcome is answered by the robot under the default template.
  return ComposeRobotReply(entry, options, services, kDefaultRobotTemplate);
}

Text TypedMessage(std::string_view typed) {
  // "\r\n" goes first so a Windows line break is removed whole: "a\r\nb\nc" becomes "abc", while a
  // lone "\r" stays.
  return ReplaceText(ReplaceText(typed, "\r\n", ""), "\n", "");
}

}  // namespace mv
