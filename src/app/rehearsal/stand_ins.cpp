/*
 * Produces the answers the rehearsal room serves in place of the chat robot, the translation
 * service, the announcement file and the site icon. Each answer depends only on its inputs and
 * fixed tables, so the same request always gets the same bytes. TranslationReply checks its
 * parameters, recomputes the MD5 signature with Md5HexOf, and builds its JSON around
 * FakeTranslation. AnnouncementText writes the bracketed fields that the shell's announcement
 * parser looks for.
 */
#include "app/rehearsal/stand_ins.h"

#include <openssl/evp.h>

#include <array>
#include <nlohmann/json.hpp>

namespace mv::rehearsal {
namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// The next search starts after the inserted text, so a replacement is never scanned again. For
// example, ReplaceAll("感谢感谢", "感谢", "Thanks") gives "ThanksThanks".
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The target codes the translation service knows.
constexpr std::array<std::string_view, 28> kLanguageCodes = {
    "zh", "en", "yue", "wyw", "jp",  "kor", "fra", "spa", "th",  "ara", "ru",  "pt", "de",  "it",
    "el", "nl", "pl",  "bul", "est", "dan", "fin", "cs",  "rom", "slo", "swe", "hu", "cht", "vie"};

// The error code goes out as a JSON string, not a number.
std::string ErrorAnswer(const char* code, const char* message) {
  return nlohmann::json{{"error_code", code}, {"error_msg", message}}.dump();
}

}  // namespace

std::string RobotAnswerFor(std::string_view question) {
  const std::string q(question);
  // An empty question, or one made only of spaces, gets the greeting. Tests run in order and the
  // first match wins, so a question with both "引号" and "你好" gets the quotes answer.
  if (q.find_first_not_of(" ") == std::string::npos) return "茉莉在呢，想聊点什么？";
  if (Contains(q, "引号")) {
    return "他说：\"别怕\"，路径是 C:\\排练\\房，还有 'single' 和 </script>\n这是第二行";
  }
  if (Contains(q, "你好")) return "你好呀，我是茉莉，排练房的聊天机器人。";
  if (Contains(q, "天气")) return "排练房里永远是晴天。";
  if (Contains(q, "几点")) return "排练房的时间永远是现在。";
  // The parity is of the UTF-8 byte count. "vuvu" is 4 bytes, so it gets the first form; one
  // Chinese character is 3 bytes, so it gets the second.
  return (q.size() % 2 == 0) ? "茉莉听到了：" + q : "收到：" + q;
}

std::string RobotReply(std::string_view question, std::string_view apiKey,
                       std::string_view apiSecret) {
  if (apiKey != kRobotApiKey || apiSecret != kRobotApiSecret) return "api_key 或 api_secret 无效";
  return RobotAnswerFor(question);
}

std::string FakeTranslation(std::string_view q, std::string_view to) {
  std::string out(q);
  // Every target other than "en" gets only a bracketed prefix, for example "[jp] 你好".
  if (to != "en") return "[" + std::string(to) + "] " + out;
  static constexpr std::pair<std::string_view, std::string_view> kWords[] = {
      {"感谢", "Thanks"},      {"礼物", "gift"},  {"欢迎", "Welcome"}, {"你好", "hello"},
      {"天气", "weather"},     {"今天", "today"}, {"机器人", "robot"}, {"聊天", "chat"},
      {"直播间", "live room"}, {"主播", "host"},  {"收到", "Got it"},  {"听到了", "heard"}};
  // The pairs are applied in table order. For example, "茉莉听到了：你好" becomes "茉莉heard：hello".
  for (const auto& [zh, en] : kWords) out = ReplaceAll(std::move(out), zh, en);
  return out;
}

std::string Md5HexOf(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // A digest failure gives an empty string, which no lowercase hex signature equals.
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr)) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // Each digest byte becomes its high nibble, then its low nibble, so 0xAB gives "ab" and MD5's
    // 16 bytes give 32 characters.
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string TranslationReply(std::string_view q, std::string_view from, std::string_view to,
                             std::string_view appId, std::string_view salt, std::string_view sign,
                             std::string_view key) {
  // The checks run in a fixed order: missing parameters (54000), then an unknown target (58001),
  // then the signature (54001). A request with an empty query and a bad signature therefore
  // reports 54000. An empty appId is not rejected here.
  if (q.empty() || from.empty() || to.empty() || salt.empty()) {
    return ErrorAnswer("54000", "PARAM_FROM_TO_OR_Q_EMPTY");
  }
  bool known = false;
  for (std::string_view code : kLanguageCodes) known = known || code == to;
  if (!known) return ErrorAnswer("58001", "INVALID_TO_PARAM");
  const std::string expected =
      Md5HexOf(std::string(appId) + std::string(q) + std::string(salt) + std::string(key));
  // The comparison is exact, so a signature written in uppercase hex fails.
  if (sign != expected) return ErrorAnswer("54001", "Invalid Sign");
  const nlohmann::json answer = {
      {"from", from == "auto" ? "zh" : std::string(from)},
      {"to", std::string(to)},
      {"trans_result",
       nlohmann::json::array({{{"src", std::string(q)}, {"dst", FakeTranslation(q, to)}}})}};
  // ASCII only: everything else goes out as \u escapes, as the real service writes it.
  return answer.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string AnnouncementText(std::string_view title, std::string_view notesUrl) {
  // The lines end in CRLF, and the version is always 1.0.
  return "排练房公告\r\n标题【" + std::string(title) + "】\r\n链接【" + std::string(notesUrl) +
         "】\r\n版本【1.0】\r\n";
}

const std::string& SiteIconPng() {
  static const std::string png(
      "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00"
      "\x10"
      "\x08\x06\x00\x00\x00\x1F\xF3\xFF\x61\x00\x00\x00\x37\x49\x44\x41\x54\x78\xDA\x63\x38\x11\xCA"
      "\xF0"
      "\x9F\x12\xCC\x00\x22\xFE\x97\x93\x87\x87\x9A\x01\x30\x40\x96\x01\xC8\x80\x24\x03\xB0\x01\xA2"
      "\x0C"
      "\xC0\x07\xE8\x63\x00\xC5\x5E\xA0\x5A\x20\x52\x2D\x1A\x07\x7F\x52\xA6\x04\x03\x00\x08\x0F\x94"
      "\x31"
      "\x90\xC7\xEA\x6E\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
      112);
  return png;
}

}  // namespace mv::rehearsal
