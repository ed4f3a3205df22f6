// Code-page conversion: GBK (code page 936, the program's text) <-> UTF-16 <-> UTF-8.
//
// Thread-safe and stateless after a one-time table set-up.  Renderings:
//  - GBK -> UTF-16: a byte 0x80 is the euro sign; a lead byte without a valid trail byte, a
//    lead byte at the very end, 0xFF and an unmapped pair each give U+FFFD (the following byte
//    is read again on its own when it was not a valid trail byte).
//  - UTF-16 -> GBK: each unit GBK cannot hold gives "?", so a character outside the BMP (two
//    surrogate units) gives "??".
//  - UTF-8 -> UTF-16: each invalid, overlong, surrogate or truncated sequence gives U+FFFD
//    per maximal ill-formed part.
//  - UTF-16 -> UTF-8: a lone surrogate gives U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace mv {

constexpr unsigned kCodePageAnsi = 0;  // the system ANSI code page: GBK
constexpr unsigned kCodePageGbk = 936;
constexpr unsigned kCodePageUtf8 = 65001;

std::u16string GbkToUtf16(std::string_view gbk);
std::string Utf16ToGbk(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);
std::string GbkToUtf8(std::string_view gbk);
std::string Utf8ToGbk(std::string_view utf8);

// Number of UTF-16 units GbkToUtf16 would produce.
size_t GbkUtf16Length(std::string_view gbk);

// Generic forms keyed by code page (0 and 936: GBK; 65001: UTF-8).  Unknown code pages give
// the empty result.
std::u16string MultiByteToWide(unsigned codePage, std::string_view bytes);
std::string WideToMultiByte(unsigned codePage, std::u16string_view text);

// UTF-16LE bytes <-> UTF-16 units (an odd last byte is ignored).
std::u16string Utf16LeBytesToUnits(std::string_view bytes);
std::string UnitsToUtf16LeBytes(std::u16string_view units);

}  // namespace mv
