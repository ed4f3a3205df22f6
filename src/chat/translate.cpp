#include "chat/translate.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/log.h"
#include "chat/stoppable.h"
#include "net/service_hosts.h"
#include "web/encodings.h"
#include "web/http_request.h"
#include "web/json_object.h"

namespace mv {

// "正确翻译方法！\r\n例子：1、'hello'要翻译到中文  ‘翻译中hello’ \r\n例子： 2、'你好'要翻译到韩文
// ‘翻译韩你好’ 目标语言只填前面一个文字！\r\n支持语言有：\r\n中文、英语、…、繁体中文、越南语"
const char kTranslationHelpText[] =
    "\xD5\xFD\xC8\xB7\xB7\xAD\xD2\xEB\xB7\xBD\xB7\xA8\xA3\xA1\r\n\xC0\xFD\xD7\xD3\xA3\xBA"
    "1\xA1\xA2'hello'\xD2\xAA\xB7\xAD\xD2\xEB\xB5\xBD\xD6\xD0\xCE\xC4  \xA1\xAE\xB7\xAD"
    "\xD2\xEB\xD6\xD0hello\xA1\xAF \r\n\xC0\xFD\xD7\xD3\xA3\xBA 2\xA1\xA2'\xC4\xE3\xBA"
    "\xC3'\xD2\xAA\xB7\xAD\xD2\xEB\xB5\xBD\xBA\xAB\xCE\xC4   \xA1\xAE\xB7\xAD\xD2\xEB\xBA"
    "\xAB\xC4\xE3\xBA\xC3\xA1\xAF  \xC4\xBF\xB1\xEA\xD3\xEF\xD1\xD4\xD6\xBB\xCC\xEE\xC7"
    "\xB0\xC3\xE6\xD2\xBB\xB8\xF6\xCE\xC4\xD7\xD6\xA3\xA1\r\n\xD6\xA7\xB3\xD6\xD3\xEF\xD1"
    "\xD4\xD3\xD0\xA3\xBA\r\n\xD6\xD0\xCE\xC4\xA1\xA2\xD3\xA2\xD3\xEF\xA1\xA2\xD4\xC1\xD3"
    "\xEF\xA1\xA2\xCE\xC4\xD1\xD4\xCE\xC4\xA1\xA2\xC8\xD5\xD3\xEF\xA1\xA2\xBA\xAB\xD3\xEF"
    "\xA1\xA2\xB7\xA8\xD3\xEF\xA1\xA2\xCE\xF7\xB0\xE0\xD1\xC0\xD3\xEF\xA1\xA2\xCC\xA9\xD3"
    "\xEF\xA1\xA2\xB0\xA2\xC0\xAD\xB2\xAE\xD3\xEF\xA1\xA2\xB6\xED\xD3\xEF\xA1\xA2\xC6\xCF"
    "\xCC\xD1\xD1\xC0\xD3\xEF\xA1\xA2\xB5\xC2\xD3\xEF\xA1\xA2\xD2\xE2\xB4\xF3\xC0\xFB\xD3"
    "\xEF\xA1\xA2\xCF\xA3\xC0\xB0\xD3\xEF\xA1\xA2\xBA\xC9\xC0\xBC\xD3\xEF\xA1\xA2\xB2\xA8"
    "\xC0\xBC\xD3\xEF\xA1\xA2\xB1\xA3\xBC\xD3\xC0\xFB\xD1\xC7\xD3\xEF\xA1\xA2\xB0\xAE\xC9"
    "\xB3\xC4\xE1\xD1\xC7\xD3\xEF\xA1\xA2\xB5\xA4\xC2\xF3\xD3\xEF\xA1\xA2\xB7\xD2\xC0\xBC"
    "\xD3\xEF\xA1\xA2\xBD\xDD\xBF\xCB\xD3\xEF\xA1\xA2\xC2\xDE\xC2\xED\xC4\xE1\xD1\xC7\xD3"
    "\xEF\xA1\xA2\xCB\xB9\xC2\xE5\xCE\xC4\xC4\xE1\xD1\xC7\xD3\xEF\xA1\xA2\xC8\xF0\xB5\xE4"
    "\xD3\xEF\xA1\xA2\xD0\xD9\xD1\xC0\xC0\xFB\xD3\xEF\xA1\xA2\xB7\xB1\xCC\xE5\xD6\xD0\xCE"
    "\xC4\xA1\xA2\xD4\xBD\xC4\xCF\xD3\xEF";

namespace {

struct Language {
  const char* key;  // GBK
  const char* code;
};

// In the order the targets are compared.
const Language kLanguages[] = {
    {"\xD6\xD0", "zh"},   // 中
    {"\xD3\xA2", "en"},   // 英
    {"\xD4\xC1", "yue"},  // 粤
    {"\xCE\xC4", "wyw"},  // 文
    {"\xC8\xD5", "jp"},   // 日
    {"\xBA\xAB", "kor"},  // 韩
    {"\xB7\xA8", "fra"},  // 法
    {"\xCE\xF7", "spa"},  // 西
    {"\xCC\xA9", "th"},   // 泰
    {"\xB0\xA2", "ara"},  // 阿
    {"\xB6\xED", "ru"},   // 俄
    {"\xC6\xCF", "pt"},   // 葡
    {"\xB5\xC2", "de"},   // 德
    {"\xD2\xE2", "it"},   // 意
    {"\xCF\xA3", "el"},   // 希
    {"\xBA\xC9", "nl"},   // 荷
    {"\xB2\xA8", "pl"},   // 波
    {"\xB1\xA3", "bul"},  // 保
    {"\xB0\xAE", "est"},  // 爱
    {"\xB5\xA4", "dan"},  // 丹
    {"\xB7\xD2", "fin"},  // 芬
    {"\xBD\xDD", "cs"},   // 捷
    {"\xC2\xDE", "rom"},  // 罗
    {"\xCB\xB9", "slo"},  // 斯
    {"\xC8\xF0", "swe"},  // 瑞
    {"\xD0\xD9", "hu"},   // 匈
    {"\xB7\xB1", "cht"},  // 繁
    {"\xD4\xBD", "vie"},  // 越
};

constexpr int64_t kSaltEpochOffset = 8 * 3600;  // 1970-01-01 08:00:00
constexpr size_t kSaltLength = 13;

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, at most
// U+10FFFF).
bool IsUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    size_t more = 0;
    unsigned low = 0x80, high = 0xBF;  // the range of the byte after the lead
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (bytes.size() - i - 1 < more) return false;
    for (size_t k = 1; k <= more; ++k) {
      const auto t = static_cast<unsigned char>(bytes[i + k]);
      if (t < (k == 1 ? low : 0x80) || t > (k == 1 ? high : 0xBF)) return false;
    }
    i += more + 1;
  }
  return true;
}

}  // namespace

const char* TranslationCode(std::string_view target) {
  for (const Language& language : kLanguages) {
    if (target == language.key) return language.code;
  }
  return nullptr;
}

Text Md5Hex(std::string_view text) {
  const std::string utf8 = GbkTextToUtf8(text);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(utf8.data(), utf8.size(), digest, &size, EVP_md5(), nullptr) != 1 || size != 16) {
    MV_LOG_WARNING(log::kChat) << "MD5 digest not available";
    return Text();
  }
  static const char kHex[] = "0123456789abcdef";
  Text hex;
  hex.reserve(32);
  for (unsigned int i = 0; i < size; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

Text MakeSaltFor(int64_t localSecondsAsUtc, int milliseconds) {
  char ms[8];
  std::snprintf(ms, sizeof ms, "%03d", milliseconds < 0 ? 0 : milliseconds % 1000);
  Text salt = std::to_string(localSecondsAsUtc - kSaltEpochOffset) + ms;
  while (salt.size() < kSaltLength) salt.push_back('0');
  return salt;
}

Text MakeSalt() {
  const auto now = std::chrono::system_clock::now();
  const auto sinceEpoch = now.time_since_epoch();
  const std::time_t seconds = static_cast<std::time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(sinceEpoch).count());
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  return MakeSaltFor(static_cast<int64_t>(timegm(&local)), ms);
}

std::string TranslateUrl(std::string_view text, std::string_view code, std::string_view salt) {
  const std::string appId = TranslateAppId();
  const std::string sign = Md5Hex(appId + std::string(text) + std::string(salt) + TranslateKey());
  std::string url = "http://" + TranslateHost() +
                    "/api/trans/vip/translate?q=" + UrlEncodeUtf8(text, true, true) +
                    "&from=auto&to=";
  url.append(code);
  url += "&appid=" + appId + "&salt=";
  url.append(salt);
  url += "&sign=" + sign;
  return url;
}

Text TranslationFromBody(std::string_view body) {
  const size_t zero = body.find('\0');
  if (zero != std::string_view::npos) body = body.substr(0, zero);
  // JSON comes as UTF-8; bytes that are not UTF-8 are taken as program text as they are.
  // The document is read first, so that its own escapes ("\u4f60", "\"", "\n") are decoded
  // once, inside the strings they belong to.
  JsonObject json;
  if (!json.Parse(IsUtf8(body) ? Utf8BytesToText(body) : Text(body))) {
    MV_LOG_WARNING(log::kChat) << "translation answer is not JSON (" << body.size() << " bytes)";
    return Text();
  }
  Text dst = json.GetText("trans_result[0].dst");
  if (dst.empty()) {
    MV_LOG_WARNING(log::kChat) << "translation answer without trans_result[0].dst: "
                               << GbkTextToUtf8(json.ToJson().substr(0, 200));
  }
  return dst;
}

Text Translate(std::string_view text, std::string_view target, const Clock* stop) {
  const char* code = TranslationCode(target);
  if (!code) return kTranslationHelpText;
  const std::string url = TranslateUrl(text, code, MakeSalt());
  return TranslationFromBody(RunStoppable([url] { return HttpRequest(url); }, stop));
}

}  // namespace mv
