// A moderator's own rules: message templates, keyword replies, timed messages, the blocklist,
// the blocked words and the cap on automatic posts, and the rules file (`rules.json`) that
// keeps them.
//
// The file is UTF-8 JSON:
//   {"version": 1,
//    "templates": {"welcome": "欢迎 {昵称}", "gift": "感谢 {昵称} 礼物", "robot": "@ {昵称}
//    {回答}"}, "keywords": [{"match": "contains", "pattern": "几点下播", "ignoreCase": false,
//                  "reply": "{昵称} 晚上十点下播哦", "minLevel": 0, "cooldownSeconds": 60,
//                  "enabled": true}],
//    "timed": {"enabled": false, "intervalMinutes": 10, "order": "inTurn", "texts": [...]},
//    "blockedNicknames": [], "blockedWords": [], "maxPostsPerMinute": 12}
// A missing key takes its default (the values above with empty lists), an unknown key is
// ignored.  In memory every text is a program text (GBK).  No Qt; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "base/text.h"

namespace mv {

inline constexpr int kRulesVersion = 1;

// Template fields, as the program's texts (GBK).
inline const char* const kFieldNickname = ProgramText("昵称").c_str();
inline const char* const kFieldLevel = ProgramText("等级").c_str();
inline const char* const kFieldGift = ProgramText("礼物").c_str();
inline const char* const kFieldCount = ProgramText("数量").c_str();
inline const char* const kFieldAnswer = ProgramText("回答").c_str();

// The default templates; with the marks put around the nickname they give WelcomeMessage,
// GiftMessage and RobotMessage.
inline const char* const kDefaultWelcomeTemplate = ProgramText("欢迎 {昵称}").c_str();
inline const char* const kDefaultGiftTemplate = ProgramText("感谢 {昵称} 礼物").c_str();
inline const char* const kDefaultRobotTemplate = ProgramText("@ {昵称} {回答}").c_str();

// What fills a template's fields.  The nickname is put in between "※" marks.
struct TemplateFields {
  Text nickname;
  Text level;
  Text gift;
  Text count;
  Text answer;
};

// Fields with only the nickname (and the robot's answer) set.
TemplateFields NicknameFields(std::string_view nickname, std::string_view answer = {});

// The first field a template names that is not one of the five, without its braces; empty when
// every field is known.  A field is "{" NAME "}" with a NAME that is not empty and holds no
// brace; any other brace is text.
Text UnknownTemplateField(std::string_view templateText);

// The template with its fields filled, in one pass (a nickname holding "{回答}" stays as it is).
Text RenderTemplate(std::string_view templateText, const TemplateFields& fields);

enum class MatchMode { kContains, kExact, kRegex };
enum class TimedOrder { kInTurn, kRandom };

struct KeywordRule {
  MatchMode match = MatchMode::kContains;
  Text pattern;
  bool ignoreCase = false;
  Text reply;
  int64_t minLevel = 0;
  int64_t cooldownSeconds = 60;
  bool enabled = true;

  bool operator==(const KeywordRule&) const = default;
};

struct TimedMessages {
  bool enabled = false;
  int64_t intervalMinutes = 10;
  TimedOrder order = TimedOrder::kInTurn;
  std::vector<Text> texts;

  bool operator==(const TimedMessages&) const = default;
};

struct ReplyTemplates {
  Text welcome = kDefaultWelcomeTemplate;
  Text gift = kDefaultGiftTemplate;
  Text robot = kDefaultRobotTemplate;

  bool operator==(const ReplyTemplates&) const = default;
};

struct Rules {
  ReplyTemplates templates;
  std::vector<KeywordRule> keywords;
  TimedMessages timed;
  std::vector<Text> blockedNicknames;
  std::vector<Text> blockedWords;
  int64_t maxPostsPerMinute = 12;

  bool operator==(const Rules&) const = default;
};

// One thing the rules file or the editor refuses: where (`keywords[2].minLevel`, empty for the
// whole file) and why (UTF-8).
struct RulesProblem {
  std::string place;
  std::string message;

  bool operator==(const RulesProblem&) const = default;
};

// Reads a rules file's text into `rules` (defaults where keys are missing).  Answers every
// problem found; `rules` is only meaningful when there is none.
std::vector<RulesProblem> ParseRules(std::string_view utf8, Rules& rules);

// The problems of rules as they stand in memory (templates, patterns, intervals ...), with the
// places the file would give them.
std::vector<RulesProblem> CheckRules(const Rules& rules);

// The rules as a rules file (UTF-8, every key written, version kRulesVersion).
std::string SerializeRules(const Rules& rules);

// "place: message", or the message alone for the whole file.
std::string DescribeProblem(const RulesProblem& problem);

}  // namespace mv
