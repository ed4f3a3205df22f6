// The robot and translation requests against a stand-in server on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "chat/clock.h"
#include "chat/robot.h"
#include "chat/translate.h"
#include "chat_fixtures.h"
#include "support/case_name.h"
#include "support/log_capture.h"
#include "support/recording_server.h"
#include "support/wait_until.h"

namespace {

using chattest::G;
using chattest::U;
using mvtest::RecordedRequest;
using mvtest::RecordingServer;
using mvtest::Reply;

// The fixed query tail expected after the question in each robot request checked below.
constexpr char kTail[] =
    "&limit=5&api_key=0fabf4db4fc9e28984e52b5d08b5f9df&api_secret=qz7kx2mw9vbn";

// Points a service host variable at the server for the test's lifetime.
class HostVariable {
 public:
  // The nonzero third argument to setenv overwrites any value already set.
  HostVariable(const char* name, const std::string& value) : name_(name) {
    ::setenv(name, value.c_str(), 1);
  }
  // The variable is removed, not restored, when the object ends; two objects for the same name
  // leave it unset once the inner one is destroyed.
  ~HostVariable() { ::unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive the object; the string literals passed here
  // do.
  const char* name_;
};

// One row of the question-encoding table; name labels failures, and target is compared after kTail
// is appended.
struct RobotCase {
  const char* name;
  std::string question;  // UTF-8
  std::string target;    // the request target expected
};

TEST(RobotAnswer, SendsTheQuestionWithoutKeywordsAsUtf8PercentEncoding) {
  RecordingServer server([](const RecordedRequest&) { return Reply::Ok("ok"); });
  HostVariable host("MARLINVIEW_ROBOT_HOST", server.HostPort());
  // The rows show that keyword removal is case-sensitive and works inside words ("zip IP" loses
  // only the lowercase "ip", leaving "z IP"), and that the encoder keeps letters, digits, '-' and
  // '.' but encodes '_' as %5F and '~' as %7E.
  const RobotCase cases[] = {
      {"chinese", "@ 你好", "/api.php?question=%40%20%E4%BD%A0%E5%A5%BD"},
      {"only_ip", "ip", "/api.php?question="},
      {"empty", "", "/api.php?question="},
      {"ip_inside_a_word", "zip IP", "/api.php?question=z%20IP"},
      {"leading_joke", "笑话一个", "/api.php?question=%E4%B8%80%E4%B8%AA"},
      {"all_keywords", "灵签ip笑话x", "/api.php?question=x"},
      {"kept_bytes", "a-b.c_d~9", "/api.php?question=a-b.c%5Fd%7E9"},
  };
  for (const RobotCase& c : cases) {
    // The server answers "ok" to every request, so the answer only proves the round trip; the
    // checks that matter are on the recorded method and target.
    EXPECT_EQ(U(mv::RobotAnswer(G(c.question))), "ok") << c.name;
    const RecordedRequest r = server.LastRequest();
    EXPECT_EQ(r.method, "GET") << c.name;
    EXPECT_EQ(r.target, c.target + kTail) << c.name;
  }
}

TEST(RobotAnswer, DecodesUtf8AndRenamesTheRobot) {
  RecordingServer server(
      [](const RecordedRequest&) { return Reply::Ok("我是茉莉，茉莉很高兴\r\n认识你 "); });
  HostVariable host("MARLINVIEW_ROBOT_HOST", server.HostPort());
  // Both occurrences of the robot's own name are replaced by "vu", while the CR LF and the
  // trailing space are kept as sent.
  EXPECT_EQ(U(mv::RobotAnswer(G("你是谁"))), "我是vu，vu很高兴\r\n认识你 ");
}

TEST(RobotAnswer, FailureGivesTheEmptyAnswer) {
  // A port taken from UnusedPort makes the request fail, and the failure comes back as the empty
  // string rather than an error.
  HostVariable host("MARLINVIEW_ROBOT_HOST", "127.0.0.1:" + std::to_string(mvtest::UnusedPort()));
  EXPECT_EQ(mv::RobotAnswer("hello"), "");
  // A successful reply with an empty body gives the same empty answer, so the result alone cannot
  // tell the two cases apart.
  RecordingServer empty([](const RecordedRequest&) { return Reply::Ok(""); });
  HostVariable host2("MARLINVIEW_ROBOT_HOST", empty.HostPort());
  EXPECT_EQ(mv::RobotAnswer("hello"), "");
}

struct RobotStatusCase {
  const char* name;
  mvtest::Reply reply;
  std::string answer;  // UTF-8
};
MV_PRINT_CASE(RobotStatusCase)

class RobotStatusTest : public ::testing::TestWithParam<RobotStatusCase> {};

// Only a success is an answer; an error page is a failed request, whatever its body says.
TEST_P(RobotStatusTest, OnlyASuccessfulResponseIsAnAnswer) {
  // rfind with start position 0 only tests whether the target begins with /moved; that path gets a
  // fixed success so the redirect row can prove the client followed it, while every other request
  // gets the row's reply.
  RecordingServer server([](const RecordedRequest& r) {
    return r.target.rfind("/moved", 0) == 0 ? Reply::Ok("搬家后的答案") : GetParam().reply;
  });
  HostVariable host("MARLINVIEW_ROBOT_HOST", server.HostPort());
  // Log lines written during the call are captured so failure rows can be checked for the status
  // message.
  mvtest::LogCapture log;
  EXPECT_EQ(U(mv::RobotAnswer(G("vu 在吗"))), GetParam().answer);
  // An empty expected answer marks a failure row, and only those rows must log the status line.
  if (GetParam().answer.empty()) {
    const std::vector<std::string> lines = log.Lines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.find("robot service answered status") != std::string::npos;
    }));
  }
}

const char kErrorPage[] =
    "<html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1>"
    "<hr><center>nginx</center></body></html>";

// Statuses 200, 201 and 299 are answers and a 302 is followed, while 300 without a redirect and
// the 4xx and 5xx rows fail whatever their body holds; the first row also shows the renaming on
// the success path.
const RobotStatusCase kRobotStatusCases[] = {
    {"ok_200", Reply::Ok("茉莉在呢"), "vu在呢"},
    {"created_201", Reply::Make(201, {}, "好的"), "好的"},
    {"last_success_299", Reply::Make(299, {}, "好的"), "好的"},
    {"redirect_followed", Reply::Redirect(302, "/moved"), "搬家后的答案"},
    {"bad_gateway_502_html", Reply::Make(502, {"Content-Type: text/html"}, kErrorPage), ""},
    {"server_error_500", Reply::Make(500, {}, "{\"error\":\"oops\"}"), ""},
    {"not_found_404", Reply::Make(404, {}, "Not Found"), ""},
    {"bad_request_400", Reply::Make(400, {}, "question missing"), ""},
    {"multiple_choices_300", Reply::Make(300, {}, "choose"), ""},
};
INSTANTIATE_TEST_SUITE_P(Table, RobotStatusTest, ::testing::ValuesIn(kRobotStatusCases),
                         mvtest::CaseName());

TEST(RobotAnswer, StopAbandonsARequestInFlight) {
  RecordingServer server([](const RecordedRequest&) { return Reply::Stall(); });
  HostVariable host("MARLINVIEW_ROBOT_HOST", server.HostPort());
  mv::RealClock clock(1.0);
  // The stopper waits until the server has seen the request, so Stop lands while RobotAnswer is
  // blocked and not before the request starts.
  std::thread stopper([&] {
    mvtest::WaitUntil([&] { return server.RequestCount() > 0; });
    clock.Stop();
  });
  const auto start = std::chrono::steady_clock::now();
  // Stopping the clock passed in ends the wait early and gives the empty answer.
  EXPECT_EQ(mv::RobotAnswer("vu", &clock), "");
  stopper.join();
  // The stalled request would hold the caller for the 30 s idle time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// The query of a request target as its key=value pieces, in order.
std::vector<std::string> QueryPieces(const std::string& target) {
  std::vector<std::string> pieces;
  // A target without '?' has no query and gives no pieces.
  const size_t q = target.find('?');
  if (q == std::string::npos) return pieces;
  size_t pos = q + 1;
  for (;;) {
    const size_t amp = target.find('&', pos);
    // When no '&' follows, substr to npos takes the rest; "/p?a=1&b=2" gives "a=1" and "b=2", and
    // "a&&b" gives an empty middle piece.
    pieces.push_back(target.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos));
    if (amp == std::string::npos) break;
    pos = amp + 1;
  }
  return pieces;
}

TEST(Translate, SendsTheQueryInItsOrderSignedWithTheSalt) {
  RecordingServer server([](const RecordedRequest&) {
    return Reply::Ok(
        "{\"from\":\"zh\",\"to\":\"en\",\"trans_result\":[{\"src\":\"x\",\"dst\":"
        "\"Thank you \\u5c0f\\u660e\"}]}");
  });
  HostVariable host("MARLINVIEW_TRANSLATE_HOST", server.HostPort());
  EXPECT_EQ(U(mv::Translate(G("感谢 小明 礼物"), G("英"))), "Thank you 小明");
  const RecordedRequest r = server.LastRequest();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target.substr(0, r.target.find('?')), "/api/trans/vip/translate");
  const std::vector<std::string> q = QueryPieces(r.target);
  // Exactly six pieces in the order q, from, to, appid, salt, sign; checking by position is what
  // proves the order.
  ASSERT_EQ(q.size(), 6u) << r.target;
  // Spaces in the text are sent as %20.
  EXPECT_EQ(q[0], "q=%E6%84%9F%E8%B0%A2%20%E5%B0%8F%E6%98%8E%20%E7%A4%BC%E7%89%A9");
  EXPECT_EQ(q[1], "from=auto");
  EXPECT_EQ(q[2], "to=en");
  // With no app id configured the appid value stays empty.
  EXPECT_EQ(q[3], "appid=");
  ASSERT_EQ(q[4].substr(0, 5), "salt=");
  const std::string salt = q[4].substr(5);
  // The salt is the 13-digit value checked in the MakeSalt test.
  EXPECT_EQ(salt.size(), 13u);
  // With empty credentials the sign is the MD5 of the text (its UTF-8 bytes) and the salt.
  EXPECT_EQ(q[5], "sign=" + mv::Md5Hex(G("感谢 小明 礼物") + salt));
  // The request carries the request object's default headers.
  EXPECT_EQ(r.Header("Accept"), "*/*");
  EXPECT_EQ(r.Header("Accept-Language"), "zh-cn");
  // The Referer repeats the full URL of the request itself.
  EXPECT_EQ(r.Header("Referer"), "http://" + server.HostPort() + r.target);
}

TEST(Translate, CredentialsTakeTheirPlaces) {
  RecordingServer server;
  HostVariable host("MARLINVIEW_TRANSLATE_HOST", server.HostPort());
  HostVariable id("MARLINVIEW_TRANSLATE_APPID", "2015063000000001");
  HostVariable key("MARLINVIEW_TRANSLATE_KEY", "12345678");
  mv::Translate("apple", G("中"));
  const std::vector<std::string> q = QueryPieces(server.LastRequest().target);
  ASSERT_EQ(q.size(), 6u);
  // The one-character target is looked up in the same table checked by
  // EveryListedTargetHasItsCode.
  EXPECT_EQ(q[2], "to=zh");
  EXPECT_EQ(q[3], "appid=2015063000000001");
  const std::string salt = q[4].substr(5);
  // The sign hashes app id, text, salt and key concatenated in that order; with the empty
  // credentials of the previous test this reduces to text plus salt.
  EXPECT_EQ(q[5], "sign=" + mv::Md5Hex("2015063000000001apple" + salt + "12345678"));
}

// An error object, non-JSON, an empty body and an empty result list all give the empty text.
TEST(Translate, ErrorAnswersAndFailuresGiveTheEmptyText) {
  const std::string bodies[] = {
      "{\"error_code\":\"52003\",\"error_msg\":\"UNAUTHORIZED USER\"}",
      "not json",
      "",
      "{\"trans_result\":[]}",
  };
  for (const std::string& body : bodies) {
    // The handler copies body, and each body gets a fresh server and host variable, so each
    // request sees only its own reply.
    RecordingServer server([body](const RecordedRequest&) { return Reply::Ok(body); });
    HostVariable host("MARLINVIEW_TRANSLATE_HOST", server.HostPort());
    EXPECT_EQ(mv::Translate("hello", G("英")), "") << body;
  }
}

struct AnswerCase {
  const char* name;
  std::string body;      // the service's answer, bytes as sent
  std::string expected;  // the translation, UTF-8
};
MV_PRINT_CASE(AnswerCase)

class TranslationAnswerTest : public ::testing::TestWithParam<AnswerCase> {};

// Each row is checked twice, through a full request and by parsing the body directly, so both
// paths must give the same text.
TEST_P(TranslationAnswerTest, TakesTheFirstResultAsTheTextItHolds) {
  const std::string body = GetParam().body;
  RecordingServer server([body](const RecordedRequest&) {
    return Reply::Make(200, {"Content-Type: application/json"}, body);
  });
  HostVariable host("MARLINVIEW_TRANSLATE_HOST", server.HostPort());
  EXPECT_EQ(U(mv::Translate(G("你好"), G("英"))), GetParam().expected);
  EXPECT_EQ(U(mv::TranslationFromBody(body)), GetParam().expected);
}

// Wraps an already JSON-encoded dst value, quotes included, in a success body holding one result.
std::string Answer(const std::string& dstJson) {
  return "{\"from\":\"zh\",\"to\":\"en\",\"trans_result\":[{\"src\":\"x\",\"dst\":" + dstJson +
         "}]}";
}

const AnswerCase kAnswerCases[] = {
    {"plain_ascii", Answer("\"Hello\""), "Hello"},
    {"unicode_escapes", Answer("\"\\u4f60\\u597d\""), "你好"},
    {"plain_utf8", Answer("\"你好\""), "你好"},
    {"plain_utf8_with_emoji", Answer("\"笑😀\""), "笑😀"},
    {"escaped_surrogate_pair", Answer("\"\\ud83d\\ude00\""), "😀"},
    {"escaped_quote", Answer("\"He said \\\"hi\\\"\""), "He said \"hi\""},
    {"escaped_line_break", Answer("\"line one\\nline two\""), "line one\nline two"},
    {"escaped_backslash_before_u", Answer("\"a\\\\u0041\""), "a\\u0041"},
    {"escaped_quote_and_unicode", Answer("\"\\\"\\u4f60\\\"\""), "\"你\""},
    {"plain_gbk_bytes_kept", Answer("\"" + G("你好") + "\""), "你好"},
    {"first_result_only", "{\"trans_result\":[{\"dst\":\"one\"},{\"dst\":\"two\"}]}", "one"},
    {"zero_byte_ends_it", std::string("{\"trans_result\":[{\"dst\":\"ab\"}]}\0xyz", 34), "ab"},
    {"utf8_byte_order_mark", "\xEF\xBB\xBF" + Answer("\"ok\""), "ok"},
    {"error_answer", "{\"error_code\":\"52003\",\"error_msg\":\"UNAUTHORIZED USER\"}", ""},
    {"empty_result_list", "{\"trans_result\":[]}", ""},
    {"not_json", "not json", ""},
    {"html_page", "<html><body>Service Unavailable</body></html>", ""},
    {"empty_body", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, TranslationAnswerTest, ::testing::ValuesIn(kAnswerCases),
                         mvtest::CaseName());

TEST(Translate, UnknownTargetsAnswerTheHelpTextWithoutARequest) {
  RecordingServer server;
  HostVariable host("MARLINVIEW_TRANSLATE_HOST", server.HostPort());
  const std::string help =
      "正确翻译方法！\r\n例子：1、'hello'要翻译到中文  ‘翻译中hello’ \r\n例子： "
      "2、'你好'要翻译到韩文"
      "   ‘翻译韩你好’  目标语言只填前面一个文字！\r\n支持语言有：\r\n中文、英语、粤语、文言文、"
      "日语、韩语、法语、西班牙语、泰语、阿拉伯语、俄语、葡萄牙语、德语、意大利语、希腊语、荷兰语"
      "、波兰语、保加利亚语、爱沙尼亚语、丹麦语、芬兰语、捷克语、罗马尼亚语、斯洛文尼亚语、瑞典语"
      "、匈牙利语、繁体中文、越南语";
  // An unknown character, a two-character word, the empty string and a character followed by a
  // space all fall outside the lookup.
  for (const std::string& target : {std::string("X"), G("英语"), std::string(), G("英 ")}) {
    EXPECT_EQ(U(mv::Translate("hello", target)), help) << U(target);
  }
  // The help text is answered without any request reaching the server.
  EXPECT_EQ(server.RequestCount(), 0u);
}

TEST(Translate, EveryListedTargetHasItsCode) {
  const std::pair<const char*, const char*> table[] = {
      {"中", "zh"},  {"英", "en"},  {"粤", "yue"}, {"文", "wyw"}, {"日", "jp"},  {"韩", "kor"},
      {"法", "fra"}, {"西", "spa"}, {"泰", "th"},  {"阿", "ara"}, {"俄", "ru"},  {"葡", "pt"},
      {"德", "de"},  {"意", "it"},  {"希", "el"},  {"荷", "nl"},  {"波", "pl"},  {"保", "bul"},
      {"爱", "est"}, {"丹", "dan"}, {"芬", "fin"}, {"捷", "cs"},  {"罗", "rom"}, {"斯", "slo"},
      {"瑞", "swe"}, {"匈", "hu"},  {"繁", "cht"}, {"越", "vie"},
  };
  for (const auto& [key, code] : table) {
    // ASSERT ends the test at the first missing code instead of going on to compare a null
    // pointer.
    const char* got = mv::TranslationCode(G(key));
    ASSERT_NE(got, nullptr) << key;
    EXPECT_STREQ(got, code) << key;
  }
}

TEST(Md5Hex, DigestsTheUtf8Form) {
  // The empty string and the pangram have well-known digests, which pin down plain MD5 written as
  // lowercase hex.
  EXPECT_EQ(mv::Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(mv::Md5Hex("The quick brown fox jumps over the lazy dog"),
            "9e107d9d372bb6826bd81d3542a419d6");
  // "中文" as UTF-8 (E4 B8 AD E6 96 87), not as its GBK bytes.
  EXPECT_EQ(mv::Md5Hex(G("中文")), "a7bac2239fcdcb3a067903d8077c4a07");
}

TEST(MakeSalt, ThirteenDigitsEndingInTheMilliseconds) {
  const std::string salt = mv::MakeSalt();
  ASSERT_EQ(salt.size(), 13u);
  EXPECT_EQ(salt.find_first_not_of("0123456789"), std::string::npos);
  // Local date and time counted from 1970-01-01 08:00:00.
  EXPECT_EQ(mv::MakeSaltFor(1700000000 + 8 * 3600, 42), "1700000000042");
  EXPECT_EQ(mv::MakeSaltFor(1700000000 + 8 * 3600, 7), "1700000000007");
  // Five seconds gives "5" plus "007", and the result is filled with zeros on the right to 13
  // digits, giving "5007000000000".
  EXPECT_EQ(mv::MakeSaltFor(8 * 3600 + 5, 7), "5007000000000");
}

}  // namespace
