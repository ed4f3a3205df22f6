// Arbitrary bytes through the text helpers and every conversion routine, with the properties
// they promise: valid UTF-8 survives UTF-8 -> GBK -> UTF-8 (characters outside code page 936
// travel as their GB18030 codes), the UTF-16 form of any text survives UTF-16 -> GBK ->
// UTF-16, every search hit starts a character, and the one-pass conversions agree with the
// ones through UTF-16.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/codepage.h"
#include "base/text.h"
#include "web/encodings.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Offsets where characters start, walking from the beginning of the text.
std::string CharStarts(const std::string& text) {
  std::string starts(text.size() + 1, '\0');
  size_t i = 0;
  while (i < text.size()) {
    starts[i] = 1;
    i += mv::CharLength(text, i);
  }
  starts[text.size()] = 1;
  return starts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = size ? data[0] % (size + 1) : 0;
  const std::string a = in.substr(0, cut), b = in.substr(cut);

  // Searches: a hit is the needle, at a character start; nothing starts inside a character.
  const std::string starts = CharStarts(b);
  for (size_t pos = 0; pos <= b.size(); ++pos) Check(mv::IsCharStart(b, pos) == (starts[pos] != 0));
  const int hit = mv::FindText(b, a, static_cast<int>(cut) - 3, size & 1);
  if (hit > 0 && !(size & 1)) Check(b.compare(hit - 1, a.size(), a) == 0);
  // A search from inside a character steps on from there; from a character start it keeps
  // to character starts.
  const size_t from = cut > 3 ? cut - 4 : 0;
  if (hit > 0 && from <= b.size() && starts[from]) Check(starts[hit - 1] != 0);
  const int last = mv::FindTextLast(b, a, static_cast<int>(cut) - 3, size & 2);
  if (last > 0) Check(starts[last - 1] != 0);
  mv::ReplaceText(b, a, "xy", size & 1);
  mv::TextBetween(b, a.substr(0, a.size() / 2), a.substr(a.size() / 2), static_cast<int>(cut));
  mv::SplitText(b, a);
  mv::TrimText(in);
  mv::TextToNumber(in);
  mv::FullWidthToAscii(in);
  mv::AsciiLower(in);

  // GBK: its UTF-16 form holds no lone surrogate and survives the way back and forth.
  const std::u16string u16 = mv::GbkToUtf16(in);
  Check(u16.size() == mv::GbkUtf16Length(in));
  const std::string gbk = mv::Utf16ToGbk(u16);
  Check(mv::GbkToUtf16(gbk) == u16);
  Check(mv::Utf8ToGbk(mv::GbkToUtf8(in)) == gbk);
  const std::vector<uint32_t> offsets = mv::GbkUnitOffsets(in);
  Check(offsets.size() == u16.size() + 1 && offsets.back() == size);
  for (size_t k = 1; k < offsets.size(); ++k) Check(offsets[k - 1] < offsets[k]);

  // UTF-8: valid input survives UTF-8 -> GBK -> UTF-8; the one-pass conversion agrees with
  // the one through UTF-16 wherever the input is valid.
  const std::u16string fromUtf8 = mv::Utf8ToUtf16(in);
  const bool validUtf8 = mv::Utf16ToUtf8(fromUtf8) == in;
  if (validUtf8) {
    const std::string asGbk = mv::Utf8ToGbk(in);
    Check(asGbk == mv::Utf16ToGbk(fromUtf8));
    Check(mv::GbkToUtf8(asGbk) == in);
    Check(mv::Utf8TextToGbk(in) == asGbk.substr(0, asGbk.find('\0')));
  }
  mv::Utf16ToGbk(mv::Utf16LeBytesToUnits(in));

  mv::Base64Encode(in);
  mv::UnescapeUnicodeText(in);
  mv::Utf8BytesToText(in);
  mv::Utf16BytesToText(in);
  mv::UrlEncodeUtf8(in, true, true);
  mv::WideBytesToText(mv::TextToWideBytes(in, mv::kCodePageUtf8), mv::kCodePageGbk);
  mv::GbkTextToUtf8(in);
  return 0;
}
