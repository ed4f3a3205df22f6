// The chat robot: one GET to the robot service's "/api.php" with the question and the
// program's account, the UTF-8 answer turned into program text with "茉莉" -> "vu".
// The host is mv::RobotHost() (MARLINVIEW_ROBOT_HOST overrides it).
#pragma once

#include <string>
#include <string_view>

#include "base/text.h"

namespace mv {

class Clock;

inline constexpr char kRobotQueryTail[] =
    "&limit=5&api_key=0f1e2d3c4b5a69788796a5b4c3d2e1f0&api_secret=qz7kx2mw9vbn";

// The question without its removed keywords: every "ip", then every "笑话", then every "灵签".
Text RobotQuestion(std::string_view question);

// "http://" + host + "/api.php?question=" + the question (keywords removed) percent-encoded as
// UTF-8 + kRobotQueryTail.
std::string RobotUrl(std::string_view question);

// The answer in a response body: UTF-8 decoded into program text, every "茉莉" -> "vu".
Text RobotAnswerFromBody(std::string_view body);

// RobotAnswer: the whole exchange, through the plain HTTP request (WinInetRequest).  A response
// whose status is not 200 to 299 is a failed request, as is one that never came: the empty
// answer.  Stopping `stop` ends a request in flight at once (the empty answer).
Text RobotAnswer(std::string_view question, const Clock* stop = nullptr);

}  // namespace mv
