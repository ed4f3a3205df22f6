#include "chat/translate.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "base/codepage.h"
#include "base/log.h"
#include "chat/stoppable.h"
#include "net/service_hosts.h"
#include "web/encodings.h"
#include "web/http_request.h"
#include "web/json_object.h"

namespace mv {

// The usage text, written in UTF-8 here.
constexpr char kTranslationHelpUtf8[] =
    "正确翻译方法！\r\n"
    "例子：1、'hello'要翻译到中文  ‘翻译中hello’ \r\n"
    "例子： 2、'你好'要翻译到韩文   ‘翻译韩你好’  目标语言只填前面一个文字！\r\n"
    "支持语言有：\r\n"
    "中文、英语、粤语、文言文、日语、韩语、法语、西班牙语、泰语、阿拉伯语、俄语、葡萄牙语、"
    "德语、意大利语、希腊语、荷兰语、波兰语、保加利亚语、爱沙尼亚语、丹麦语、芬兰语、"
    "捷克语、罗马尼亚语、斯洛文尼亚语、瑞典语、匈牙利语、繁体中文、越南语";

const char* const kTranslationHelpText = ProgramText(kTranslationHelpUtf8).c_str();

namespace {

struct Language {
  const std::string& key;  // GBK
  const char* code;
};

// In the order the targets are compared.
const Language kLanguages[] = {
    {ProgramText("中"), "zh"},  {ProgramText("英"), "en"},  {ProgramText("粤"), "yue"},
    {ProgramText("文"), "wyw"}, {ProgramText("日"), "jp"},  {ProgramText("韩"), "kor"},
    {ProgramText("法"), "fra"}, {ProgramText("西"), "spa"}, {ProgramText("泰"), "th"},
    {ProgramText("阿"), "ara"}, {ProgramText("俄"), "ru"},  {ProgramText("葡"), "pt"},
    {ProgramText("德"), "de"},  {ProgramText("意"), "it"},  {ProgramText("希"), "el"},
    {ProgramText("荷"), "nl"},  {ProgramText("波"), "pl"},  {ProgramText("保"), "bul"},
    {ProgramText("爱"), "est"}, {ProgramText("丹"), "dan"}, {ProgramText("芬"), "fin"},
    {ProgramText("捷"), "cs"},  {ProgramText("罗"), "rom"}, {ProgramText("斯"), "slo"},
    {ProgramText("瑞"), "swe"}, {ProgramText("匈"), "hu"},  {ProgramText("繁"), "cht"},
    {ProgramText("越"), "vie"},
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
