/*
 * Forwards each request to the web function with the stop clock, so a stop cancels it.
 */
#include "chat/chat_services.h"

#include "chat/robot.h"
#include "chat/translate.h"

namespace mv {

Text WebChatServices::RobotAnswer(const Text& question) { return mv::RobotAnswer(question, stop_); }

Text WebChatServices::Translate(const Text& text, const Text& target) {
  return mv::Translate(text, target, stop_);
}

}  // namespace mv
