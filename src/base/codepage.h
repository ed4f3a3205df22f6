// Code-page conversion: GBK (code page 936, the program's text) <-> UTF-16 <-> UTF-8.
//
// The program's text is code page 936 extended to all of Unicode the way GB18030 extends it:
//  - ASCII, the euro sign as the single byte 0x80, and code page 936's two-byte characters
//    (lead 0x81..0xFE, trail 0x40..0xFE except 0x7F) exactly as the code page maps them.
//  - Every other character is written as its GB18030 code: a four-byte sequence lead digit
//    lead digit (0x81..0xFE, 0x30..0x39, 0x81..0xFE, 0x30..0x39) for the rest of the BMP
//    and for every character beyond it (U+10000 is 90 30 81 30, counting on to U+10FFFF at
//    E3 32 9A 35), or GB18030's two-byte code where the code page leaves that pair unused
//    (the user-defined areas, which hold private-use characters, and a few more).
// So every Unicode character survives GBK -> UTF-16 -> GBK and UTF-8 -> GBK -> UTF-8.
//
// Thread-safe and stateless after a one-time table set-up.  Renderings of what is not text:
//  - GBK -> UTF-16: a lead byte without a valid trail byte or four-byte tail, a lead byte at
//    the very end and 0xFF each give U+FFFD, and the following byte is read again on its
//    own.  An unmapped pair gives one U+FFFD; a four-byte sequence that stands for no
//    character (in the gaps of GB18030's four-byte space) gives one U+FFFD.
//  - UTF-16 -> GBK: a lone surrogate gives "?".  U+FFFD is a character like any other
//    (84 31 A4 37).
//  - UTF-8 -> GBK: each invalid, overlong, surrogate or truncated sequence gives "?" per
//    maximal ill-formed part.
//  - UTF-8 -> UTF-16: the same parts give U+FFFD each.
//  - UTF-16 -> UTF-8: a lone surrogate gives U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// A program text written in UTF-8 in the source, in GBK: converted once, when the constant
// it initialises is, and never destroyed, so that a thread still running at exit can read it.
//   inline const std::string& kGreeting = ProgramText("欢迎");
//   inline const char* const kGift = ProgramText("礼物").c_str();
const std::string& ProgramText(std::string_view utf8);

// Number of UTF-16 units GbkToUtf16 would produce.
size_t GbkUtf16Length(std::string_view gbk);

// For each UTF-16 unit GbkToUtf16 produces, the byte offset in `gbk` where its character
// starts (the low half of a surrogate pair: that offset + 2, the second half of the four-byte
// sequence), followed by gbk.size().
std::vector<uint32_t> GbkUnitOffsets(std::string_view gbk);

// Generic forms keyed by code page (0 and 936: GBK; 65001: UTF-8).  Unknown code pages give
// the empty result.
std::u16string MultiByteToWide(unsigned codePage, std::string_view bytes);
std::string WideToMultiByte(unsigned codePage, std::u16string_view text);

// UTF-16LE bytes <-> UTF-16 units (an odd last byte is ignored).
std::u16string Utf16LeBytesToUnits(std::string_view bytes);
std::string UnitsToUtf16LeBytes(std::u16string_view units);

}  // namespace mv
