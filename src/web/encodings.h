// Text encodings: Base64, "\u" unescaping, UTF-8/UTF-16 decoding, URL encoding and code-page
// conversion of program texts (GBK byte strings).
#pragma once

#include <string_view>

#include "base/codepage.h"
#include "base/text.h"

namespace mv {

// Standard padded Base64, no line breaks.
Text Base64Encode(std::string_view bytes);

// Turns "\uXXXX", "%uXXXX" and "%XX" escapes and string-literal backslash escapes into the
// characters they stand for; "\r\n" and apostrophes come back as they were.
Text UnescapeUnicodeText(std::string_view text);

// Decode UTF-16LE / UTF-8 bytes (a leading byte-order mark skipped) into program text; the
// text ends at the first zero character.  A lone surrogate or a byte sequence that is not
// UTF-8 gives "?".
Text Utf16BytesToText(std::string_view bytes);
Text Utf8BytesToText(std::string_view bytes);

// Percent-encodes every byte ("%XX", upper-case hex).  With keepUnreserved, "-", ".", digits
// and ASCII letters pass unchanged; with utf8, the text's UTF-8 form is encoded.
Text UrlEncodeUtf8(std::string_view text, bool keepUnreserved = false, bool utf8 = false);

// Text in `codePage` -> UTF-16LE bytes with a terminating zero unit.
Bytes TextToWideBytes(std::string_view text, unsigned codePage = kCodePageUtf8);
// UTF-16LE bytes (read up to the first zero unit) -> text in `codePage`.
Text WideBytesToText(std::string_view bytes, unsigned codePage = kCodePageAnsi);

// UTF-8 <-> GBK up to the first zero byte.  Characters outside code page 936 travel as their
// GB18030 codes (see base/codepage.h); what is not UTF-8 gives "?", what is not GBK U+FFFD.
Text Utf8TextToGbk(std::string_view utf8);
Text GbkTextToUtf8(std::string_view gbk);

}  // namespace mv
