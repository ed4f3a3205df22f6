// The web services the reply loop asks: the chat robot and the translation service.
#pragma once

#include "base/text.h"

namespace mv {

class Clock;

class ChatServices {
 public:
  virtual ~ChatServices() = default;
  // The robot's answer to `question` (GBK), "茉莉" turned into "vu"; empty when it fails.
  virtual Text RobotAnswer(const Text& question) = 0;
  // `text` translated into the language named by `target` (one character such as "英");
  // the help text for an unknown target; empty when the request fails.
  virtual Text Translate(const Text& text, const Text& target) = 0;
};

// The services on the web (robot.h, translate.h).  When `stop` is given, stopping it ends a
// request in flight at once (its transfer is cancelled) and the call answers the empty text.
class WebChatServices : public ChatServices {
 public:
  explicit WebChatServices(const Clock* stop = nullptr) : stop_(stop) {}
  Text RobotAnswer(const Text& question) override;
  Text Translate(const Text& text, const Text& target) override;

 private:
  const Clock* stop_;
};

}  // namespace mv
