/*
 * Converts the moderator's rules between the UTF-8 JSON file and GBK program texts in memory,
 * checks them, and fills message templates. ParseRules resets the rules to their defaults, parses
 * the file, and reads each known key through Reader. For a value of the wrong kind, Reader notes a
 * problem at a dotted place and leaves the default. ParseRules then appends CheckRules' findings
 * for places not yet reported. SerializeRules writes every key back, and the template scanners
 * advance by CharLength wherever no field starts.
 */
#include "chat/rules.h"

#include <nlohmann/json.hpp>

#include "base/codepage.h"
#include "chat/replies.h"
#include "web/regex_object.h"

namespace mv {
namespace {

using Json = nlohmann::ordered_json;

// The five names a template may use; UnknownTemplateField compares field names against these.
const char* const kKnownFields[] = {kFieldNickname, kFieldLevel, kFieldGift, kFieldCount,
                                    kFieldAnswer};

// File names of the match modes, the reverse of the parsing in ParseRules; kContains and any other
// value fall through to "contains".
const char* MatchName(MatchMode mode) {
  switch (mode) {
    case MatchMode::kExact:
      return "exact";
    case MatchMode::kRegex:
      return "regex";
    case MatchMode::kContains:
      break;
  }
  return "contains";
}

// Anything other than kRandom is written as "inTurn".
const char* OrderName(TimedOrder order) {
  return order == TimedOrder::kRandom ? "random" : "inTurn";
}

// Reads a document's members into the rules, noting each problem with its place.
class Reader {
 public:
  // Keeps a reference to the caller's problem list, so that list must outlive the reader.
  explicit Reader(std::vector<RulesProblem>& problems) : problems_(problems) {}

  void Problem(const std::string& place, const std::string& message) {
    problems_.push_back({place, message});
  }

  // The member `key` of `object` when present and of the right kind; nullptr otherwise
  // (a problem is noted for a wrong kind).
  const Json* Member(const Json& object, const char* key, const std::string& place,
                     Json::value_t kind, const char* expected) {
    // A missing key is not a problem; the caller's default stays in place.
    auto it = object.find(key);
    if (it == object.end()) return nullptr;
    if (it->type() != kind) {
      Problem(place, std::string("expected ") + expected);
      return nullptr;
    }
    return &*it;
  }

  // Texts are converted from the file's UTF-8 to the program's GBK as they are read.
  void ReadText(const Json& object, const char* key, const std::string& place, mv::Text& out) {
    if (const Json* v = Member(object, key, place, Json::value_t::string, "a text"))
      out = Utf8ToGbk(v->get<std::string>());
  }

  void Bool(const Json& object, const char* key, const std::string& place, bool& out) {
    if (const Json* v = Member(object, key, place, Json::value_t::boolean, "true or false"))
      out = v->get<bool>();
  }

  // Integers are checked by hand because large positives arrive as unsigned. A value above
  // INT64_MAX is refused rather than wrapped, and a float such as 1.5 or a text is refused as not
  // whole; `out` is left unchanged on any refusal.
  void Integer(const Json& object, const char* key, const std::string& place, int64_t& out) {
    auto it = object.find(key);
    if (it == object.end()) return;
    if (it->is_number_unsigned()) {
      const uint64_t u = it->get<uint64_t>();
      if (u > uint64_t(INT64_MAX)) {
        Problem(place, "number out of range");
        return;
      }
      out = int64_t(u);
    } else if (it->is_number_integer()) {
      out = it->get<int64_t>();
    } else {
      Problem(place, "expected a whole number");
    }
  }

  // A present list replaces the default entirely. Items that are not texts are reported with their
  // index and skipped, and the rest are kept.
  void TextList(const Json& object, const char* key, const std::string& place,
                std::vector<mv::Text>& out) {
    const Json* v = Member(object, key, place, Json::value_t::array, "a list of texts");
    if (!v) return;
    out.clear();
    for (size_t i = 0; i < v->size(); ++i) {
      const Json& item = (*v)[i];
      if (!item.is_string()) {
        Problem(place + "[" + std::to_string(i) + "]", "expected a text");
        continue;
      }
      out.push_back(Utf8ToGbk(item.get<std::string>()));
    }
  }

 private:
  std::vector<RulesProblem>& problems_;
};

// Only the first unknown field of a template is reported, converted to UTF-8 for the message.
void CheckTemplate(std::string_view text, const std::string& place,
                   std::vector<RulesProblem>& problems) {
  const mv::Text unknown = UnknownTemplateField(text);
  if (!unknown.empty()) problems.push_back({place, "unknown field {" + GbkToUtf8(unknown) + "}"});
}

}  // namespace

TemplateFields NicknameFields(std::string_view nickname, std::string_view answer) {
  TemplateFields fields;
  fields.nickname = Text(nickname);
  fields.answer = Text(answer);
  return fields;
}

// Example: in "{a{b}" the first name "a{b" holds a brace, so that brace is plain text and scanning
// moves on to "{b}", which is reported as "b". An unclosed brace ends the scan, since no later
// brace can close either.
Text UnknownTemplateField(std::string_view templateText) {
  size_t i = 0;
  while (i < templateText.size()) {
    if (templateText[i] == '{') {
      const size_t close = templateText.find('}', i + 1);
      if (close == std::string_view::npos) break;
      const std::string_view name = templateText.substr(i + 1, close - i - 1);
      if (!name.empty() && name.find('{') == std::string_view::npos) {
        bool known = false;
        for (const char* field : kKnownFields) known = known || name == field;
        if (!known) return Text(name);
        i = close + 1;
        continue;
      }
    }
    i += CharLength(templateText, i);
  }
  return {};
}

// Fills the fields in one left-to-right pass, so text coming from a value is never scanned again.
// The nickname goes through MarkedNickname. An unknown name or empty braces are copied as text,
// one character at a time.
Text RenderTemplate(std::string_view templateText, const TemplateFields& fields) {
  Text out;
  size_t i = 0;
  while (i < templateText.size()) {
    if (templateText[i] == '{') {
      const size_t close = templateText.find('}', i + 1);
      if (close != std::string_view::npos) {
        const std::string_view name = templateText.substr(i + 1, close - i - 1);
        const Text* value = nullptr;
        // The names are distinct, so at most one of these comparisons sets value.
        if (name == kFieldLevel) value = &fields.level;
        if (name == kFieldGift) value = &fields.gift;
        if (name == kFieldCount) value = &fields.count;
        if (name == kFieldAnswer) value = &fields.answer;
        if (name == kFieldNickname) {
          out += MarkedNickname(fields.nickname);
          i = close + 1;
          continue;
        }
        if (value) {
          out += *value;
          i = close + 1;
          continue;
        }
      }
    }
    const size_t len = CharLength(templateText, i);
    out.append(templateText.substr(i, len));
    i += len;
  }
  return out;
}

// rules is reset first, so after a problem it holds the defaults plus whatever was read before it.
std::vector<RulesProblem> ParseRules(std::string_view utf8, Rules& rules) {
  std::vector<RulesProblem> problems;
  rules = Rules{};
  Json doc;
  try {
    // Only a parse_error is caught; the whole file is then refused with the parser's own message.
    doc = Json::parse(utf8.begin(), utf8.end());
  } catch (const Json::parse_error& e) {
    problems.push_back({"", std::string("not valid JSON: ") + e.what()});
    return problems;
  }
  if (!doc.is_object()) {
    problems.push_back({"", "expected a JSON object"});
    return problems;
  }
  Reader read(problems);
  // A file without a version is read as the current version.
  int64_t version = kRulesVersion;
  read.Integer(doc, "version", "version", version);
  // A newer version stops reading at once and leaves rules at their defaults. A version below 1 is
  // only reported, and reading goes on.
  if (version > kRulesVersion) {
    problems.push_back({"version", "the rules file has format version " + std::to_string(version) +
                                       ", newer than this program reads (" +
                                       std::to_string(kRulesVersion) + ")"});
    return problems;
  }
  if (version < 1) problems.push_back({"version", "expected a version of 1 or more"});

  if (const Json* t =
          read.Member(doc, "templates", "templates", Json::value_t::object, "an object")) {
    read.ReadText(*t, "welcome", "templates.welcome", rules.templates.welcome);
    read.ReadText(*t, "gift", "templates.gift", rules.templates.gift);
    read.ReadText(*t, "robot", "templates.robot", rules.templates.robot);
  }
  if (const Json* list =
          read.Member(doc, "keywords", "keywords", Json::value_t::array, "a list of rules")) {
    for (size_t i = 0; i < list->size(); ++i) {
      const std::string place = "keywords[" + std::to_string(i) + "]";
      const Json& item = (*list)[i];
      if (!item.is_object()) {
        read.Problem(place, "expected an object");
        continue;
      }
      // Each object becomes a rule with defaults for missing or refused keys; the rule is kept
      // even when some of its keys were refused.
      KeywordRule rule;
      if (const Json* m =
              read.Member(item, "match", place + ".match", Json::value_t::string, "a text")) {
        const std::string mode = m->get<std::string>();
        if (mode == "contains") {
          rule.match = MatchMode::kContains;
        } else if (mode == "exact") {
          rule.match = MatchMode::kExact;
        } else if (mode == "regex") {
          rule.match = MatchMode::kRegex;
        } else {
          // An unknown mode leaves the default kContains in the rule.
          read.Problem(place + ".match",
                       "unknown match \"" + mode + "\" (contains, exact or regex)");
        }
      }
      read.ReadText(item, "pattern", place + ".pattern", rule.pattern);
      read.Bool(item, "ignoreCase", place + ".ignoreCase", rule.ignoreCase);
      read.ReadText(item, "reply", place + ".reply", rule.reply);
      read.Integer(item, "minLevel", place + ".minLevel", rule.minLevel);
      read.Integer(item, "cooldownSeconds", place + ".cooldownSeconds", rule.cooldownSeconds);
      read.Bool(item, "enabled", place + ".enabled", rule.enabled);
      rules.keywords.push_back(std::move(rule));
    }
  }
  if (const Json* t = read.Member(doc, "timed", "timed", Json::value_t::object, "an object")) {
    read.Bool(*t, "enabled", "timed.enabled", rules.timed.enabled);
    read.Integer(*t, "intervalMinutes", "timed.intervalMinutes", rules.timed.intervalMinutes);
    if (const Json* o = read.Member(*t, "order", "timed.order", Json::value_t::string, "a text")) {
      const std::string order = o->get<std::string>();
      if (order == "inTurn") {
        rules.timed.order = TimedOrder::kInTurn;
      } else if (order == "random") {
        rules.timed.order = TimedOrder::kRandom;
      } else {
        read.Problem("timed.order", "unknown order \"" + order + "\" (inTurn or random)");
      }
    }
    read.TextList(*t, "texts", "timed.texts", rules.timed.texts);
  }
  read.TextList(doc, "blockedNicknames", "blockedNicknames", rules.blockedNicknames);
  read.TextList(doc, "blockedWords", "blockedWords", rules.blockedWords);
  read.Integer(doc, "maxPostsPerMinute", "maxPostsPerMinute", rules.maxPostsPerMinute);

  // Values that read well but are refused all the same; a place already refused is not
  // reported twice.
  for (RulesProblem& p : CheckRules(rules)) {
    // Places are compared exactly, so a problem at keywords[0].pattern does not hide one at
    // keywords[0].reply.
    bool seen = false;
    for (const RulesProblem& q : problems) seen = seen || q.place == p.place;
    if (!seen) problems.push_back(std::move(p));
  }
  return problems;
}

// Checks what reading cannot catch, using the same places the file would give, so the editor and
// ParseRules report problems alike.
std::vector<RulesProblem> CheckRules(const Rules& rules) {
  std::vector<RulesProblem> problems;
  CheckTemplate(rules.templates.welcome, "templates.welcome", problems);
  CheckTemplate(rules.templates.gift, "templates.gift", problems);
  CheckTemplate(rules.templates.robot, "templates.robot", problems);
  for (size_t i = 0; i < rules.keywords.size(); ++i) {
    const KeywordRule& rule = rules.keywords[i];
    const std::string place = "keywords[" + std::to_string(i) + "]";
    if (rule.pattern.empty()) {
      problems.push_back({place + ".pattern", "the pattern is empty"});
    } else if (rule.match == MatchMode::kRegex) {
      Text message;
      int offset = 0;
      // Compiled case-sensitive unless ignoreCase is set, as Matches in the decider does, so the
      // check tries the same compile.
      if (!RegexObject::CheckPattern(rule.pattern, !rule.ignoreCase, &message, &offset)) {
        problems.push_back(
            {place + ".pattern", "the regular expression does not compile: " + GbkToUtf8(message) +
                                     " at offset " + std::to_string(offset)});
      }
    }
    CheckTemplate(rule.reply, place + ".reply", problems);
    if (rule.minLevel < 0) problems.push_back({place + ".minLevel", "must be 0 or more"});
    if (rule.cooldownSeconds < 0)
      problems.push_back({place + ".cooldownSeconds", "must be 0 or more"});
  }
  // An interval below 1 makes TimedScheduler treat timed messages as off, and a cap below 1 would
  // make CheckOutgoing refuse every post.
  if (rules.timed.intervalMinutes < 1)
    problems.push_back({"timed.intervalMinutes", "must be at least 1"});
  if (rules.maxPostsPerMinute < 1) problems.push_back({"maxPostsPerMinute", "must be at least 1"});
  return problems;
}

std::string SerializeRules(const Rules& rules) {
  const auto texts = [](const std::vector<Text>& list) {
    Json a = Json::array();
    for (const Text& t : list) a.push_back(GbkToUtf8(t));
    return a;
  };
  Json doc = Json::object();
  // Always writes kRulesVersion, whatever version the rules were read from.
  doc["version"] = kRulesVersion;
  doc["templates"] = {{"welcome", GbkToUtf8(rules.templates.welcome)},
                      {"gift", GbkToUtf8(rules.templates.gift)},
                      {"robot", GbkToUtf8(rules.templates.robot)}};
  Json keywords = Json::array();
  for (const KeywordRule& rule : rules.keywords) {
    Json k = Json::object();
    k["match"] = MatchName(rule.match);
    k["pattern"] = GbkToUtf8(rule.pattern);
    k["ignoreCase"] = rule.ignoreCase;
    k["reply"] = GbkToUtf8(rule.reply);
    k["minLevel"] = rule.minLevel;
    k["cooldownSeconds"] = rule.cooldownSeconds;
    k["enabled"] = rule.enabled;
    keywords.push_back(std::move(k));
  }
  doc["keywords"] = std::move(keywords);
  Json timed = Json::object();
  timed["enabled"] = rules.timed.enabled;
  timed["intervalMinutes"] = rules.timed.intervalMinutes;
  timed["order"] = OrderName(rules.timed.order);
  timed["texts"] = texts(rules.timed.texts);
  doc["timed"] = std::move(timed);
  doc["blockedNicknames"] = texts(rules.blockedNicknames);
  doc["blockedWords"] = texts(rules.blockedWords);
  doc["maxPostsPerMinute"] = rules.maxPostsPerMinute;
  // Two-space indentation with non-ASCII kept as UTF-8; invalid UTF-8 is replaced rather than
  // thrown on, and a final newline is added.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string DescribeProblem(const RulesProblem& problem) {
  return problem.place.empty() ? problem.message : problem.place + ": " + problem.message;
}

}  // namespace mv
