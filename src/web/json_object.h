// JSON document object: parses a JSON text, reads and changes members by path and writes the
// document back as JSON text.
//
// Paths are written as member access from the document root: names joined by "." and decimal
// indexes in square brackets ("trans_result[0].dst"); a path may start with "[n]" where an
// operation allows it.  Texts in and out are program texts (GBK).  Numbers are doubles; a
// number read as text is written with "%.13g", a truth value as "-1" or "0".  Reading through
// a missing member gives the empty value of the result type; writing through one changes
// nothing.
//
// Nothing given to this class is ever run as code: documents and object values are parsed as
// JSON, and plain-text values are stored exactly as given.
//
// Copies share one document until one of them parses a new one.
#pragma once

#include <memory>
#include <vector>

#include "base/text.h"

namespace mv {

class JsonObject {
 public:
  // Type codes of TypeOf (and ResetRoot).
  enum Type {
    kNull = 0,
    kBoolean = 1,
    kNumber = 2,
    kObject = 4,
    kArray = 5,
    kString = 6,
    kOther = -1
  };

  JsonObject();
  ~JsonObject();
  JsonObject(const JsonObject&);
  JsonObject& operator=(const JsonObject&);

  // The name the document root goes by: "da".
  const Text& RootName() const { return rootName_; }

  // Starts a fresh document from `json`.  False when the text is not JSON or is null (the
  // document is then null).
  bool Parse(std::string_view json);
  // Compact JSON of the whole document.
  Text ToJson() const;

  // Sets the member at `path` to the plain text `value`, or with `asObject` to the JSON
  // `value` (empty counts as "{}"; text that is not JSON changes nothing).
  void SetValue(std::string_view path, std::string_view value, bool asObject = false);
  // Sets the member at `path` to the JSON `value`.
  void SetRaw(std::string_view path, std::string_view value);
  // Sets the member at `path` to `number` as written with "%.13g" (non-finite: nothing).
  void SetNumber(std::string_view path, double number);

  double GetNumber(std::string_view path) const;
  // JSON of the member at `path` (empty when missing).
  Text GetJson(std::string_view path) const;
  // Text of the member: a string as it is, a number as "%.13g", a truth value as "-1"/"0",
  // null or missing as the empty text; with `asJson`, its JSON.
  Text GetText(std::string_view path, bool asJson = false) const;
  // A new document holding a copy of the member at `path`.
  JsonObject GetObject(std::string_view path) const;
  // Number of members of an object or items of an array (0 for anything else).
  int MemberCount(std::string_view path = {}) const;
  // Pushes `value` (plain text, or JSON with `asObject`) onto the array at `path` (the root
  // when empty); a member that is not an array is replaced by an empty array first.
  void Append(std::string_view value, std::string_view path = {}, bool asObject = false);
  JsonObject GetItemObject(int index, std::string_view path = {}) const;
  Text GetItemText(int index, std::string_view path = {}, bool asJson = false) const;
  // Sets item `index` of the root (plain text, or JSON with `asObject`).
  void SetItem(int index, std::string_view value, bool asObject = false);
  // Removes item `index` of a root array (a negative index counts from the end).
  void RemoveItem(int index);
  // Removes one item of the array addressed as "name[index]"; only the first bracketed index
  // counts ("a[1][2]" removes item 1 of a).  A path without "[" changes nothing.
  void RemoveItemAt(std::string_view path);
  // Replaces the root by {} (codes 0 and 4) or [] (code 5); other codes change nothing.
  void ResetRoot(int typeCode);
  void SetRoot(std::string_view value, bool asObject = false);
  // True when the member exists and is not null.
  bool Exists(std::string_view path) const;
  // Fills `names` with the member names (decimal indexes for an array) and returns how many.
  int MemberNames(std::vector<Text>& names, std::string_view path = {}) const;
  int TypeOf(std::string_view path = {}) const;
  void ClearRoot();

  struct Document;

 private:
  Text rootName_;
  std::shared_ptr<Document> doc_;
};

}  // namespace mv
