/*
 * Decides what the assistant does with each chat entry by running fixed checks in order:
 * blocklist, entry kind and its option, own mark, recent own posts, keyword rules in list order,
 * then the robot. Any message it would post also passes CheckOutgoing for blocked words and the
 * per-minute cap. Its only state is the per-rule last post times and the deque of recent posts.
 * Both change only through Posted, so cooldowns and the cap count only what the caller reports as
 * sent.
 */
#include "chat/rule_decider.h"

#include <limits>
#include <utility>

#include "chat/replies.h"
#include "web/regex_object.h"

namespace mv {
namespace {

// Marks a rule that never posted; Decide tests for it before subtracting, because nowMs minus
// INT64_MIN would overflow.
constexpr int64_t kNever = std::numeric_limits<int64_t>::min();

bool Contains(std::string_view text, std::string_view needle, bool ignoreCase = false) {
  return FindText(text, needle, 1, ignoreCase) != -1;
}

}  // namespace

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kMessage:
      return "message";
    case Verdict::kRobot:
      return "robot";
    case Verdict::kOff:
      return "off";
    case Verdict::kBlockedNickname:
      return "blocked-nickname";
    case Verdict::kLevel:
      return "level";
    case Verdict::kOwnMark:
      return "own-mark";
    case Verdict::kOwnPost:
      return "own-post";
    case Verdict::kCooldown:
      return "cooldown";
    case Verdict::kRate:
      return "rate";
    case Verdict::kBlockedWord:
      return "blocked-word";
    case Verdict::kNoRule:
      break;
  }
  return "no-rule";
}

RuleDecider::RuleDecider(Rules rules) { SetRules(std::move(rules)); }

void RuleDecider::SetRules(Rules rules) {
  rules_ = std::move(rules);
  // Every cooldown slot restarts with the new list, because an index may name a different rule.
  // posted_ is kept, so the cap and the own-post check still see recent posts.
  rulePostedAtMs_.assign(rules_.keywords.size(), kNever);
}

bool RuleDecider::Matches(size_t rule, std::string_view text) const {
  const KeywordRule& r = rules_.keywords[rule];
  // An empty pattern never matches, although every text would contain it.
  if (r.pattern.empty()) return false;
  switch (r.match) {
    case MatchMode::kContains:
      return Contains(text, r.pattern, r.ignoreCase);
    case MatchMode::kExact: {
      const Text line = TrimText(text);
      return r.ignoreCase ? AsciiLower(line) == AsciiLower(r.pattern) : line == r.pattern;
    }
    // The pattern is compiled anew on each call; one that fails to compile matches nothing.
    case MatchMode::kRegex: {
      RegexObject re;
      return re.Create(r.pattern, text, !r.ignoreCase, true, false) && re.MatchCount() > 0;
    }
  }
  return false;
}

Decision RuleDecider::Decide(const ChatEntry& entry, const ChatOptions& options,
                             int64_t nowMs) const {
  Decision d;
  for (const Text& blocked : rules_.blockedNicknames) {
    if (entry.nickname == blocked) {
      d.verdict = Verdict::kBlockedNickname;
      return d;
    }
  }
  // The answer field stays empty here; only the robot path fills it.
  const TemplateFields fields{entry.nickname, entry.level, entry.gift, entry.count, {}};
  const int64_t level = LevelNumber(entry.level);
  if (entry.kind == kKindWelcome) {
    if (!options.welcome) {
      d.verdict = Verdict::kOff;
      return d;
    }
    if (level < LevelNumber(options.welcomeLevel)) {
      d.verdict = Verdict::kLevel;
      return d;
    }
    return CheckOutgoing(RenderTemplate(rules_.templates.welcome, fields), nowMs);
  }
  if (entry.kind == kKindGift) {
    if (!options.thankGifts) {
      d.verdict = Verdict::kOff;
      return d;
    }
    return CheckOutgoing(RenderTemplate(rules_.templates.gift, fields), nowMs);
  }
  if (entry.kind != kKindChat) {
    d.verdict = Verdict::kOff;
    return d;
  }
  if (Contains(entry.text, kOwnMessageMark)) {
    d.verdict = Verdict::kOwnMark;
    return d;
  }
  const Text line = TrimText(entry.text);
  // Posts older than the window may stay in posted_ until the next Posted prunes them, hence the
  // age test; an empty line never matches.
  for (const auto& [at, message] : posted_) {
    // The room shows a message as it was typed: without its line breaks.
    if (nowMs - at < kOwnPostWindowMs && !line.empty() && TrimText(TypedMessage(message)) == line) {
      d.verdict = Verdict::kOwnPost;
      return d;
    }
  }
  // The first enabled, level-allowed match decides, even when it is cooling down or its reply is
  // refused by CheckOutgoing; later rules are not tried.
  for (size_t i = 0; i < rules_.keywords.size(); ++i) {
    const KeywordRule& rule = rules_.keywords[i];
    if (!rule.enabled || level < rule.minLevel || !Matches(i, entry.text)) continue;
    const int64_t last = rulePostedAtMs_[i];
    // Example: with cooldownSeconds 60, a last post at 100000 and now at 150000, 50000 < 60000
    // gives kCooldown; from 160000 the rule answers again.
    if (last != kNever && nowMs - last < rule.cooldownSeconds * 1000) {
      d.verdict = Verdict::kCooldown;
      d.rule = static_cast<int>(i);
      return d;
    }
    d = CheckOutgoing(RenderTemplate(rule.reply, fields), nowMs);
    d.rule = static_cast<int>(i);
    return d;
  }
  if (options.robot && Contains(entry.text, kRobotName)) {
    d.verdict = level < LevelNumber(options.robotLevel) ? Verdict::kLevel : Verdict::kRobot;
    return d;
  }
  d.verdict = Verdict::kNoRule;
  return d;
}

Decision RuleDecider::CheckOutgoing(std::string_view message, int64_t nowMs) const {
  Decision d;
  for (const Text& word : rules_.blockedWords) {
    if (!word.empty() && Contains(message, word)) {
      d.verdict = Verdict::kBlockedWord;
      d.blockedWord = word;
      return d;
    }
  }
  int64_t lastMinute = 0;
  for (const auto& entry : posted_) {
    // Example: a cap of 12 with 12 posts younger than 60000 ms gives kRate; a cap below 1 refuses
    // every message.
    if (nowMs - entry.first < kRateWindowMs) ++lastMinute;
  }
  if (lastMinute >= rules_.maxPostsPerMinute) {
    d.verdict = Verdict::kRate;
    return d;
  }
  d.verdict = Verdict::kMessage;
  d.message = Text(message);
  return d;
}

void RuleDecider::Posted(const Decision& decision, int64_t nowMs) {
  if (decision.rule >= 0 && size_t(decision.rule) < rulePostedAtMs_.size())
    rulePostedAtMs_[decision.rule] = nowMs;
  // Every post is recorded, whether or not a rule made it. Pruning from the front relies on nowMs
  // never going back, so the deque stays oldest first.
  posted_.emplace_back(nowMs, decision.message);
  while (!posted_.empty() && nowMs - posted_.front().first >= kOwnPostWindowMs) posted_.pop_front();
}

}  // namespace mv
