#include "chat/robot.h"

#include "base/codepage.h"
#include "base/log.h"
#include "chat/stoppable.h"
#include "net/service_hosts.h"
#include "web/encodings.h"
#include "web/wininet_request.h"

namespace mv {
namespace {

const char* const kJasmine = ProgramText("茉莉").c_str();
const char* const kRemovedKeywords[] = {
    "ip",
    ProgramText("笑话").c_str(),
    ProgramText("灵签").c_str(),
};

// The status code of a response header block ("HTTP/1.1 200 OK\r\n..."); 0 without one.
int StatusOf(std::string_view headerBlock) {
  if (headerBlock.substr(0, 5) != "HTTP/") return 0;
  const size_t space = headerBlock.find(' ');
  if (space == std::string_view::npos || headerBlock.size() < space + 4) return 0;
  int status = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    const char c = headerBlock[i];
    if (c < '0' || c > '9') return 0;
    status = status * 10 + (c - '0');
  }
  return status;
}

// The body of a successful response (status 200 to 299).  Anything else is a failed request,
// however much body came with it (a proxy's error page is no answer).
Bytes RobotRequest(const std::string& url) {
  Text headers;
  Bytes body = WinInetRequest({.url = url, .responseHeaders = &headers});
  const int status = StatusOf(headers);
  if (status >= 200 && status <= 299) return body;
  if (status != 0) {
    MV_LOG_WARNING(log::kChat) << "robot service answered status " << status << " (" << body.size()
                               << " bytes): no answer";
  }
  return Bytes();
}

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
  return RobotAnswerFromBody(RunStoppable([url] { return RobotRequest(url); }, stop));
}

}  // namespace mv
