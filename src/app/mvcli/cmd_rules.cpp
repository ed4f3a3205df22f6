// mvcli rules: checks a rules file, and plays entries through the rules as the reply loop
// would decide them.
#include <cmath>
#include <exception>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/mvcli/cli.h"
#include "chat/chat_entry.h"
#include "chat/chat_options.h"
#include "chat/rule_decider.h"
#include "chat/rules.h"

namespace mvcli {
namespace {

constexpr const char* kName = "rules";

// Returns false when the file cannot be opened, when reading throws, or when the stream is bad
// afterwards. An empty file succeeds with empty bytes.
bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  try {
    // Reading a folder throws from inside the stream buffer whatever the exception mask.
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception&) {
    return false;
  }
  return !in.bad();
}

// Loads the rules file, printing each problem as `problem<TAB>PLACE<TAB>MESSAGE`; false when
// there was any.
bool LoadRules(const std::string& path, mv::Rules& rules) {
  std::string bytes;
  std::vector<mv::RulesProblem> problems;
  if (!ReadFile(path, bytes)) {
    // An unreadable file is reported as one problem with an empty place, so it prints in the same
    // form as a parse problem.
    problems.push_back({"", "cannot read " + path});
  } else {
    problems = mv::ParseRules(bytes, rules);
  }
  for (const mv::RulesProblem& p : problems)
    PrintRaw("problem", EscapeUtf8Value(p.place) + "\t" + EscapeUtf8Value(p.message));
  return problems.empty();
}

// The text member `key` of an input line, converted to GBK; false for a value that is not a
// text.
bool InputText(const nlohmann::json& line, const char* key, std::string& out, std::string& why) {
  auto it = line.find(key);
  // A missing or null member succeeds and leaves out unchanged, so the entry keeps its default. A
  // missing kind stays empty and then fails the kind check in ReadEntry.
  if (it == line.end() || it->is_null()) return true;
  if (!it->is_string()) {
    why = std::string("\"") + key + "\" is not a text";
    return false;
  }
  out = ArgToGbk(it->get<std::string>());
  return true;
}

// Reads one input line into `entry` and its time; false with the reason for a bad line.
bool ReadEntry(const std::string& text, mv::ChatEntry& entry, int64_t& atMs, std::string& why) {
  nlohmann::json line;
  try {
    line = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    why = std::string("not valid JSON: ") + e.what();
    return false;
  }
  if (!line.is_object()) {
    why = "expected a JSON object";
    return false;
  }
  std::string kind;
  if (!InputText(line, "kind", kind, why)) return false;
  if (kind == "welcome") {
    entry.kind = mv::kKindWelcome;
  } else if (kind == "gift") {
    entry.kind = mv::kKindGift;
  } else if (kind == "chat") {
    entry.kind = mv::kKindChat;
  } else {
    why = "\"kind\" must be welcome, gift or chat";
    return false;
  }
  // Stops at the first member that is not a text, and why names that member.
  if (!InputText(line, "nick", entry.nickname, why) ||
      !InputText(line, "level", entry.level, why) || !InputText(line, "text", entry.text, why) ||
      !InputText(line, "gift", entry.gift, why) || !InputText(line, "count", entry.count, why))
    return false;
  // A missing or null "at" gives time 0.
  atMs = 0;
  auto at = line.find("at");
  if (at != line.end() && !at->is_null()) {
    if (!at->is_number() || !std::isfinite(at->get<double>())) {
      why = "\"at\" is not a number of seconds";
      return false;
    }
    // Seconds become rounded milliseconds: 2.0004 gives 2000 and 0.0015 gives 2.
    atMs = std::llround(at->get<double>() * 1000.0);
  }
  return true;
}

// args[0] is "check"; the exit status is 1 when any problem was printed.
int RunCheck(const Args& args) {
  if (args.size() != 2) return UsageError(kName);
  mv::Rules rules;
  return LoadRules(args[1], rules) ? 0 : 1;
}

// Welcome, gift thanks and the robot are all on, with both levels "0" unless --welcome-level or
// --robot-level gives one. Exactly one path is allowed. A level option without a value, any other
// "--" word, or a second path is a usage error. Rule problems end the run with 1 before any input
// is read.
int RunReply(const Args& args) {
  mv::ChatOptions options;
  options.welcome = options.thankGifts = options.robot = true;
  options.welcomeLevel = options.robotLevel = "0";
  std::string path;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if ((a == "--welcome-level" || a == "--robot-level") && i + 1 < args.size()) {
      (a == "--welcome-level" ? options.welcomeLevel : options.robotLevel) = ArgToGbk(args[++i]);
    } else if (a.rfind("--", 0) == 0 || !path.empty()) {
      return UsageError(kName);
    } else {
      path = a;
    }
  }
  if (path.empty()) return UsageError(kName);
  mv::Rules rules;
  if (!LoadRules(path, rules)) return 1;
  // One decider serves every line, so its state carries from entry to entry in input order.
  mv::RuleDecider decider(std::move(rules));
  std::istringstream input(ReadStdin());
  std::string text;
  int status = 0;
  int lineNumber = 0;
  // A trailing CR is dropped so CRLF input works. Blank lines are skipped but still counted, so
  // reported line numbers match the input. A bad line prints an error and sets status 1, but later
  // lines still run.
  while (std::getline(input, text)) {
    ++lineNumber;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    mv::ChatEntry entry;
    int64_t atMs = 0;
    std::string why;
    if (!ReadEntry(text, entry, atMs, why)) {
      PrintUtf8("error", "line " + std::to_string(lineNumber) + ": " + why);
      status = 1;
      continue;
    }
    const mv::Decision d = decider.Decide(entry, options, atMs);
    if (d.verdict == mv::Verdict::kMessage) {
      PrintGbk("message", d.message);
      // Only a message is reported back, at the same entry time, before the next line is decided.
      // Other verdicts print their name and change nothing here.
      decider.Posted(d, atMs);
    } else {
      PrintRaw("none", mv::VerdictName(d.verdict));
    }
  }
  return status;
}

// The subcommand word stays in args, so RunCheck and RunReply read from args[1].
int RunRules(const Args& args) {
  if (args.empty()) return UsageError(kName);
  if (args[0] == "check") return RunCheck(args);
  if (args[0] == "reply") return RunReply(args);
  return UsageError(kName);
}

const CommandRegistrar kRegistrar(
    kName,
    "rules check FILE | rules reply FILE [--welcome-level N] [--robot-level N]   (entries on "
    "standard input, one JSON object a line)",
    RunRules);

}  // namespace
}  // namespace mvcli
