#include "web/encodings.h"

#include <algorithm>

#include "base/codepage.h"

namespace mv {
namespace {

const char* const kRightSingleQuote = ProgramText("\u2019").c_str();  // "’"
const char kLineBreakMarker[] = "{$}";

int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Reads `count` hex digits at s[i]; -1 when they are not all there.
int ReadHex(std::u16string_view s, size_t i, size_t count) {
  if (i + count > s.size()) return -1;
  int value = 0;
  for (size_t k = 0; k < count; ++k) {
    const int d = HexValue(s[i + k]);
    if (d < 0) return -1;
    value = value * 16 + d;
  }
  return value;
}

bool IsOctal(char16_t c) { return c >= u'0' && c <= u'7'; }

// The letters of the one-letter escapes and the characters they stand for, in the same order.
constexpr std::u16string_view kShortEscapeLetters = u"bfnrt";
constexpr std::u16string_view kShortEscaped = u"\b\f\n\r\t";

// The body of a single-quoted script string literal, read with the script engine's escape
// rules (\b \f \n \r \t, \v as a plain v, legacy octal, \xHH, \uHHHH, line continuation,
// any other escaped character stands for itself).  Where the engine would refuse the literal
// (a raw line break, a backslash at the very end, a malformed \x or \u) the characters are
// kept as they stand instead of losing the whole text.
std::u16string ReadLiteralBody(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const char16_t c = s[i];
    if (c != u'\\' || i + 1 >= s.size()) {  // a plain character, or a lone backslash at the end
      out.push_back(c);
      ++i;
      continue;
    }
    const char16_t e = s[i + 1];
    i += 2;
    if (const size_t k = kShortEscapeLetters.find(e); k != std::u16string_view::npos) {
      out.push_back(kShortEscaped[k]);
      continue;
    }
    switch (e) {
      case u'\n':
      case u'\u2028':
      case u'\u2029':
        break;  // line continuation
      case u'\r':
        if (i < s.size() && s[i] == u'\n') ++i;
        break;
      case u'x':
      case u'u': {
        const size_t count = e == u'x' ? 2 : 4;
        const int v = ReadHex(s, i, count);
        if (v < 0) {
          out.push_back(u'\\');
          out.push_back(e);
        } else {
          out.push_back(static_cast<char16_t>(v));
          i += count;
        }
        break;
      }
      default:
        if (IsOctal(e)) {
          int v = e - u'0';
          const size_t maxDigits = e <= u'3' ? 2 : 1;  // at most \377
          for (size_t k = 0; k < maxDigits && i < s.size() && IsOctal(s[i]); ++k, ++i)
            v = v * 8 + (s[i] - u'0');
          out.push_back(static_cast<char16_t>(v));
        } else {
          out.push_back(e);
        }
    }
  }
  return out;
}

// The script engine's unescape(): %uXXXX and %XX; anything else is kept.
std::u16string Unescape(std::u16string_view s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == u'%') {
      if (i + 1 < s.size() && s[i + 1] == u'u') {
        const int v = ReadHex(s, i + 2, 4);
        if (v >= 0) {
          out.push_back(static_cast<char16_t>(v));
          i += 6;
          continue;
        }
      }
      const int v = ReadHex(s, i + 1, 2);
      if (v >= 0) {
        out.push_back(static_cast<char16_t>(v));
        i += 3;
        continue;
      }
    }
    out.push_back(s[i++]);
  }
  return out;
}

// Program texts end at their first zero byte.
Text CutAtZero(Text text) {
  const size_t zero = text.find('\0');
  if (zero != Text::npos) text.resize(zero);
  return text;
}

}  // namespace

Text Base64Encode(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  Text out;
  if (bytes.empty()) return out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (p[i] << 16) | (p[i + 1] << 8) | p[i + 2];
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  if (rest > 0) {
    const unsigned v = (p[i] << 16) | (rest == 2 ? (p[i + 1] << 8) : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

Text UnescapeUnicodeText(std::string_view text) {
  Text t = ReplaceText(text, "\r\n", kLineBreakMarker);
  if (!t.empty() && t[0] == '\r') t.erase(0, 1);
  t = ReplaceText(t, "\\u", "%u");
  t = ReplaceText(t, "'", kRightSingleQuote);
  Text result = CutAtZero(Utf16ToGbk(Unescape(ReadLiteralBody(GbkToUtf16(t)))));
  result = ReplaceText(result, kRightSingleQuote, "'");
  return ReplaceText(result, kLineBreakMarker, "\r\n");
}

Text Utf16BytesToText(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE)
    bytes.remove_prefix(2);
  return CutAtZero(Utf16ToGbk(Utf16LeBytesToUnits(bytes)));
}

Text Utf8BytesToText(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return CutAtZero(Utf8ToGbk(bytes));
}

Text UrlEncodeUtf8(std::string_view text, bool keepUnreserved, bool utf8) {
  static const char kHex[] = "0123456789ABCDEF";
  if (text.empty()) return Text();
  const Text source = utf8 ? GbkTextToUtf8(text) : Text(text);
  Text out;
  out.reserve(source.size() * 3);
  for (const char ch : source) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool plain = c == '-' || c == '.' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                       (c >= 'a' && c <= 'z');
    if (keepUnreserved && plain) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

Bytes TextToWideBytes(std::string_view text, unsigned codePage) {
  // The buffer is sized by the ANSI reading of the text (terminating zero included); a
  // conversion that needs more room still comes back whole.
  const std::string_view body = text.substr(0, std::min(text.size(), text.find('\0')));
  const size_t ansiUnits = GbkUtf16Length(body) + 1;
  std::u16string units = MultiByteToWide(codePage, body);
  units.resize(std::max(ansiUnits, units.size() + 1), u'\0');
  return UnitsToUtf16LeBytes(units);
}

Text WideBytesToText(std::string_view bytes, unsigned codePage) {
  std::u16string units = Utf16LeBytesToUnits(bytes);
  const size_t zero = units.find(u'\0');
  if (zero != std::u16string::npos) units.resize(zero);
  return WideToMultiByte(codePage, units);
}

Text Utf8TextToGbk(std::string_view utf8) {
  // The same text as WideBytesToText(TextToWideBytes(utf8), kCodePageGbk), in one pass, and
  // with "?" (not U+FFFD's four bytes) for what is not UTF-8, as Utf8BytesToText gives it.
  return Utf8ToGbk(utf8.substr(0, std::min(utf8.size(), utf8.find('\0'))));
}

Text GbkTextToUtf8(std::string_view gbk) {
  return WideBytesToText(TextToWideBytes(gbk, kCodePageGbk), kCodePageUtf8);
}

}  // namespace mv
