// Regular-expression object: compiles a pattern, runs it over a subject text and answers
// questions about the matches.  Texts in and out are program texts (GBK); matching is done
// over the subject's UTF-16 form with ECMAScript-style syntax.
//
//  - Options of Create: case-insensitive, multi-line and global unless told otherwise; "."
//    never matches a line break (CR or LF).
//  - Match and group numbers are 1-based; a number out of range gives the empty text.
//  - FirstIndex counts UTF-16 units (a character beyond the BMP counts two); the optional
//    position of MatchText and SubMatchText is the 0-based byte offset in the subject's GBK
//    form: in the text given to Create, or in what Utf16ToGbk makes of CreateUtf16's subject.
//  - Compiled patterns are kept in a process-wide cache, so re-creating an unchanged pattern
//    does not compile it again.  Runaway matching (a match or depth limit hit) ends the match
//    loop as "no further match".
//
// Copies share the compiled pattern and the match results.  An object is not meant to be
// used from several threads at once; different objects may be used on different threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/text.h"

namespace mv {

class RegexObject {
 public:
  RegexObject();
  ~RegexObject();
  RegexObject(const RegexObject&);
  RegexObject& operator=(const RegexObject&);
  RegexObject(RegexObject&&) noexcept;
  RegexObject& operator=(RegexObject&&) noexcept;

  // Compiles `pattern` and collects its matches in `subject`.  With `quotePlaceholder`, every
  // "#引号" in the pattern stands for a double quote.  False when the pattern does not compile.
  bool Create(std::string_view pattern, std::string_view subject, bool caseSensitive = false,
              bool multiLine = true, bool global = true, bool quotePlaceholder = false);
  // The same over a subject that is already UTF-16 (as the browser delivers it).
  bool CreateUtf16(std::string_view pattern, std::u16string subject, bool caseSensitive = false,
                   bool multiLine = true, bool global = true, bool quotePlaceholder = false);

  // The pattern of the last Create (after placeholder expansion); empty before any Create.
  Text GetPattern() const;

  // The subject with the matches replaced (every match when global, else the first).  In the
  // replacement, $1..$99 stand for groups, $& for the match, $` and $' for the text before and
  // after it, $$ for a dollar sign.  Empty when there is no compiled pattern.
  Text ReplaceMatches(std::string_view replacement = {}) const;

  int MatchCount() const;

  // Text of match n (1-based).  With `position`, stores the match's 0-based byte offset in the
  // subject (as GBK), or -2 when there is no such match.
  Text MatchText(int n) const;
  Text MatchText(int n, int& position) const;

  // Text of group g (1-based) of match n (1-based); empty for a group that took no part.  The
  // position is the group's byte offset as for MatchText; -2 when there is no such group or
  // it took no part in the match.
  Text SubMatchText(int n, int g) const;
  Text SubMatchText(int n, int g, int& position) const;

  // Number of capture groups, read from the first match; 0 without a match.
  int SubMatchCount() const;

  // 0-based UTF-16 index of match n, -1 when out of range.
  int FirstIndex(int n) const;

  // True when `pattern` compiles (case-insensitive unless told otherwise).  Otherwise stores
  // the regular-expression library's message and the offset where it stopped (in UTF-16 units
  // of the pattern; 0 with the message "unsupported construct" for constructs refused before
  // the library sees them, such as "(*VERB)").
  static bool CheckPattern(std::string_view pattern, bool caseSensitive, Text* message,
                           int* offset);

  // Cached compiled patterns in this process (for diagnostics and tests).
  static size_t CachedPatternCount();

 private:
  struct State;
  Text SubMatchTextImpl(int n, int g, int* position) const;
  // Compiles and matches; `validUtf16` says the subject holds no lone surrogate (checked
  // once here, so that no match in the loop re-validates it).  `gbkSubject`, when given, is
  // the text the subject was decoded from, which byte offsets are counted in.
  bool Run(std::string_view pattern, std::u16string subject, bool validUtf16,
           const std::string_view* gbkSubject, bool caseSensitive, bool multiLine, bool global,
           bool quotePlaceholder);

  std::shared_ptr<const State> state_;
};

}  // namespace mv
