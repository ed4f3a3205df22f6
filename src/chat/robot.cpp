#include "chat/robot.h"

#include "chat/abandonable.h"
#include "net/service_hosts.h"
#include "web/encodings.h"
#include "web/wininet_request.h"

namespace mv {
namespace {

constexpr char kJasmine[] = "\xDC\xD4\xC0\xF2";  // "茉莉"
constexpr const char* kRemovedKeywords[] = {
    "ip",
    "\xD0\xA6\xBB\xB0",  // "笑话"
    "\xC1\xE9\xC7\xA9",  // "灵签"
};

}  // namespace

Text RobotQuestion(std::string_view question) {
  Text q(question);
  for (const char* keyword : kRemovedKeywords) q = ReplaceText(q, keyword, "");
  return q;
}

std::string RobotUrl(std::string_view question) {
  return "http://" + RobotHost() +
         "/api.php?question=" + UrlEncodeUtf8(RobotQuestion(question), true, true) +
         kRobotQueryTail;
}

Text RobotAnswerFromBody(std::string_view body) {
  return ReplaceText(Utf8BytesToText(body), kJasmine, "vu");
}

Text RobotAnswer(std::string_view question, const Clock* stop) {
  const std::string url = RobotUrl(question);
  return RobotAnswerFromBody(RunAbandonable([url] { return WinInetRequest(url); }, stop));
}

}  // namespace mv
