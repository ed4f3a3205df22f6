/*
 * Tests JsonObject, a JSON document addressed by paths, and IndexedOrderedMap, the ordered object
 * type beneath it. The tests cover strict parsing with a nesting bound, reads through dotted and
 * indexed paths, writes that create, replace or remove values, serialisation with fixed number and
 * escape formats, and copies that share one document until a Parse. Most suites are driven by
 * tables: a case struct holds a name that becomes the generated test name, plus inputs and
 * expected outputs, and one TEST_P body runs each case. Reads are also checked for leaving no
 * trace in the document.
 */
#include "web/json_object.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "web/json_object_map.h"

namespace {

using mv::JsonObject;

// {"trans_result":[{"src":"hello","dst":"你好"}], ...}
const std::string kAnswer =
    "{\"from\":\"en\",\"to\":\"zh\",\"trans_result\":[{\"src\":\"hello\",\"dst\":"
    "\"\xC4\xE3\xBA\xC3\"}]}";
// Holds one member of each JSON kind, plus nested containers and an empty string. Every JsonReads
// case reads its path from this same document.
const std::string kDoc =
    "{\"half\":0.5,\"twelve\":12,\"yes\":true,\"no\":false,\"nothing\":null,\"text\":\"abc\","
    "\"list\":[1,2,3],\"obj\":{\"a\":1,\"b\":[true,{\"c\":\"d\"}]},\"empty\":\"\"}";

// Uses EXPECT rather than ASSERT because a fatal assertion cannot sit in a function that returns a
// value. A failed parse is still recorded, and the null document is returned so the caller's own
// checks fail with their own messages.
JsonObject Parsed(const std::string& json) {
  JsonObject doc;
  EXPECT_TRUE(doc.Parse(json)) << json;
  return doc;
}

// The path trans_result[0].dst steps into a member, then item 0 of that array, then a member. The
// text bytes come back exactly as they appear in kAnswer.
TEST(JsonObject, TranslationAnswer) {
  JsonObject doc;
  ASSERT_TRUE(doc.Parse(kAnswer));
  EXPECT_EQ(doc.RootName(), "da");
  EXPECT_EQ(doc.GetText("trans_result[0].dst"), "\xC4\xE3\xBA\xC3");
  EXPECT_EQ(doc.TypeOf("trans_result[0].dst"), JsonObject::kString);
}

// Every read of an absent path returns the neutral value: empty text, 0, empty JSON or a count of
// 0. Only TypeOf tells the two kinds of absence apart. It gives kNull when a member is missing
// directly under an existing object, and kOther when the path runs on through something missing.
TEST(JsonObject, ErrorAnswerWithoutResult) {
  JsonObject doc;
  ASSERT_TRUE(doc.Parse("{\"error_code\":\"54001\",\"error_msg\":\"Invalid Sign\"}"));
  EXPECT_EQ(doc.GetText("trans_result[0].dst"), "");
  EXPECT_EQ(doc.TypeOf("trans_result[0].dst"), JsonObject::kOther);
  EXPECT_EQ(doc.TypeOf("trans_result"), JsonObject::kNull);
  EXPECT_FALSE(doc.Exists("trans_result[0].dst"));
  EXPECT_EQ(doc.GetNumber("trans_result[0].dst"), 0);
  EXPECT_EQ(doc.GetJson("trans_result[0]"), "");
  EXPECT_EQ(doc.MemberCount("trans_result[0]"), 0);
}

// name feeds the generator below, so each one must be unique and made only of letters, digits and
// underscores, as gtest requires of parameter names.
struct BadParseCase {
  const char* name;
  std::string text;
};
class JsonParseFailure : public ::testing::TestWithParam<BadParseCase> {};

// The document is given content before the bad Parse. This shows that a failed parse discards what
// was there before: the document is left null and the earlier member is gone.
TEST_P(JsonParseFailure, DocumentBecomesNull) {
  JsonObject doc;
  doc.SetValue("kept", "x");
  EXPECT_FALSE(doc.Parse(GetParam().text));
  EXPECT_EQ(doc.ToJson(), "null");
  EXPECT_EQ(doc.TypeOf(), JsonObject::kNull);
  EXPECT_EQ(doc.GetText("kept"), "");
}

// Text that a script engine would have run is never run: it is simply not JSON.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonParseFailure,
    ::testing::Values(BadParseCase{"Garbage", "{not json"}, BadParseCase{"Empty", ""},
                      BadParseCase{"NullLiteral", "null"},
                      BadParseCase{"ScriptCall", "(function(){return {a:1}})()"},
                      BadParseCase{"SingleQuotes", "{'a':1}"},
                      BadParseCase{"UnquotedKeys", "{a:1}"}, BadParseCase{"Arithmetic", "1+1"},
                      BadParseCase{"TrailingComma", "[1,2,]"}),
    [](const ::testing::TestParamInfo<BadParseCase>& info) {
      return std::string(info.param.name);
    });

// Exactly 1000 nested arrays are accepted and 1001 are rejected. A depth far past the bound is
// rejected the same way, and the document is then null.
TEST(JsonObject, NestingDepthIsBounded) {
  JsonObject doc;
  EXPECT_TRUE(doc.Parse(std::string(1000, '[') + std::string(1000, ']')));
  EXPECT_FALSE(doc.Parse(std::string(1001, '[') + std::string(1001, ']')));
  EXPECT_FALSE(doc.Parse(std::string(2000000, '[') + std::string(2000000, ']')));
  EXPECT_EQ(doc.ToJson(), "null");
  // Brackets inside a string do not count toward the depth. The next case passes only if the two
  // bytes are read as one character. If the 0x5C byte escaped the closing quote, the string would
  // run on, and the 1500 brackets after it would be read as nesting past the 1000 limit.
  EXPECT_TRUE(doc.Parse("[\"" + std::string(5000, '[') + "\"]")) << "brackets inside strings";
  // "\x95\x5C" is one character whose second byte is a backslash.
  EXPECT_TRUE(doc.Parse("[\"\x95\x5C\",\"" + std::string(1500, '[') + "\"]"));
}

// The root may be a number, a boolean or a string, even though the literal null is rejected in the
// failure table. A string that looks like arithmetic is kept as text and is not evaluated.
TEST(JsonObject, ScalarDocuments) {
  JsonObject doc;
  EXPECT_TRUE(doc.Parse("12"));
  EXPECT_EQ(doc.ToJson(), "12");
  EXPECT_TRUE(doc.Parse("false"));
  EXPECT_EQ(doc.TypeOf(), JsonObject::kBoolean);
  EXPECT_TRUE(doc.Parse("\"1+1\"")) << "a string document stays a string";
  EXPECT_EQ(doc.ToJson(), "\"1+1\"");
}

// Each field after path is what one reading method must return for that path. The table uses these
// type codes: 2 for numbers, 1 for booleans, 0 for null or a missing member, 6 for strings, 5 for
// arrays and 4 for objects. A path that runs through something missing, or is not a path at all,
// gives -1.
struct ReadCase {
  const char* name;
  std::string path;
  std::string text;  // GetText
  int type;          // TypeOf
  std::string json;  // GetJson
  bool exists;       // Exists
  double number;     // GetNumber
};
class JsonReads : public ::testing::TestWithParam<ReadCase> {};

// All five readers are run on the same path, so each case also checks that they agree on whether
// the value is there.
TEST_P(JsonReads, ReadsMember) {
  const ReadCase& c = GetParam();
  const JsonObject doc = Parsed(kDoc);
  EXPECT_EQ(doc.GetText(c.path), c.text);
  EXPECT_EQ(doc.TypeOf(c.path), c.type);
  EXPECT_EQ(doc.GetJson(c.path), c.json);
  EXPECT_EQ(doc.Exists(c.path), c.exists);
  EXPECT_EQ(doc.GetNumber(c.path), c.number);
}

// Booleans read as -1 and 0, both as text and as numbers. A null member has a JSON form, yet
// Exists reports it as absent. A final .length step counts array items or string characters.
// Blanks around steps are ignored. Semicolons, calls and doubled dots give type -1 and are never
// evaluated. The empty path addresses the root: it reports type 4, but it has no JSON text and
// Exists is false.
INSTANTIATE_TEST_SUITE_P(
    Members, JsonReads,
    ::testing::Values(ReadCase{"Half", "half", "0.5", 2, "0.5", true, 0.5},
                      ReadCase{"Twelve", "twelve", "12", 2, "12", true, 12},
                      ReadCase{"True", "yes", "-1", 1, "true", true, -1},
                      ReadCase{"False", "no", "0", 1, "false", true, 0},
                      ReadCase{"Null", "nothing", "", 0, "null", false, 0},
                      ReadCase{"Missing", "missing", "", 0, "", false, 0},
                      ReadCase{"ThroughMissing", "missing.deeper", "", -1, "", false, 0},
                      ReadCase{"ThroughNull", "nothing.deeper", "", -1, "", false, 0},
                      ReadCase{"String", "text", "abc", 6, "\"abc\"", true, 0},
                      ReadCase{"EmptyString", "empty", "", 6, "\"\"", true, 0},
                      ReadCase{"Array", "list", "[1,2,3]", 5, "[1,2,3]", true, 0},
                      ReadCase{"Object", "obj", "{\"a\":1,\"b\":[true,{\"c\":\"d\"}]}", 4,
                               "{\"a\":1,\"b\":[true,{\"c\":\"d\"}]}", true, 0},
                      ReadCase{"Item", "list[1]", "2", 2, "2", true, 2},
                      ReadCase{"ItemOutOfRange", "list[3]", "", 0, "", false, 0},
                      ReadCase{"Nested", "obj.b[1].c", "d", 6, "\"d\"", true, 0},
                      ReadCase{"ArrayLength", "list.length", "3", 2, "3", true, 3},
                      ReadCase{"StringLength", "text.length", "3", 2, "3", true, 3},
                      ReadCase{"MemberOfNumber", "half.x", "", 0, "", false, 0},
                      ReadCase{"BlanksAroundSteps", "obj . b [ 0 ]", "-1", 1, "true", true, -1},
                      ReadCase{"NotAPath", "list;1", "", -1, "", false, 0},
                      ReadCase{"ScriptCallIsNotAPath", "constructor.constructor('return 1')()", "",
                               -1, "", false, 0},
                      ReadCase{"DoubleDot", "obj..a", "", -1, "", false, 0},
                      ReadCase{"EmptyPath", "", "", 4, "", false, 0}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// A path may start with an index when the root is an array. GetText, MemberCount and GetItemText
// accept this, but TypeOf does not. A final true argument returns the value as JSON text.
// GetItemText with no path reads an item of the root itself.
TEST(JsonObject, LeadingIndexOnArrayDocument) {
  const JsonObject doc = Parsed("[{\"a\":\"x\"},7]");
  EXPECT_EQ(doc.GetText("[0].a"), "x");
  EXPECT_EQ(doc.GetText("[1]"), "7");
  EXPECT_EQ(doc.GetText("[0]", true), "{\"a\":\"x\"}");
  EXPECT_EQ(doc.MemberCount("[0]"), 1);
  EXPECT_EQ(doc.TypeOf("[0]"), JsonObject::kOther) << "TypeOf does not take a leading index";
  EXPECT_EQ(doc.TypeOf(), JsonObject::kArray);
  EXPECT_EQ(doc.GetItemText(1), "7");
  EXPECT_EQ(doc.GetItemText(0, "", true), "{\"a\":\"x\"}");
}

// GetText and ToJson format numbers differently. GetText keeps 13 significant digits, so
// 123456789012345678 becomes 1.234567890123e+17.
TEST(JsonObject, NumbersAsText) {
  JsonObject doc = Parsed(
      "{\"a\":0.1,\"b\":1e21,\"c\":1e-7,\"d\":123456789012345678,\"e\":-0,\"f\":1.5e300,"
      "\"g\":0.000001,\"h\":100}");
  EXPECT_EQ(doc.GetText("a"), "0.1");
  EXPECT_EQ(doc.GetText("b"), "1e+21");
  EXPECT_EQ(doc.GetText("d"), "1.234567890123e+17") << "%.13g";
  // ToJson writes the stored double with all its integer digits and drops the sign of -0. Values
  // of 1e21 and above, or below 0.000001, switch to exponent form with a sign but no padding. This
  // matches the number-to-string rules of ECMAScript.
  EXPECT_EQ(doc.ToJson(),
            "{\"a\":0.1,\"b\":1e+21,\"c\":1e-7,\"d\":123456789012345680,\"e\":0,\"f\":1.5e+300,"
            "\"g\":0.000001,\"h\":100}");
}

TEST(JsonObject, SerialisationEscapes) {
  JsonObject doc;
  doc.SetValue("s", std::string("q\"b\\\b\f\n\r\t\x01\x7F", 11));
  EXPECT_EQ(doc.ToJson(), "{\"s\":\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u007f\"}");
  // U+00AD, U+200D, U+2028, U+FEFF are written as escapes; other characters as they are.
  ASSERT_TRUE(doc.Parse("[\"\\u00ad\\u200d\\u2028\\ufeff\\u4e2d\"]"));
  // The four listed code points stay escaped on output. The fifth escape was turned into the
  // program's multibyte text when parsed, and it is written back in that form.
  EXPECT_EQ(doc.ToJson(), "[\"\\u00ad\\u200d\\u2028\\ufeff\xD6\xD0\"]");
}

// With a duplicate name, the later value wins but the member keeps the first name's place. Setting
// an existing member replaces it in place, while a new member is appended at the end.
TEST(JsonObject, MemberOrderAndDuplicates) {
  JsonObject doc = Parsed("{\"z\":1,\"a\":2,\"z\":3}");
  EXPECT_EQ(doc.ToJson(), "{\"z\":3,\"a\":2}");
  doc.SetNumber("m", 4);
  doc.SetNumber("z", 5);
  EXPECT_EQ(doc.ToJson(), "{\"z\":5,\"a\":2,\"m\":4}");
}

// Strings, empty objects and missing paths all count 0 members.
TEST(JsonObject, CountsAndNames) {
  const JsonObject doc = Parsed("{\"a\":1,\"b\":[5,6],\"c\":{},\"x,y\":0,\"s\":\"str\"}");
  EXPECT_EQ(doc.MemberCount(), 5);
  EXPECT_EQ(doc.MemberCount("b"), 2);
  EXPECT_EQ(doc.MemberCount("c"), 0);
  EXPECT_EQ(doc.MemberCount("s"), 0);
  EXPECT_EQ(doc.MemberCount("missing"), 0);
  EXPECT_EQ(doc.MemberCount("missing.x"), 0);
  std::vector<std::string> names = {"old"};
  // MemberNames replaces the vector's old contents and returns how many names it stored. Here it
  // stores six names for five members, because the name x,y comes back as two.
  EXPECT_EQ(doc.MemberNames(names), 6);
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c", "x", "y", "s"}))
      << "a name holding a comma comes back split";
  EXPECT_EQ(doc.MemberNames(names, "b"), 2);
  // The names of an array's members are its indexes written as text.
  EXPECT_EQ(names, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(doc.MemberNames(names, "missing.x"), 0);
  EXPECT_TRUE(names.empty());
}

TEST(JsonObject, MemberNamesDropTheLibraryMethodNames) {
  const JsonObject doc = Parsed("{\"toJSONString\":1,\"parseJSON\":2,\"k\":3}");
  std::vector<std::string> names;
  // toJSONString and parseJSON are left out of the names and out of the count, so only k remains.
  EXPECT_EQ(doc.MemberNames(names), 1);
  EXPECT_EQ(names, std::vector<std::string>{"k"});
}

// change is a lambda without captures, which converts to this function pointer. expected is the
// whole ToJson output after the change.
struct WriteCase {
  const char* name;
  std::string start;
  void (*change)(JsonObject&);
  std::string expected;
};
class JsonWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(JsonWrites, ChangesDocument) {
  const WriteCase& c = GetParam();
  JsonObject doc;
  // The result of Parse is not checked here, since every start text in the table is valid JSON.
  doc.Parse(c.start);
  c.change(doc);
  EXPECT_EQ(doc.ToJson(), c.expected);
}

// SetValue stores plain text as a string, byte for byte. With true, it parses the text as JSON:
// empty text gives {}, and text that is not JSON leaves the old value alone. Writes never create
// the members in between and are ignored below a primitive. An index past the end pads with null,
// so l[2] on [1] gives [1,null,"v"], but a very distant index is ignored. A number that is not
// finite is not stored. Setting length to 1 cuts the array to one item.
INSTANTIATE_TEST_SUITE_P(
    Operations, JsonWrites,
    ::testing::Values(
        WriteCase{"SetValueText", "{}", [](JsonObject& d) { d.SetValue("a", "x"); },
                  "{\"a\":\"x\"}"},
        // Plain text is stored exactly as given: quotes, line breaks and backslashes too.
        WriteCase{"SetValueWithQuote", "{}", [](JsonObject& d) { d.SetValue("a", "it's"); },
                  "{\"a\":\"it's\"}"},
        WriteCase{"SetValueWithLineBreak", "{}", [](JsonObject& d) { d.SetValue("a", "x\r\ny"); },
                  "{\"a\":\"x\\r\\ny\"}"},
        WriteCase{"SetValueBackslashKept", "{}", [](JsonObject& d) { d.SetValue("a", "\\n"); },
                  "{\"a\":\"\\\\n\"}"},
        WriteCase{"SetValueObject", "{}",
                  [](JsonObject& d) { d.SetValue("a", "{\"b\":[1]}", true); },
                  "{\"a\":{\"b\":[1]}}"},
        WriteCase{"SetValueEmptyObject", "{}", [](JsonObject& d) { d.SetValue("a", "", true); },
                  "{\"a\":{}}"},
        WriteCase{"SetValueScriptIsIgnored", "{\"a\":1}",
                  [](JsonObject& d) { d.SetValue("a", "this.x=1", true); }, "{\"a\":1}"},
        WriteCase{"SetValueNested", "{\"o\":{}}", [](JsonObject& d) { d.SetValue("o.p", "v"); },
                  "{\"o\":{\"p\":\"v\"}}"},
        WriteCase{"SetValueThroughMissing", "{}", [](JsonObject& d) { d.SetValue("o.p", "v"); },
                  "{}"},
        WriteCase{"SetValueOnPrimitive", "{\"n\":1}", [](JsonObject& d) { d.SetValue("n.p", "v"); },
                  "{\"n\":1}"},
        WriteCase{"SetValueArrayItem", "{\"l\":[1]}",
                  [](JsonObject& d) { d.SetValue("l[2]", "v"); }, "{\"l\":[1,null,\"v\"]}"},
        WriteCase{"SetValueFarIndexIgnored", "{\"l\":[]}",
                  [](JsonObject& d) { d.SetValue("l[999999999]", "v"); }, "{\"l\":[]}"},
        WriteCase{"SetRaw", "{}", [](JsonObject& d) { d.SetRaw("a", "[true,null]"); },
                  "{\"a\":[true,null]}"},
        WriteCase{"SetNumber", "{}", [](JsonObject& d) { d.SetNumber("a", 1.0 / 3); },
                  "{\"a\":0.3333333333333}"},
        WriteCase{"SetNumberNotFinite", "{}",
                  [](JsonObject& d) { d.SetNumber("a", std::numeric_limits<double>::infinity()); },
                  "{}"},
        WriteCase{"SetArrayLength", "{\"l\":[1,2,3]}",
                  [](JsonObject& d) { d.SetNumber("l.length", 1); }, "{\"l\":[1]}"},
        WriteCase{"AppendToArray", "{\"l\":[1]}", [](JsonObject& d) { d.Append("x", "l"); },
                  "{\"l\":[1,\"x\"]}"},
        WriteCase{"AppendReplacesNonArray", "{\"l\":{\"a\":1}}",
                  [](JsonObject& d) { d.Append("x", "l"); }, "{\"l\":[\"x\"]}"},
        WriteCase{"AppendCreatesMember", "{}", [](JsonObject& d) { d.Append("{}", "l", true); },
                  "{\"l\":[{}]}"},
        WriteCase{"AppendToRoot", "{\"a\":1}", [](JsonObject& d) { d.Append("x"); }, "[\"x\"]"},
        WriteCase{"AppendNothingStillMakesArray", "{\"l\":1}",
                  [](JsonObject& d) { d.Append("", "l", true); }, "{\"l\":[]}"},
        WriteCase{"AppendBadJsonChangesNothing", "{\"l\":1}",
                  [](JsonObject& d) { d.Append("[1", "l", true); }, "{\"l\":1}"},
        WriteCase{"SetItemOnArrayRoot", "[1,2]", [](JsonObject& d) { d.SetItem(1, "x"); },
                  "[1,\"x\"]"},
        WriteCase{"SetItemOnObjectRoot", "{}", [](JsonObject& d) { d.SetItem(0, "7", true); },
                  "{\"0\":7}"},
        WriteCase{"RemoveItem", "[1,2,3]", [](JsonObject& d) { d.RemoveItem(0); }, "[2,3]"},
        WriteCase{"RemoveItemFromEnd", "[1,2,3]", [](JsonObject& d) { d.RemoveItem(-1); }, "[1,2]"},
        WriteCase{"RemoveItemOutOfRange", "[1]", [](JsonObject& d) { d.RemoveItem(5); }, "[1]"},
        WriteCase{"RemoveItemAt", "{\"list\":[1,2,3]}",
                  [](JsonObject& d) { d.RemoveItemAt("list[0]"); }, "{\"list\":[2,3]}"},
        WriteCase{"RemoveItemAtFirstIndexOnly", "{\"a\":[[1,2,3],[4,5,6]]}",
                  [](JsonObject& d) { d.RemoveItemAt("a[1][2]"); }, "{\"a\":[[1,2,3]]}"},
        WriteCase{"RemoveItemAtWithoutBracket", "{\"list\":[1]}",
                  [](JsonObject& d) { d.RemoveItemAt("list"); }, "{\"list\":[1]}"},
        WriteCase{"RemoveItemAtNested", "{\"o\":{\"l\":[1,2]}}",
                  [](JsonObject& d) { d.RemoveItemAt("o.l[1]"); }, "{\"o\":{\"l\":[1]}}"},
        WriteCase{"RemoveItemAtFromEnd", "{\"l\":[1,2,3]}",
                  [](JsonObject& d) { d.RemoveItemAt("l[-1]"); }, "{\"l\":[1,2]}"},
        // Removing from something that is not an array changes nothing, and above all does
        // not create the member.
        WriteCase{"RemoveItemAtMissingArray", "{\"val\":true}",
                  [](JsonObject& d) { d.RemoveItemAt("a[0]"); }, "{\"val\":true}"},
        WriteCase{"RemoveItemAtInsideMissingMember", "{\"o\":{}}",
                  [](JsonObject& d) { d.RemoveItemAt("o.l[0]"); }, "{\"o\":{}}"},
        WriteCase{"RemoveItemAtThroughMissingMember", "{\"o\":{}}",
                  [](JsonObject& d) { d.RemoveItemAt("o.x.l[0]"); }, "{\"o\":{}}"},
        WriteCase{"RemoveItemAtNullMember", "{\"a\":null}",
                  [](JsonObject& d) { d.RemoveItemAt("a[0]"); }, "{\"a\":null}"},
        WriteCase{"RemoveItemAtObjectMember", "{\"a\":{\"0\":1}}",
                  [](JsonObject& d) { d.RemoveItemAt("a[0]"); }, "{\"a\":{\"0\":1}}"},
        WriteCase{"RemoveItemAtStringMember", "{\"a\":\"xyz\"}",
                  [](JsonObject& d) { d.RemoveItemAt("a[0]"); }, "{\"a\":\"xyz\"}"},
        WriteCase{"RemoveItemAtArrayLength", "{\"l\":[1,2]}",
                  [](JsonObject& d) { d.RemoveItemAt("l.length[0]"); }, "{\"l\":[1,2]}"},
        WriteCase{"RemoveItemAtLeadingIndex", "[[1,2]]",
                  [](JsonObject& d) { d.RemoveItemAt("[0]"); }, "[[1,2]]"},
        WriteCase{"RemoveItemAtIndexOutOfRange", "{\"l\":[1]}",
                  [](JsonObject& d) { d.RemoveItemAt("l[9999999999]"); }, "{\"l\":[1]}"},
        WriteCase{"ResetRootArray", "{\"a\":1}", [](JsonObject& d) { d.ResetRoot(5); }, "[]"},
        WriteCase{"ResetRootObject", "[1]", [](JsonObject& d) { d.ResetRoot(0); }, "{}"},
        WriteCase{"ResetRootOtherCode", "[1]", [](JsonObject& d) { d.ResetRoot(2); }, "[1]"},
        WriteCase{"SetRootText", "{}", [](JsonObject& d) { d.SetRoot("x'y"); }, "\"x'y\""},
        WriteCase{"SetRootJson", "{}", [](JsonObject& d) { d.SetRoot("[1]", true); }, "[1]"},
        WriteCase{"ClearRoot", "[1]", [](JsonObject& d) { d.ClearRoot(); }, "{}"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// No reading operation may leave a trace in the document, whatever the path.
struct ReadOnlyCase {
  const char* name;
  void (*read)(const JsonObject&);
};
MV_PRINT_CASE(ReadOnlyCase)
class JsonReadsChangeNothing : public ::testing::TestWithParam<ReadOnlyCase> {};

// The start text holds a boolean, an empty object, an array and a null. Comparing ToJson with that
// text checks that no member was added and that the order and formatting are unchanged.
TEST_P(JsonReadsChangeNothing, DocumentStaysAsItWas) {
  const std::string start = "{\"val\":true,\"o\":{},\"l\":[1],\"n\":null}";
  const JsonObject doc = Parsed(start);
  GetParam().read(doc);
  EXPECT_EQ(doc.ToJson(), start);
}

// Missing members, paths below a primitive or a null, indexes past the end of the array, and a
// leading index on an object root. Any of these would add a member to the document if a read
// created the missing steps.
constexpr const char* kUntouchedPaths[] = {"a",    "a[0]",   "a.b", "a[0].b", "o.x", "o.x[2]",
                                           "l[5]", "l[5].x", "n.x", "n[0]",   "[0]", "val.x"};

// Each case runs one group of readers over every path. The results are thrown away, because only
// the document's state afterwards is checked.
INSTANTIATE_TEST_SUITE_P(Table, JsonReadsChangeNothing,
                         ::testing::Values(ReadOnlyCase{"GetText",
                                                        [](const JsonObject& d) {
                                                          for (const char* p : kUntouchedPaths)
                                                            d.GetText(p);
                                                        }},
                                           ReadOnlyCase{"GetTextAsJson",
                                                        [](const JsonObject& d) {
                                                          for (const char* p : kUntouchedPaths)
                                                            d.GetText(p, true);
                                                        }},
                                           ReadOnlyCase{"GetNumberAndGetJson",
                                                        [](const JsonObject& d) {
                                                          for (const char* p : kUntouchedPaths)
                                                            d.GetNumber(p), d.GetJson(p);
                                                        }},
                                           ReadOnlyCase{"ExistsAndTypeOf",
                                                        [](const JsonObject& d) {
                                                          for (const char* p : kUntouchedPaths)
                                                            d.Exists(p), d.TypeOf(p);
                                                        }},
                                           ReadOnlyCase{"CountsAndNames",
                                                        [](const JsonObject& d) {
                                                          std::vector<std::string> names;
                                                          for (const char* p : kUntouchedPaths)
                                                            d.MemberCount(p),
                                                                d.MemberNames(names, p);
                                                        }},
                                           ReadOnlyCase{"ObjectsAndItems",
                                                        [](const JsonObject& d) {
                                                          for (const char* p : kUntouchedPaths) {
                                                            d.GetObject(p);
                                                            // Index 3 lies beyond every array in the document.
                                                            d.GetItemObject(3, p);
                                                            d.GetItemText(3, p);
                                                            d.GetItemText(3, p, true);
                                                          }
                                                        }}),
                         mvtest::CaseName());

// Objects far larger than any answer the program reads keep their order and find every member.
TEST(JsonObject, ManyMembersKeepTheirOrder) {
  std::string json = "{";
  for (int i = 0; i < 5000; ++i) {
    // Names that share long prefixes and differ late, in no sorted order.
    json += (i ? ",\"" : "\"") + std::string(40, 'k') + std::to_string((i * 7919) % 5000) +
            "\":" + std::to_string(i);
  }
  json += ",\"" + std::string(40, 'k') + "0\":\"last\"}";  // a duplicate of the first name
  JsonObject doc = Parsed(json);
  EXPECT_EQ(doc.MemberCount(), 5000);
  // The loop starts at 1 because the member for i=0 now holds the duplicate's text and no longer a
  // number.
  for (int i = 1; i < 5000; ++i) {
    const std::string name = std::string(40, 'k') + std::to_string((i * 7919) % 5000);
    ASSERT_EQ(doc.GetNumber(name), i) << name;
  }
  std::vector<std::string> names;
  ASSERT_EQ(doc.MemberNames(names), 5000);
  EXPECT_EQ(names.front(), std::string(40, 'k') + "0") << "a duplicate keeps the first place";
  EXPECT_EQ(names[1], std::string(40, 'k') + "2919");
  EXPECT_EQ(doc.GetText(names.front()), "last") << "and takes the last value";
  // names[2] is the member with suffix 838. Setting it must keep its position, while added goes to
  // the end and brings the count to 5001.
  doc.SetNumber(names[2], -1);
  doc.SetNumber("added", 1);
  ASSERT_EQ(doc.MemberNames(names), 5001);
  EXPECT_EQ(doc.GetNumber(names[2]), -1) << "an existing member is set in place";
  EXPECT_EQ(names.back(), "added");
  JsonObject copy;
  // Parsing the output again and writing it back must give the same text, so order and values
  // survive a round trip.
  ASSERT_TRUE(copy.Parse(doc.ToJson()));
  EXPECT_EQ(copy.ToJson(), doc.ToJson());
}

// The object type under the documents, through the operations JsonObject has no way to reach.
TEST(IndexedOrderedMap, ErasingKeepsOrderAndIndex) {
  // emplace keeps insertion order. Inserting an existing key returns false and keeps the value
  // already stored.
  mv::json::IndexedOrderedMap<std::string, int> map;
  for (int i = 0; i < 40; ++i) EXPECT_TRUE(map.emplace("m" + std::to_string(i), i).second);
  EXPECT_FALSE(map.emplace("m7", 70).second);
  EXPECT_EQ(map.at("m7"), 7);
  EXPECT_EQ(map.erase("m3"), 1u);
  EXPECT_EQ(map.erase("m3"), 0u);
  // After m3 is removed, position k from 3 onward holds m(k+1). So begin()+10 is m11, and the end
  // of the range, begin()+20, is m21, which is kept.
  map.erase(map.begin() + 10, map.begin() + 20);  // m11 .. m20
  // 40 inserted, minus 1 erased by key and 10 erased by range, leaves 29. That is why values[3] is
  // 4 and values[10] is 21.
  ASSERT_EQ(map.size(), 29u);
  std::vector<int> values;
  for (const auto& [key, value] : map) values.push_back(value);
  EXPECT_EQ(values.front(), 0);
  EXPECT_EQ(values[3], 4);
  EXPECT_EQ(values[10], 21);
  for (int i = 0; i < 40; ++i) {
    const bool gone = i == 3 || (i >= 11 && i <= 20);
    EXPECT_EQ(map.count("m" + std::to_string(i)), gone ? 0u : 1u) << i;
    if (!gone) {
      EXPECT_EQ(map.find("m" + std::to_string(i))->second, i);
    }
  }
  // operator[] on a missing key inserts it at the end of the order.
  map["m3"] = 33;
  EXPECT_EQ((map.end() - 1)->first, "m3");
  // The copy must find keys and compare equal to the original.
  mv::json::IndexedOrderedMap<std::string, int> copy = map;
  EXPECT_EQ(copy.at("m39"), 39);
  EXPECT_TRUE(copy == map);
  map.erase(map.begin(), map.end() - 2);  // below the size that builds an index
  EXPECT_EQ(map.size(), 2u);
  // Lookups must still work after the erase leaves only m38 and m39.
  EXPECT_EQ(map.count("m39"), 1u);
  EXPECT_EQ(map.count("m0"), 0u);
  map.clear();
  EXPECT_EQ(map.find("m39"), map.end());
}

// GetObject returns a new JsonObject holding a copy of the member, and a missing path gives a null
// document.
TEST(JsonObject, ObjectsFromMembersAndItems) {
  const JsonObject doc = Parsed("{\"o\":{\"a\":[1,{\"b\":2}]}}");
  JsonObject member = doc.GetObject("o");
  EXPECT_EQ(member.ToJson(), "{\"a\":[1,{\"b\":2}]}");
  member.SetNumber("x", 1);
  EXPECT_EQ(doc.GetJson("o"), "{\"a\":[1,{\"b\":2}]}") << "a copy, not a view";
  EXPECT_EQ(doc.GetItemObject(1, "o.a").ToJson(), "{\"b\":2}");
  EXPECT_EQ(doc.GetItemText(1, "o.a", true), "{\"b\":2}");
  EXPECT_EQ(doc.GetObject("missing").ToJson(), "null");
}

// A plain copy shares the same document, so a write through b is seen through a. Parse gives b a
// new document of its own, and a keeps the old one.
TEST(JsonObject, CopiesShareTheDocumentUntilParse) {
  JsonObject a = Parsed("{\"x\":1}");
  JsonObject b = a;
  b.SetNumber("y", 2);
  EXPECT_EQ(a.ToJson(), "{\"x\":1,\"y\":2}");
  ASSERT_TRUE(b.Parse("{\"z\":3}"));
  EXPECT_EQ(a.ToJson(), "{\"x\":1,\"y\":2}");
  EXPECT_EQ(b.ToJson(), "{\"z\":3}");
}

// A second Parse replaces the document entirely, with no members merged in from before.
TEST(JsonObject, SecondParseStartsAfresh) {
  JsonObject doc = Parsed("{\"first\":1}");
  ASSERT_TRUE(doc.Parse("{\"second\":2}"));
  EXPECT_FALSE(doc.Exists("first"));
  EXPECT_EQ(doc.ToJson(), "{\"second\":2}");
}

// GetNumber converts a string only when the whole string is a number, allowing surrounding blanks.
// 12px and the empty string both give 0.
TEST(JsonObject, StringsConvertedToNumbers) {
  const JsonObject doc = Parsed("{\"a\":\" 12.5 \",\"b\":\"12px\",\"c\":\"\"}");
  EXPECT_EQ(doc.GetNumber("a"), 12.5);
  EXPECT_EQ(doc.GetNumber("b"), 0);
  EXPECT_EQ(doc.GetNumber("c"), 0);
}

// Characters that code page 936 cannot hold come back as their GB18030 codes and survive a
// round trip through the program's text.
TEST(JsonObject, CharactersOutsideGbkSurvive) {
  const std::string grin = "\x94\x39\xFC\x36";  // U+1F600 in GB18030
  // The escaped surrogate pair is decoded into one character of program text, and ToJson writes it
  // back raw rather than as an escape.
  JsonObject doc = Parsed("{\"e\":\"\\ud83d\\ude00\"}");
  EXPECT_EQ(doc.GetText("e"), grin);
  EXPECT_EQ(doc.ToJson(), "{\"e\":\"" + grin + "\"}");
  doc.SetValue("f", "x" + grin);
  // Text stored with SetValue, serialised and then parsed again must come back byte for byte.
  JsonObject again = Parsed(doc.ToJson());
  EXPECT_EQ(again.GetText("f"), "x" + grin);
  EXPECT_EQ(again.GetText("e.length"), "2") << "two UTF-16 units, as a script engine counts";
}

}  // namespace
