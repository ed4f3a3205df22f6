// Fuzzes JsonObject: the first line is parsed as the document, every further line is used as
// a path (and as a value) for the reading and writing operations.
#include "web/json_object.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/text.h"

namespace {

// Clamps the parsed number to ±1000000 before the cast to int, so a text such as "5e9" gives
// 1000000 instead of a value outside int's range.
int SmallInt(const std::string& text) {
  const double d = mv::TextToNumber(text);
  return d > 1e6 ? 1000000 : d < -1e6 ? -1000000 : static_cast<int>(d);
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// Whatever the document holds, its JSON parses back to the same JSON.
void CheckRoundTrip(const mv::JsonObject& doc) {
  const std::string json = doc.ToJson();
  mv::JsonObject again;
  // JSON that Parse refuses is allowed only when it is "null".
  if (again.Parse(json)) {
    Check(again.ToJson() == json);
  } else {
    Check(json == "null");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> lines = mv::SplitText(input, "\n");
  if (lines.empty()) return 0;
  mv::JsonObject doc;
  const bool parsed = doc.Parse(lines[0]);
  // A refused document must read back as null.
  if (!parsed) Check(doc.ToJson() == "null");
  CheckRoundTrip(doc);
  std::string previous;
  // Uses at most 23 path lines (lines[1] to lines[23]); each line also becomes the value written
  // under the next line's path, through previous.
  for (size_t i = 1; i < lines.size() && i < 24; ++i) {
    const std::string& path = lines[i];
    doc.GetText(path);
    doc.GetText(path, true);
    doc.GetJson(path);
    doc.GetNumber(path);
    const int type = doc.TypeOf(path);
    // TypeOf must answer from -1 to 6 and never 3.
    Check(type >= -1 && type <= 6 && type != 3);
    Check(doc.MemberCount(path) >= 0);
    std::vector<std::string> names;
    Check(doc.MemberNames(names, path) == static_cast<int>(names.size()));
    doc.Exists(path);
    // i - 2 makes the first path line ask for index -1, so negative indexes are tried.
    doc.GetItemText(static_cast<int>(i) - 2, path);
    doc.GetItemObject(0, path).ToJson();
    doc.GetObject(path).ToJson();
    // The path's first byte mod 9 picks the write; an empty path always takes case 0, and "a" (97
    // % 9 = 7) takes RemoveItem.
    switch (path.empty() ? 0 : static_cast<unsigned char>(path[0]) % 9) {
      case 0:
        doc.SetValue(previous, path);
        break;
      case 1:
        doc.SetValue(previous, path, true);
        break;
      case 2:
        doc.SetRaw(previous, path);
        break;
      case 3:
        doc.SetNumber(path, mv::TextToNumber(previous));
        break;
      case 4:
        doc.Append(previous, path, i % 2);
        break;
      case 5:
        doc.RemoveItemAt(path);
        break;
      case 6:
        doc.SetItem(SmallInt(previous), path, i % 2);
        break;
      case 7:
        doc.RemoveItem(static_cast<int>(i) - 3);
        break;
      case 8:
        doc.SetRoot(path, i % 2);
        break;
    }
    // Each write must leave the document with JSON that parses back unchanged.
    CheckRoundTrip(doc);
    previous = path;
  }
  return 0;
}
