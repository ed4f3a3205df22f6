// Text helpers over the program's text: byte strings in GBK (code page 936).
//
// Positions are 1-based byte positions.  Searches answer -1 when nothing is found and
// step over characters as units, so a match never starts inside a character: a byte of 0x80
// or above takes the next byte with it, and a four-byte character (lead 0x81..0xFE, digit,
// lead, digit: how characters outside code page 936 are written, see base/codepage.h) is
// one unit of four.  Case-insensitive variants fold ASCII letters only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mv {

using Text = std::string;   // GBK bytes, no terminating zero in the length
using Bytes = std::string;  // counted bytes, may hold zero bytes

// True for a byte that starts a double-byte character.
inline bool IsLeadByte(unsigned char c) { return c >= 0x80; }

// Byte length of the character starting at offset i: 4 for a four-byte character, 2 for any
// other lead byte with a byte after it, else 1.
inline size_t CharLength(std::string_view text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  if (i + 1 >= text.size()) return 1;
  const auto digit = [](char d) { return d >= '0' && d <= '9'; };
  if (i + 3 < text.size() && digit(text[i + 1]) && digit(text[i + 3]) && c >= 0x81 && c <= 0xFE &&
      static_cast<unsigned char>(text[i + 2]) >= 0x81 &&
      static_cast<unsigned char>(text[i + 2]) <= 0xFE)
    return 4;
  return 2;
}

// True when byte offset `pos` (at most text.size()) is where a character starts, reading the
// text from its beginning.  Looks back only to the nearest ASCII byte that is not a digit:
// such a byte always ends a character.
bool IsCharStart(std::string_view text, size_t pos);

// First occurrence of needle at or after start (values below 1 count as 1); -1 when absent
// or when needle is empty.
int FindText(std::string_view text, std::string_view needle, int start = 1,
             bool ignoreCase = false);

// Last occurrence of needle that begins at or before position start (start < 1 means "from
// the end"); -1 when absent or when needle is empty.
int FindTextLast(std::string_view text, std::string_view needle, int start = -1,
                 bool ignoreCase = false);

// Replaces every occurrence (left to right, non-overlapping).  An empty `from` changes nothing.
Text ReplaceText(std::string_view text, std::string_view from, std::string_view to,
                 bool ignoreCase = false);

// The text strictly between the left marker (searched from start) and the right marker
// (searched from the first byte after the left marker).  Every "#引号" in both markers
// stands for one double quote.  Empty when either marker is missing.
Text TextBetween(std::string_view text, std::string_view left, std::string_view right,
                 int start = 1, bool ignoreCase = false);

// Replaces the quote placeholder "#引号" by a double quote.
Text ExpandQuotePlaceholder(std::string_view text);

// Pieces between separators; empty pieces between adjacent separators are kept, an empty
// rest after the last separator is dropped.  An empty text gives no pieces; an empty
// separator gives the whole text as one piece.
std::vector<Text> SplitText(std::string_view text, std::string_view separator);

// Removes leading and trailing ASCII spaces and ideographic spaces (A1 A1); line breaks and
// tabs stay.
Text TrimText(std::string_view text);
Text TrimTextLeft(std::string_view text);
Text TrimTextRight(std::string_view text);

// The leading decimal number of a text (leading blanks and one sign allowed, a fraction
// after "." read too); 0 when there is none.
double TextToNumber(std::string_view text);

// Full-width forms (U+FF01..U+FF5E) and the ideographic space become their ASCII forms;
// everything else is kept byte for byte.
Text FullWidthToAscii(std::string_view text);

// ASCII lower-case copy (other bytes unchanged; trail bytes of double-byte characters kept).
Text AsciiLower(std::string_view text);

// Appends byte `c` to `out` with backslash, tab, CR and LF written as \\, \t, \r and \n, so
// that a value fits on one tab-separated line.
void AppendLineEscaped(std::string& out, char c);

}  // namespace mv
