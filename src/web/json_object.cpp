#include "web/json_object.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/codepage.h"
#include "base/script_number.h"
#include "web/json_object_map.h"

namespace mv {

// Members in insertion order, found through a hash index.
using Json = nlohmann::basic_json<json::IndexedOrderedMap>;

struct JsonObject::Document {
  Json root = Json::object();
};

namespace {

// ---------------------------------------------------------------------------------------------
// Paths.  An expression is the root followed by a suffix of ".name" and "[index]" steps.

struct Step {
  bool isIndex = false;
  std::string name;  // UTF-8 member name, or the decimal form of the index
  long long index = 0;
};
using Steps = std::vector<Step>;

bool IsIdentifierByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || c >= 0x80;
}

void SkipBlanks(std::string_view s, size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
}

// Parses the text that follows the root name; nullopt when it is not a member-access chain.
std::optional<Steps> ParseSuffix(std::string_view s) {
  Steps steps;
  size_t i = 0;
  SkipBlanks(s, i);
  while (i < s.size()) {
    Step step;
    if (s[i] == '.') {
      ++i;
      SkipBlanks(s, i);
      const size_t begin = i;
      while (i < s.size() && IsIdentifierByte(static_cast<unsigned char>(s[i]))) {
        i += CharLength(s, i);
      }
      if (i == begin || (s[begin] >= '0' && s[begin] <= '9')) return std::nullopt;
      step.name = GbkToUtf8(s.substr(begin, i - begin));
    } else if (s[i] == '[') {
      ++i;
      SkipBlanks(s, i);
      bool negative = false;
      if (i < s.size() && s[i] == '-') {
        negative = true;
        ++i;
      }
      const size_t begin = i;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
      const std::string_view digits = s.substr(begin, i - begin);
      if (digits.empty() || digits.size() > 15) return std::nullopt;
      // A leading zero makes an octal literal when every digit allows it.
      const bool octal = digits.size() > 1 && digits[0] == '0' &&
                         digits.find_first_of("89") == std::string_view::npos;
      long long value = 0;
      for (char c : digits) value = value * (octal ? 8 : 10) + (c - '0');
      SkipBlanks(s, i);
      if (i >= s.size() || s[i] != ']') return std::nullopt;
      ++i;
      step.isIndex = true;
      step.index = negative ? -value : value;
      step.name = (negative && value != 0 ? "-" : "") + std::to_string(value);
    } else {
      return std::nullopt;
    }
    steps.push_back(std::move(step));
    SkipBlanks(s, i);
  }
  return steps;
}

// The accessors' path rules, by how a path joins the root.  Here a path starting with "["
// indexes the root directly, anything else names a member after a dot.
std::optional<Steps> MemberOrIndexPath(std::string_view path) {
  if (!path.empty() && path[0] == '[') return ParseSuffix(path);
  return ParseSuffix("." + std::string(path));
}
// Always a member after a dot (an empty path is not an expression).
std::optional<Steps> MemberPath(std::string_view path) {
  return ParseSuffix("." + std::string(path));
}
// The root itself for an empty path, else a member after a dot.
std::optional<Steps> RootOrMemberPath(std::string_view path) {
  if (path.empty()) return Steps{};
  return ParseSuffix("." + std::string(path));
}
std::optional<Steps> WithIndex(std::optional<Steps> steps, int index) {
  if (!steps) return std::nullopt;
  Step step;
  step.isIndex = true;
  step.index = index;
  step.name = std::to_string(index);
  steps->push_back(std::move(step));
  return steps;
}

// The value an expression evaluates to.
struct Value {
  enum Kind { kError, kUndefined, kNode, kNumber } kind = kError;
  Json* node = nullptr;  // kNode
  double number = 0;     // kNumber (a length)

  bool IsNullish() const { return kind == kUndefined || (kind == kNode && node->is_null()); }
};

Value Evaluate(Json& root, const std::optional<Steps>& steps, size_t count) {
  Value v;
  if (!steps) return v;
  v.kind = Value::kNode;
  v.node = &root;
  for (size_t k = 0; k < count; ++k) {
    const Step& step = (*steps)[k];
    if (v.IsNullish()) return Value{};  // reading a member of null or undefined
    Value next;
    next.kind = Value::kUndefined;
    if (v.kind == Value::kNode) {
      Json& node = *v.node;
      if (node.is_object()) {
        auto it = node.find(step.name);
        if (it != node.end()) {
          next.kind = Value::kNode;
          next.node = &*it;
        }
      } else if (node.is_array()) {
        if (step.isIndex && step.index >= 0 && static_cast<size_t>(step.index) < node.size()) {
          next.kind = Value::kNode;
          next.node = &node[static_cast<size_t>(step.index)];
        } else if (!step.isIndex && step.name == "length") {
          next.kind = Value::kNumber;
          next.number = static_cast<double>(node.size());
        }
      } else if (node.is_string() && !step.isIndex && step.name == "length") {
        next.kind = Value::kNumber;
        next.number = static_cast<double>(Utf8ToUtf16(node.get_ref<const std::string&>()).size());
      }
    }
    v = next;
  }
  return v;
}

Value Evaluate(Json& root, const std::optional<Steps>& steps) {
  return Evaluate(root, steps, steps ? steps->size() : 0);
}

// An array grows by at most this many null items in one assignment; the document format keeps
// no holes, so a far index would otherwise allocate an item for every place before it.
constexpr size_t kMaxArrayGrowth = 65536;

// Assigns `value` to the member an expression names.  Assignments to members of primitive
// values, and to array properties other than indexes and "length", change nothing.
void Assign(Json& root, const std::optional<Steps>& steps, Json value) {
  if (!steps) return;
  if (steps->empty()) {
    root = std::move(value);
    return;
  }
  const Value parent = Evaluate(root, steps, steps->size() - 1);
  if (parent.kind != Value::kNode || parent.node->is_null()) return;
  Json& node = *parent.node;
  const Step& last = steps->back();
  if (node.is_object()) {
    node[last.name] = std::move(value);
  } else if (node.is_array()) {
    if (last.isIndex && last.index >= 0) {
      const size_t index = static_cast<size_t>(last.index);
      if (index >= node.size() + kMaxArrayGrowth) return;
      while (node.size() <= index) node.push_back(nullptr);
      node[index] = std::move(value);
    } else if (!last.isIndex && last.name == "length" && value.is_number()) {
      const double length = value.get<double>();
      if (length >= 0 && length <= 4294967295.0 && std::floor(length) == length) {
        const size_t n = static_cast<size_t>(length);
        if (n >= node.size() + kMaxArrayGrowth) return;
        while (node.size() > n) node.erase(node.size() - 1);
        while (node.size() < n) node.push_back(nullptr);
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Numbers and texts.

Text FormatG13(double number) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.13g", number);
  return buf;
}

bool NeedsUnicodeEscape(char16_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x600 && c <= 0x604) ||
         c == 0x70F || c == 0x17B4 || c == 0x17B5 || (c >= 0x200C && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202F) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || c >= 0xFFF0;
}

// The characters written as a backslash and a letter, and those letters, in the same order.
constexpr std::u16string_view kShortEscaped = u"\b\t\n\f\r\"\\";
constexpr std::u16string_view kShortEscapeLetters = u"btnfr\"\\";

void AppendQuoted(std::u16string& out, const std::string& utf8) {
  static const char16_t kHex[] = u"0123456789abcdef";
  out.push_back(u'"');
  for (char16_t c : Utf8ToUtf16(utf8)) {
    if (const size_t k = kShortEscaped.find(c); k != std::u16string_view::npos) {
      out.push_back(u'\\');
      out.push_back(kShortEscapeLetters[k]);
    } else if (NeedsUnicodeEscape(c)) {
      out += u"\\u";
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 15]);
    } else {
      out.push_back(c);
    }
  }
  out.push_back(u'"');
}

void AppendAscii(std::u16string& out, std::string_view ascii) {
  out.append(ascii.begin(), ascii.end());
}

void Serialize(std::u16string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out.push_back(u'{');
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(u',');
        first = false;
        AppendQuoted(out, it.key());
        out.push_back(u':');
        Serialize(out, it.value());
      }
      out.push_back(u'}');
      break;
    }
    case Json::value_t::array: {
      out.push_back(u'[');
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out.push_back(u',');
        Serialize(out, v[i]);
      }
      out.push_back(u']');
      break;
    }
    case Json::value_t::string:
      AppendQuoted(out, v.get_ref<const std::string&>());
      break;
    case Json::value_t::boolean:
      AppendAscii(out, v.get<bool>() ? "true" : "false");
      break;
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      const double d = v.get<double>();
      AppendAscii(out, std::isfinite(d) ? ScriptNumberText(d) : "null");
      break;
    }
    default:
      AppendAscii(out, "null");
  }
}

Text ToJsonText(const Json& v) {
  std::u16string out;
  Serialize(out, v);
  return Utf16ToGbk(out);
}

// JSON.stringify of an evaluated expression: empty for undefined and failures.
Text Stringify(const Value& v) {
  switch (v.kind) {
    case Value::kNode:
      return ToJsonText(*v.node);
    case Value::kNumber:
      return std::isfinite(v.number) ? ScriptNumberText(v.number) : "null";
    default:
      return Text();
  }
}

// An evaluated expression read as text.
Text AsText(const Value& v) {
  if (v.kind == Value::kNumber) return FormatG13(v.number);
  if (v.kind != Value::kNode) return Text();
  const Json& node = *v.node;
  switch (node.type()) {
    case Json::value_t::string:
      return Utf8ToGbk(node.get_ref<const std::string&>());
    case Json::value_t::boolean:
      return node.get<bool>() ? "-1" : "0";
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return FormatG13(node.get<double>());
    case Json::value_t::object:
    case Json::value_t::array:
      return ToJsonText(node);
    default:
      return Text();
  }
}

// A text read as a number the way a string converts to a double: the whole text (blanks
// around it allowed) must be a decimal number, else 0.
double StringToNumber(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return 0;
  const size_t last = s.find_last_not_of(" \t\r\n");
  const std::string t = s.substr(first, last - first + 1);
  if (t.find_first_not_of("0123456789+-.eE") != std::string::npos) return 0;
  char* end = nullptr;
  const double d = std::strtod(t.c_str(), &end);
  return (end && *end == '\0') ? d : 0;
}

double AsNumber(const Value& v) {
  if (v.kind == Value::kNumber) return v.number;
  if (v.kind != Value::kNode) return 0;
  const Json& node = *v.node;
  if (node.is_number()) return node.get<double>();
  if (node.is_boolean()) return node.get<bool>() ? -1 : 0;
  if (node.is_string()) return StringToNumber(node.get_ref<const std::string&>());
  return 0;
}

// Documents nested deeper than this are refused (as a script engine runs out of stack), so
// that walking a document can never exhaust ours.
constexpr size_t kMaxDepth = 1000;

// Builds a document from the parser's events in one pass: numbers become doubles, as in the
// script engine the format comes from; a member named twice keeps its first place and takes
// the last value; nesting past kMaxDepth ends the parse.
class DocumentBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  explicit DocumentBuilder(Json& root) : root_(root) {}

  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool value) { return Put(value) != nullptr; }
  bool number_integer(number_integer_t value) { return Put(static_cast<double>(value)) != nullptr; }
  bool number_unsigned(number_unsigned_t value) {
    return Put(static_cast<double>(value)) != nullptr;
  }
  bool number_float(number_float_t value, const string_t&) { return Put(value) != nullptr; }
  bool string(string_t& value) { return Put(std::move(value)) != nullptr; }
  bool binary(binary_t&) { return false; }  // not in JSON text
  bool start_object(size_t) { return Open(Json::value_t::object); }
  bool key(string_t& name) {
    member_ = &(*open_.back())[std::move(name)];
    return true;
  }
  bool end_object() {
    open_.pop_back();
    return true;
  }
  bool start_array(size_t) { return Open(Json::value_t::array); }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  template <class Value>
  Json* Put(Value&& value) {
    if (open_.empty()) {
      root_ = Json(std::forward<Value>(value));
      return &root_;
    }
    Json& parent = *open_.back();
    if (parent.is_array()) {
      parent.emplace_back(std::forward<Value>(value));
      return &parent.back();
    }
    *member_ = Json(std::forward<Value>(value));
    return member_;
  }

  bool Open(Json::value_t type) {
    if (open_.size() >= kMaxDepth) return false;
    Json* opened = Put(type);
    open_.push_back(opened);
    return true;
  }

  Json& root_;
  std::vector<Json*> open_;  // the objects and arrays not closed yet, outermost first
  Json* member_ = nullptr;   // the member the next value of the innermost object goes to
};

// Parses a JSON text given as program text; nullopt when it is not JSON.
std::optional<Json> ParseJson(std::string_view text) {
  const std::string utf8 = GbkToUtf8(text);  // a GBK trail byte may be a backslash
  Json v;
  DocumentBuilder builder(v);
  if (!Json::sax_parse(utf8, &builder)) return std::nullopt;
  return v;
}

// A caller's value: plain text as it stands, or parsed JSON.
std::optional<Json> CallerValue(std::string_view value, bool asObject) {
  if (!asObject) return Json(GbkToUtf8(value));
  return ParseJson(value);
}

}  // namespace

JsonObject::JsonObject() : rootName_("da"), doc_(std::make_shared<Document>()) {}
JsonObject::~JsonObject() = default;
JsonObject::JsonObject(const JsonObject&) = default;
JsonObject& JsonObject::operator=(const JsonObject&) = default;

bool JsonObject::Parse(std::string_view json) {
  doc_ = std::make_shared<Document>();
  std::optional<Json> parsed = ParseJson(json);
  doc_->root = parsed ? std::move(*parsed) : Json(nullptr);
  return !doc_->root.is_null();
}

Text JsonObject::ToJson() const { return ToJsonText(doc_->root); }

void JsonObject::SetValue(std::string_view path, std::string_view value, bool asObject) {
  if (asObject && value.empty()) value = "{}";
  if (std::optional<Json> v = CallerValue(value, asObject))
    Assign(doc_->root, MemberPath(path), std::move(*v));
}

void JsonObject::SetRaw(std::string_view path, std::string_view value) {
  if (std::optional<Json> v = ParseJson(value)) Assign(doc_->root, MemberPath(path), std::move(*v));
}

void JsonObject::SetNumber(std::string_view path, double number) {
  if (!std::isfinite(number)) return;
  Assign(doc_->root, MemberPath(path), Json(std::strtod(FormatG13(number).c_str(), nullptr)));
}

double JsonObject::GetNumber(std::string_view path) const {
  return AsNumber(Evaluate(doc_->root, MemberPath(path)));
}

Text JsonObject::GetJson(std::string_view path) const {
  return Stringify(Evaluate(doc_->root, MemberPath(path)));
}

Text JsonObject::GetText(std::string_view path, bool asJson) const {
  if (asJson) return Stringify(Evaluate(doc_->root, MemberOrIndexPath(path)));
  if (TypeOf(path) == kNumber) return FormatG13(GetNumber(path));
  return AsText(Evaluate(doc_->root, MemberOrIndexPath(path)));
}

JsonObject JsonObject::GetObject(std::string_view path) const {
  JsonObject object;
  object.Parse(GetText(path, true));
  return object;
}

int JsonObject::MemberCount(std::string_view path) const {
  const Value v =
      Evaluate(doc_->root, path.empty() ? std::optional<Steps>(Steps{}) : MemberOrIndexPath(path));
  if (v.kind != Value::kNode || !v.node->is_structured()) return 0;
  return static_cast<int>(v.node->size());
}

void JsonObject::Append(std::string_view value, std::string_view path, bool asObject) {
  std::optional<Json> item;
  if (!(asObject && value.empty())) {  // push() with nothing pushes nothing
    item = CallerValue(value, asObject);
    if (!item) return;  // not JSON: nothing runs at all
  }
  const std::optional<Steps> target = RootOrMemberPath(path);
  Value v = Evaluate(doc_->root, target);
  if (v.kind == Value::kError) return;
  if (v.kind != Value::kNode || !v.node->is_array()) {
    Assign(doc_->root, target, Json::array());
    v = Evaluate(doc_->root, target);
    if (v.kind != Value::kNode || !v.node->is_array()) return;
  }
  if (item) v.node->push_back(std::move(*item));
}

JsonObject JsonObject::GetItemObject(int index, std::string_view path) const {
  JsonObject object;
  object.Parse(GetItemText(index, path, true));
  return object;
}

Text JsonObject::GetItemText(int index, std::string_view path, bool asJson) const {
  const Value v = Evaluate(doc_->root, WithIndex(RootOrMemberPath(path), index));
  return asJson ? Stringify(v) : AsText(v);
}

void JsonObject::SetItem(int index, std::string_view value, bool asObject) {
  if (std::optional<Json> v = CallerValue(value, asObject)) {
    Assign(doc_->root, WithIndex(Steps{}, index), std::move(*v));
  }
}

namespace {

// Array.prototype.splice(index, 1): a negative index counts from the end.
void RemoveArrayItem(Json& array, long long index) {
  const long long size = static_cast<long long>(array.size());
  const long long start = index < 0 ? std::max<long long>(size + index, 0) : index;
  if (start < size) array.erase(static_cast<size_t>(start));
}

}  // namespace

void JsonObject::RemoveItem(int index) {
  if (doc_->root.is_array()) RemoveArrayItem(doc_->root, index);
}

void JsonObject::RemoveItemAt(std::string_view path) {
  const size_t open = path.find('[');
  if (open == std::string_view::npos) return;
  const size_t close = path.find(']', open + 1);
  const std::string_view indexText = path.substr(
      open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
  const double index = std::trunc(TextToNumber(indexText));
  if (index < -2147483648.0 || index > 2147483647.0) return;  // no such item
  // Only an array changes: a missing member is not created, and any other value stays as it
  // is.
  const Value target = Evaluate(doc_->root, MemberPath(path.substr(0, open)));
  if (target.kind != Value::kNode || !target.node->is_array()) return;
  RemoveArrayItem(*target.node, static_cast<long long>(index));
}

void JsonObject::ResetRoot(int typeCode) {
  if (typeCode == kNull || typeCode == kObject) {
    doc_->root = Json::object();
  } else if (typeCode == kArray) {
    doc_->root = Json::array();
  }
}

void JsonObject::SetRoot(std::string_view value, bool asObject) {
  if (std::optional<Json> v = CallerValue(value, asObject)) doc_->root = std::move(*v);
}

bool JsonObject::Exists(std::string_view path) const {
  const Value v = Evaluate(doc_->root, MemberPath(path));
  return v.kind == Value::kNumber || (v.kind == Value::kNode && !v.node->is_null());
}

int JsonObject::MemberNames(std::vector<Text>& names, std::string_view path) const {
  const Value v = Evaluate(doc_->root, RootOrMemberPath(path));
  Text joined;
  if (v.kind == Value::kNode && v.node->is_object()) {
    for (auto it = v.node->begin(); it != v.node->end(); ++it) joined += Utf8ToGbk(it.key()) + ",";
  } else if (v.kind == Value::kNode && v.node->is_array()) {
    for (size_t i = 0; i < v.node->size(); ++i) joined += std::to_string(i) + ",";
  }
  // Names are handed over as one comma-joined text, so a name holding a comma comes back
  // split, and the two library method names never show up.
  joined = ReplaceText(ReplaceText(joined, "toJSONString,", ""), "parseJSON,", "");
  names = SplitText(joined, ",");
  return static_cast<int>(names.size());
}

int JsonObject::TypeOf(std::string_view path) const {
  const Value v = Evaluate(doc_->root, RootOrMemberPath(path));
  if (v.IsNullish()) return kNull;
  if (v.kind == Value::kNumber) return kNumber;
  if (v.kind != Value::kNode) return kOther;
  switch (v.node->type()) {
    case Json::value_t::string:
      return kString;
    case Json::value_t::boolean:
      return kBoolean;
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return kNumber;
    case Json::value_t::array:
      return kArray;
    case Json::value_t::object:
      return kObject;
    default:
      return kOther;
  }
}

void JsonObject::ClearRoot() { doc_->root = Json::object(); }

}  // namespace mv
