// mvcli json: parses a document with the JSON object and runs operations on it.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/mvcli/cli.h"
#include "web/json_object.h"

namespace mvcli {
namespace {

constexpr const char* kName = "json";

// One operation parsed from a single command-line argument; words holds as many entries as
// ArgumentCount gives for the name.
struct Op {
  std::string name;
  std::vector<std::string> words;  // arguments after the name, UTF-8
};

// Number of arguments each operation takes; the last one may hold spaces.
int ArgumentCount(const std::string& name) {
  // Names missing from all three tables get -1, which ParseOp rejects as a bad operation.
  static const char* const kNone[] = {"to-json"};
  static const char* const kOne[] = {"get-text",     "get-text-json", "get-number",
                                     "get-json",     "type-of",       "member-count",
                                     "member-names", "exists",        "remove-item-at"};
  static const char* const kTwo[] = {"set-value", "set-object", "set-number", "append",
                                     "get-item-text"};
  for (const char* n : kNone)
    if (name == n) return 0;
  for (const char* n : kOne)
    if (name == n) return 1;
  for (const char* n : kTwo)
    if (name == n) return 2;
  return -1;
}

// Splits at the first space for the name and, for two-argument operations, at the next space for
// the first word; the last word keeps any spaces. For example, "set-value a.b hello world" gives
// words {"a.b", "hello world"}, and "get-text a b" gives the single path "a b".
bool ParseOp(const std::string& text, Op& op) {
  const size_t space = text.find(' ');
  op.name = text.substr(0, space);
  const int count = ArgumentCount(op.name);
  if (count < 0) return false;
  std::string rest = space == std::string::npos ? std::string() : text.substr(space + 1);
  // A zero-argument operation is accepted only as the bare name, so "to-json " with a trailing
  // space is rejected.
  if (count == 0) return space == std::string::npos;
  if (space == std::string::npos) return false;
  if (count == 1) {
    op.words = {rest};
    return true;
  }
  const size_t second = rest.find(' ');
  // With no second space, a two-argument operation such as "set-value a.b" is rejected, and its
  // first word can never hold a space.
  if (second == std::string::npos) return false;
  op.words = {rest.substr(0, second), rest.substr(second + 1)};
  return true;
}

// "-" is read as the empty path; any other word is converted from UTF-8 to GBK like every other
// argument.
std::string PathArg(const std::string& word) {
  return word == "-" ? std::string() : ArgToGbk(word);
}

// %.13g keeps at most 13 significant digits and drops trailing zeros: 1.5 prints "1.5", 2 prints
// "2", 1e20 prints "1e+20".
std::string Number(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.13g", value);
  return buf;
}

// isGbk tells RunJson how to print the result: texts, JSON and member names are program text in
// GBK, while numbers, counts and booleans are printed raw. The setters fall through to an empty
// result, printed as the operation's name with an empty value.
std::string Run(mv::JsonObject& doc, const Op& op, bool& isGbk) {
  isGbk = true;
  const std::string& n = op.name;
  const std::string path = op.words.empty() ? std::string() : PathArg(op.words[0]);
  if (n == "get-text") return doc.GetText(path);
  if (n == "get-text-json") return doc.GetText(path, true);
  if (n == "get-json") return doc.GetJson(path);
  if (n == "to-json") return doc.ToJson();
  isGbk = false;
  if (n == "get-number") return Number(doc.GetNumber(path));
  if (n == "type-of") return std::to_string(doc.TypeOf(path));
  if (n == "member-count") return std::to_string(doc.MemberCount(path));
  if (n == "exists") return doc.Exists(path) ? "true" : "false";
  if (n == "member-names") {
    std::vector<std::string> names;
    doc.MemberNames(names, path);
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? "," : "") + names[i];
    isGbk = true;
    return joined;
  }
  if (n == "set-value") doc.SetValue(path, ArgToGbk(op.words[1]));
  if (n == "set-object") doc.SetValue(path, ArgToGbk(op.words[1]), true);
  // strtod gives 0 for a value that does not start with a number, so a bad N sets 0.
  if (n == "set-number") doc.SetNumber(path, std::strtod(op.words[1].c_str(), nullptr));
  if (n == "append") doc.Append(ArgToGbk(op.words[1]), path);
  if (n == "remove-item-at") doc.RemoveItemAt(path);
  // Here the first word is the item number (atoi, 0 when it is not a number) and the second is the
  // path, the reverse of the other two-argument operations.
  if (n == "get-item-text") {
    isGbk = true;
    return doc.GetItemText(std::atoi(op.words[0].c_str()), PathArg(op.words[1]));
  }
  return std::string();
}

// Every operation is parsed before the file is opened, so a bad operation fails without reading
// anything. The file is read whole, converted to GBK and parsed once, and the operations then run
// in order on that one document, so a set changes what later gets see.
int RunJson(const Args& args) {
  if (args.size() < 2 || args[0] != "--doc") return UsageError(kName);
  std::vector<Op> ops;
  for (size_t i = 2; i < args.size(); ++i) {
    Op op;
    if (!ParseOp(args[i], op)) {
      std::fprintf(stderr, "mvcli json: bad operation '%s'\n", args[i].c_str());
      return UsageError(kName);
    }
    ops.push_back(std::move(op));
  }
  std::ifstream file(args[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "mvcli json: cannot read %s\n", args[1].c_str());
    return UsageError(kName);
  }
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());

  mv::JsonObject doc;
  // Operations still run after a failed parse; the parse line records the outcome first.
  PrintRaw("parse", doc.Parse(ArgToGbk(text)) ? "true" : "false");
  for (const Op& op : ops) {
    bool isGbk = true;
    const std::string result = Run(doc, op, isGbk);
    if (isGbk) {
      PrintGbk(op.name, result);
    } else {
      PrintRaw(op.name, result);
    }
  }
  return 0;
}

const CommandRegistrar kRegistrar(
    kName,
    "json --doc FILE OP...   (OP: to-json | get-text P | get-text-json P | get-number P | "
    "get-json P | type-of P | member-count P | member-names P | exists P | remove-item-at P | "
    "set-value P V | set-object P V | set-number P N | append P V | get-item-text N P; "
    "an empty P is written -)",
    RunJson);

}  // namespace
}  // namespace mvcli
