// What the assistant does with an entry under the moderator's rules: the message it would post,
// or why it posts nothing.  Pure: the time is given with every call (milliseconds on any steady
// scale), and what was posted is told back with Posted, so that cooldowns, the own-post rule and
// the per-minute cap follow what really went out.  Not thread-safe: one decider per reply loop.
#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "chat/chat_entry.h"
#include "chat/chat_options.h"
#include "chat/rules.h"

namespace mv {

// How long a posted message counts as the program's own for the own-post rule.
inline constexpr int64_t kOwnPostWindowMs = 10 * 60 * 1000;
inline constexpr int64_t kRateWindowMs = 60 * 1000;

enum class Verdict {
  kMessage,          // post `message`
  kRobot,            // a chat line for the robot: ask it, render the robot template, CheckOutgoing
  kOff,              // the option for this kind of entry is off
  kBlockedNickname,  // the viewer is on the blocklist
  kLevel,            // below the welcome or robot threshold
  kOwnMark,          // the chat line holds "※"
  kOwnPost,          // the chat line equals a message posted in the last 10 minutes
  kCooldown,         // a keyword rule took the line but is still in its cooldown
  kRate,             // the per-minute cap is reached
  kBlockedWord,      // the message holds a blocked word (`blockedWord`)
  kNoRule,           // a chat line that nothing answers
};

// The reason's name as `mvcli rules reply` prints it ("blocked-nickname", "level" ...);
// "message" for kMessage.
const char* VerdictName(Verdict verdict);

struct Decision {
  Verdict verdict = Verdict::kNoRule;
  Text message;      // for kMessage
  Text blockedWord;  // for kBlockedWord
  int rule = -1;     // the keyword rule that took the line, or -1
};

class RuleDecider {
 public:
  explicit RuleDecider(Rules rules = {});

  const Rules& rules() const { return rules_; }
  // New rules; cooldowns restart, what was posted stays counted.
  void SetRules(Rules rules);

  // The templates' fields come from the entry: {礼物} and {数量} from a gift entry's gift and
  // count, empty when the page did not give them.
  Decision Decide(const ChatEntry& entry, const ChatOptions& options, int64_t nowMs) const;

  // For a message composed elsewhere (the robot's): kMessage, kBlockedWord or kRate.
  Decision CheckOutgoing(std::string_view message, int64_t nowMs) const;

  // Tells the decider that `message` was posted at `nowMs` for `decision` (its rule's cooldown
  // starts).
  void Posted(const Decision& decision, int64_t nowMs);

 private:
  bool Matches(size_t rule, std::string_view text) const;

  Rules rules_;
  std::vector<int64_t> rulePostedAtMs_;          // per keyword rule; INT64_MIN when never
  std::deque<std::pair<int64_t, Text>> posted_;  // time order, last 10 minutes
};

}  // namespace mv
