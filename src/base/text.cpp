/*
 * Searches, replaces, splits, trims and converts byte strings whose multi-byte characters are
 * measured by CharLength. Searches and walks step one character at a time, so a match never starts
 * on a trailing byte. Public positions are 1-based with -1 for "not found"; the helpers work on
 * 0-based offsets.
 */
#include "base/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/codepage.h"

namespace mv {
namespace {

// Only 'A'..'Z' fold; bytes of 0x80 and above are returned unchanged.
inline unsigned char LowerAscii(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

// Callers keep i within the text. Case folding touches only ASCII letters, and every other byte
// must match exactly.
bool MatchesAt(std::string_view text, size_t i, std::string_view needle, bool ignoreCase) {
  if (text.size() - i < needle.size()) return false;
  if (!ignoreCase) return std::memcmp(text.data() + i, needle.data(), needle.size()) == 0;
  for (size_t k = 0; k < needle.size(); ++k) {
    if (LowerAscii(static_cast<unsigned char>(text[i + k])) !=
        LowerAscii(static_cast<unsigned char>(needle[k])))
      return false;
  }
  return true;
}

// 0-based offset of the first match at or after `from`, or npos.
size_t FindFrom(std::string_view text, std::string_view needle, size_t from, bool ignoreCase) {
  // An empty needle, a start at or past the end, or too little text left all give npos.
  if (needle.empty() || from >= text.size() || text.size() - from < needle.size())
    return std::string_view::npos;
  const size_t last = text.size() - needle.size();
  const unsigned char first = static_cast<unsigned char>(needle[0]);
  const unsigned char firstLower = LowerAscii(first);
  size_t i = from;
  while (i <= last) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((ignoreCase ? LowerAscii(c) == firstLower : c == first) &&
        MatchesAt(text, i, needle, ignoreCase))
      return i;
    // A byte of 0x80 or above starts a multi-byte character, and CharLength skips the whole
    // character, so its trailing bytes are never tried as match starts.
    i += (c >= 0x80) ? CharLength(text, i) : 1;
  }
  return std::string_view::npos;
}

// Only the ASCII space and the two-byte pair A1 A1 count; tabs and line breaks do not.
bool IsSpaceAt(std::string_view text, size_t i, size_t* len) {
  if (text[i] == ' ') {
    *len = 1;
    return true;
  }
  if (i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xA1 &&
      static_cast<unsigned char>(text[i + 1]) == 0xA1) {
    *len = 2;
    return true;
  }
  return false;
}

}  // namespace

// Backs up to just after the nearest ASCII byte that is not a digit, which always ends a
// character, whether alone or as a trailing byte. It then steps forward by CharLength; pos is a
// start only if a step lands exactly on it.
bool IsCharStart(std::string_view text, size_t pos) {
  if (pos > text.size()) return false;
  size_t i = pos;
  while (i > 0) {
    const auto c = static_cast<unsigned char>(text[i - 1]);
    if (c < 0x80 && (c < '0' || c > '9')) break;
    --i;
  }
  while (i < pos) i += CharLength(text, i);
  return i == pos;
}

int FindText(std::string_view text, std::string_view needle, int start, bool ignoreCase) {
  // A start below 1 means the whole text. Example: start 3 searches from offset 2, and a hit at
  // offset 4 returns 5.
  if (start < 1) start = 1;
  const size_t pos = FindFrom(text, needle, static_cast<size_t>(start) - 1, ignoreCase);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos) + 1;
}

int FindTextLast(std::string_view text, std::string_view needle, int start, bool ignoreCase) {
  if (needle.empty() || text.size() < needle.size()) return -1;
  size_t limit = text.size() - needle.size();  // 0-based latest allowed start
  // A start of 0, or one beyond the last possible match, leaves the limit at the end. The forward
  // walk below keeps character alignment and remembers the last match.
  if (start >= 1 && static_cast<size_t>(start) - 1 < limit) limit = static_cast<size_t>(start) - 1;
  int found = -1;
  size_t i = 0;
  while (i <= limit) {
    if (MatchesAt(text, i, needle, ignoreCase)) found = static_cast<int>(i) + 1;
    i += CharLength(text, i);
  }
  return found;
}

Text ReplaceText(std::string_view text, std::string_view from, std::string_view to,
                 bool ignoreCase) {
  // With an empty pattern the text is returned unchanged rather than matching everywhere.
  if (from.empty()) return Text(text);
  Text out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = FindFrom(text, from, pos, ignoreCase);
    if (hit == std::string_view::npos) break;
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(pos, hit - pos));
    out.append(to);
    // Matches do not overlap, because the search resumes after each one. Example: replacing "aa"
    // with "b" in "aaa" gives "ba".
    pos = hit + from.size();
  }
  // A non-empty pattern moves pos past 0 on any hit, so pos 0 means nothing matched.
  if (pos == 0) return Text(text);
  out.append(text.substr(pos));
  return out;
}

Text ExpandQuotePlaceholder(std::string_view text) {
  // Initialized once. The placeholder is expanded to a double quote in both delimiters before
  // searching.
  static const Text& kPlaceholder = ProgramText("#引号");
  return ReplaceText(text, kPlaceholder, "\"");
}

Text TextBetween(std::string_view text, std::string_view left, std::string_view right, int start,
                 bool ignoreCase) {
  const Text l = ExpandQuotePlaceholder(left);
  const Text r = ExpandQuotePlaceholder(right);
  // Example: in "x[ab]y" with "[" and "]", lp is 2 and from is 3, rp is 5, and the 0-based slice
  // at 2 of length 2 is "ab". A missing or empty delimiter yields empty text.
  const int lp = FindText(text, l, start, ignoreCase);
  if (lp < 0) return Text();
  const int from = lp + static_cast<int>(l.size());
  const int rp = FindText(text, r, from, ignoreCase);
  if (rp < 0) return Text();
  return Text(text.substr(static_cast<size_t>(from) - 1, static_cast<size_t>(rp - from)));
}

std::vector<Text> SplitText(std::string_view text, std::string_view separator) {
  std::vector<Text> pieces;
  // Empty text gives no pieces at all, and an empty separator gives the whole text as one piece.
  if (text.empty()) return pieces;
  if (separator.empty()) {
    pieces.emplace_back(text);
    return pieces;
  }
  size_t pos = 0;
  for (;;) {
    const size_t hit = FindFrom(text, separator, pos, false);
    if (hit == std::string_view::npos) break;
    pieces.emplace_back(text.substr(pos, hit - pos));
    pos = hit + separator.size();
  }
  // A trailing separator adds no empty last piece, but empty leading and middle pieces are kept:
  // "a,,b," gives "a", "", "b".
  if (pos < text.size()) pieces.emplace_back(text.substr(pos));
  return pieces;
}

Text TrimTextLeft(std::string_view text) {
  size_t i = 0, len = 0;
  while (i < text.size() && IsSpaceAt(text, i, &len)) i += len;
  return Text(text.substr(i));
}

Text TrimTextRight(std::string_view text) {
  // Walk forward so that a trailing A1 A1 is only taken when it is a whole character.
  size_t end = 0, i = 0, len = 0;
  while (i < text.size()) {
    if (IsSpaceAt(text, i, &len)) {
      i += len;
    } else {
      i += CharLength(text, i);
      end = i;
    }
  }
  return Text(text.substr(0, end));
}

Text TrimText(std::string_view text) { return TrimTextRight(TrimTextLeft(text)); }

// Reads optional blanks, an optional sign, digits and a fraction only when a digit follows '.'; no
// exponent is read and anything after is ignored. Example: " -12.5kg" gives -12.5, and text
// without digits gives 0.
double TextToNumber(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                             text[i] == '\n' || text[i] == '\v' || text[i] == '\f'))
    ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  auto isDigit = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  const size_t start = i;
  bool wholeNonZero = false;
  while (isDigit(i)) wholeNonZero |= text[i++] != '0';
  size_t end = i;
  if (i < text.size() && text[i] == '.' && isDigit(i + 1)) {
    ++i;
    while (isDigit(i)) ++i;
    end = i;
  }
  if (end == start) return 0;
  // The double nearest the decimal text, whatever the process locale says about "."
  // (std::from_chars reads the C locale's form only).
  double value = 0;
  const auto [ptr, ec] =
      std::from_chars(text.data() + start, text.data() + end, value, std::chars_format::fixed);
  if (ec == std::errc::result_out_of_range) {
    // Overflow becomes HUGE_VAL only when a non-zero digit precedes the point; otherwise the value
    // is too small and becomes 0.
    value = wholeNonZero ? HUGE_VAL : 0.0;
  } else if (ec != std::errc() || ptr != text.data() + end) {
    return 0;
  }
  return negative ? -value : value;
}

Text FullWidthToAscii(std::string_view text) {
  // Full-width forms live in GBK rows A3 (U+FF01..U+FF5E) and A1 A1 (U+3000); decode only the
  // double-byte characters so that every other byte (four-byte characters whole) stays
  // exactly as it was.
  Text out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const size_t len = CharLength(text, i);
    if (len == 2) {
      const std::u16string u = GbkToUtf16(text.substr(i, 2));
      if (u.size() == 1 && u[0] >= 0xFF01 && u[0] <= 0xFF5E) {
        // Example: U+FF21 becomes 0xFF21 - 0xFF01 + 0x21 = 0x41, which is 'A'.
        out.push_back(static_cast<char>(u[0] - 0xFF01 + 0x21));
      } else if (u.size() == 1 && u[0] == 0x3000) {
        out.push_back(' ');
      } else {
        out.append(text.substr(i, 2));
      }
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

Text AsciiLower(std::string_view text) {
  Text out(text);
  size_t i = 0;
  while (i < out.size()) {
    const size_t len = CharLength(out, i);
    // Only one-byte characters are lowered, so ASCII-range trailing bytes of multi-byte characters
    // keep their case.
    if (len == 1) out[i] = static_cast<char>(LowerAscii(static_cast<unsigned char>(out[i])));
    i += len;
  }
  return out;
}

// The backslash is doubled, so each escape below reads back unambiguously. All other bytes are
// copied as they are.
void AppendLineEscaped(std::string& out, char c) {
  switch (c) {
    case '\\':
      out += "\\\\";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\r':
      out += "\\r";
      break;
    case '\n':
      out += "\\n";
      break;
    default:
      out.push_back(c);
  }
}

}  // namespace mv
