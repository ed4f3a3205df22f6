// Arbitrary bytes through the text helpers and every conversion routine.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/codepage.h"
#include "base/text.h"
#include "web/encodings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string in(reinterpret_cast<const char*>(data), size);
  const size_t cut = size ? data[0] % (size + 1) : 0;
  const std::string a = in.substr(0, cut), b = in.substr(cut);

  mv::FindText(b, a, static_cast<int>(cut) - 3, size & 1);
  mv::FindTextLast(b, a, static_cast<int>(cut) - 3, size & 2);
  mv::ReplaceText(b, a, "xy", size & 1);
  mv::TextBetween(b, a.substr(0, a.size() / 2), a.substr(a.size() / 2), static_cast<int>(cut));
  mv::SplitText(b, a);
  mv::TrimText(in);
  mv::TextToNumber(in);
  mv::FullWidthToAscii(in);

  const std::u16string u16 = mv::GbkToUtf16(in);
  if (u16.size() != mv::GbkUtf16Length(in)) __builtin_trap();
  mv::Utf16ToGbk(mv::Utf16LeBytesToUnits(in));
  mv::Utf16ToUtf8(mv::Utf8ToUtf16(in));

  mv::Base64Encode(in);
  mv::UnescapeUnicodeText(in);
  mv::Utf8BytesToText(in);
  mv::Utf16BytesToText(in);
  mv::UrlEncodeUtf8(in, true, true);
  mv::WideBytesToText(mv::TextToWideBytes(in, mv::kCodePageUtf8), mv::kCodePageGbk);
  mv::GbkTextToUtf8(in);
  return 0;
}
