/*
 * Keeps the logging state that all categories share: the rules text, an optional filter and an
 * optional sink, all behind one mutex. Each Category caches its level mask tagged with a rules
 * generation. Every change to the rules or the filter bumps that generation, so the next Enabled
 * call on any category sees a mismatch and calls Resolve, which works the mask out again under the
 * lock. Lines go through Emit, which hands them to the sink or writes them to stderr.
 */
#include "base/log.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace mv::log {
namespace {

// Fields are read and written only under `mutex`; `rulesRead` false means the next Resolve reads
// QT_LOGGING_RULES into `rules` first.
struct State {
  std::mutex mutex;
  bool rulesRead = false;
  std::string rules;
  Filter filter = nullptr;
  std::shared_ptr<const Sink> sink;
};

State& Shared() {
  static State state;
  return state;
}

// The four level bits; a filter's answer is masked with this so it cannot spill into the
// generation bits of a category state.
constexpr unsigned kAllLevels = 0xF;

// Skips 0 when the masked generation wraps.
void BumpGeneration() {
  std::atomic<uint32_t>& generation = detail::rulesGeneration;
  // Example: at masked 0x0FFFFFFF the add gives 0x10000000, masked 0, so it adds again to reach
  // masked 1. A masked 0 would equal the generation part of a fresh state 0, and Enabled would
  // then read level mask 0 without resolving.
  if (((generation.fetch_add(1, std::memory_order_acq_rel) + 1) & detail::kGenerationMask) == 0) {
    generation.fetch_add(1, std::memory_order_acq_rel);
  }
}

std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// One rule "pattern[.level]=true|false"; false when the line is not a rule.
struct Rule {
  std::string_view pattern;  // without the '*' marks
  bool anyPrefix = false;    // pattern started with '*'
  bool anySuffix = false;    // pattern ended with '*'
  unsigned levels = kAllLevels;
  bool on = false;
};

// Example "mv.*.debug=true": on is true, ".debug" is cut and sets only the debug bit, the trailing
// '*' sets anySuffix, and the pattern is "mv.". The pattern views into `line`, so it is valid only
// while the rules text lives.
bool ParseRule(std::string_view line, Rule* rule) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  std::string_view key = Trim(line.substr(0, eq));
  const std::string_view value = Trim(line.substr(eq + 1));
  if (value == "true") {
    rule->on = true;
  } else if (value == "false") {
    rule->on = false;
  } else {
    return false;
  }
  static constexpr std::pair<std::string_view, Level> kSuffixes[] = {
      {".debug", Level::kDebug},
      {".info", Level::kInfo},
      {".warning", Level::kWarning},
      {".critical", Level::kCritical}};
  for (const auto& [suffix, level] : kSuffixes) {
    if (key.size() > suffix.size() && key.ends_with(suffix)) {
      key.remove_suffix(suffix.size());
      rule->levels = LevelBit(level);
      break;
    }
  }
  if (key.starts_with('*')) {
    rule->anyPrefix = true;
    key.remove_prefix(1);
  }
  if (key.ends_with('*')) {
    rule->anySuffix = true;
    key.remove_suffix(1);
  }
  // A '*' anywhere else makes the rule invalid, as in Qt.
  if (key.find('*') != std::string_view::npos) return false;
  // "*=true" stays valid: anyPrefix is set, the pattern is empty, and Matches then accepts every
  // category because each one ends with "".
  if (key.empty() && !rule->anyPrefix && !rule->anySuffix) return false;
  rule->pattern = key;
  return true;
}

// With both marks the pattern may appear anywhere in the name; with neither the whole name must be
// equal.
bool Matches(const Rule& rule, std::string_view category) {
  if (rule.anyPrefix && rule.anySuffix)
    return category.find(rule.pattern) != std::string_view::npos;
  if (rule.anyPrefix) return category.ends_with(rule.pattern);
  if (rule.anySuffix) return category.starts_with(rule.pattern);
  return category == rule.pattern;
}

void WriteToStderr(const Category& category, Level level, std::string_view text) {
  std::string line;
  line.reserve(text.size() + 32);
  line.append(category.Name()).append(": ").append(LevelName(level)).append(": ").append(text);
  line.push_back('\n');
  // One write per line, so lines of different threads do not interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// The sink pointer is copied under the lock and called outside it, so a sink that SetSink replaces
// meanwhile stays alive for this call and sinks never run while holding the mutex.
void Emit(const Category& category, Level level, std::string_view text) {
  std::shared_ptr<const Sink> sink;
  {
    std::lock_guard<std::mutex> lock(Shared().mutex);
    sink = Shared().sink;
  }
  if (sink) {
    (*sink)(category, level, text);
  } else {
    WriteToStderr(category, level, text);
  }
}

}  // namespace

std::string_view LevelName(Level level) {
  switch (level) {
    case Level::kDebug:
      return "debug";
    case Level::kInfo:
      return "info";
    case Level::kWarning:
      return "warning";
    case Level::kCritical:
      return "critical";
  }
  // Reached only for a value outside the four enumerators.
  return "?";
}

// Example for "mv.winmsg" with "mv.*.debug=true;mv.winmsg.debug=false": 0b1100 becomes 0b1101
// after the first rule and 0b1100 again after the second, because later rules win. Lines that fail
// to parse or do not match are skipped.
unsigned EnabledLevels(std::string_view rules, std::string_view category) {
  unsigned levels = kDefaultLevels;
  while (!rules.empty()) {
    const size_t end = rules.find_first_of(";\n");
    const std::string_view line = rules.substr(0, end);
    rules = end == std::string_view::npos ? std::string_view() : rules.substr(end + 1);
    Rule rule;
    if (!ParseRule(line, &rule) || !Matches(rule, category)) continue;
    levels = rule.on ? (levels | rule.levels) : (levels & ~rule.levels);
  }
  return levels;
}

uint32_t Category::Resolve() const {
  State& shared = Shared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  if (!shared.rulesRead) {
    // Environment rules are read lazily, here and only while rulesRead is false.
    const char* env = std::getenv("QT_LOGGING_RULES");
    shared.rules = env ? env : "";
    shared.rulesRead = true;
  }
  const uint32_t generation =
      detail::rulesGeneration.load(std::memory_order_acquire) & detail::kGenerationMask;
  const unsigned levels =
      (shared.filter ? shared.filter(name_) : EnabledLevels(shared.rules, name_)) & kAllLevels;
  // Example: generation 3 with warning and critical on gives 0x3C.
  const uint32_t state = (generation << 4) | levels;
  state_.store(state, std::memory_order_release);
  return state;
}

void SetRules(std::string_view rules) {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  Shared().rules.assign(rules);
  // Marked as read so a later first Resolve does not overwrite these rules with the environment's.
  Shared().rulesRead = true;
  BumpGeneration();
}

void UseEnvironmentRules() {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  // Clearing the flag makes the next Resolve read QT_LOGGING_RULES again; the bump sends every
  // category there.
  Shared().rulesRead = false;
  BumpGeneration();
}

void SetFilter(Filter filter) {
  std::lock_guard<std::mutex> lock(Shared().mutex);
  Shared().filter = filter;
  BumpGeneration();
}

void RulesChanged() { BumpGeneration(); }

void SetSink(Sink sink) {
  // The shared copy is built before the lock is taken; an empty sink becomes null, which Emit
  // treats as stderr.
  auto shared = sink ? std::make_shared<const Sink>(std::move(sink)) : nullptr;
  std::lock_guard<std::mutex> lock(Shared().mutex);
  // No generation bump here, since the sink does not change which levels are on.
  Shared().sink = std::move(shared);
}

void Write(const Category& category, Level level, std::string_view text) {
  if (category.Enabled(level)) Emit(category, level, text);
}

// No level check here: the MV_LOG macros construct a Line only after Enabled returned true.
Line::~Line() { Emit(category_, level_, stream_.view()); }

}  // namespace mv::log
