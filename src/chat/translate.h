// Translation through the translation service's "/api/trans/vip/translate" (host
// mv::TranslateHost(), credentials mv::TranslateAppId() and mv::TranslateKey(), empty unless
// configured), the digest and salt its signature needs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.h"

namespace mv {

class Clock;

// The usage text Translate answers for a target it does not know (GBK).
extern const char* const kTranslationHelpText;

// The service's code for a target character ("英" -> "en"); null when it is not a target.
const char* TranslationCode(std::string_view target);

// MD5 of the text's UTF-8 form as 32 lower-case hexadecimal digits; empty when the digest
// cannot be computed.
Text Md5Hex(std::string_view text);

// 13 digits: the seconds from 1970-01-01 08:00:00 to the local date and time, then the
// milliseconds as three digits, then "0" up to 13 characters.
Text MakeSalt();
// The same for a given local date and time (seconds counted as if it were UTC, then 8 hours
// taken off) and milliseconds.
Text MakeSaltFor(int64_t localSecondsAsUtc, int milliseconds);

// "http://" + host + "/api/trans/vip/translate?q=" + q + "&from=auto&to=" + code + "&appid=" +
// appid + "&salt=" + salt + "&sign=" + Md5Hex(appid + text + salt + key).
std::string TranslateUrl(std::string_view text, std::string_view code, std::string_view salt);

// trans_result[0].dst of a response body: the body up to its first zero byte, read as UTF-8
// (bytes that are not UTF-8 as program text), parsed as JSON, and the member taken as the
// text it holds ("\u" escapes and the other JSON escapes decoded); empty when the body is
// not JSON or holds no such member.
Text TranslationFromBody(std::string_view body);

// The translation of `text` into `target`, kTranslationHelpText for an unknown target (no
// request is made), empty when the request or its answer fails.  Stopping `stop` ends a request
// in flight at once (the empty text).
Text Translate(std::string_view text, std::string_view target, const Clock* stop = nullptr);

}  // namespace mv
