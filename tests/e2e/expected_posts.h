// The messages the assistant posts in the rehearsal room for its entries, as the end-to-end
// tests and the soak runner expect them (UTF-8): the default welcome and thanks, the robot's
// answer (the room's stand-in answers with its own name where the program says "vu"), and
// the cut of today's send box.
#pragma once

#include <string>

#include "app/rehearsal/stand_ins.h"

namespace e2e {

// At most 50 characters (code points) of a UTF-8 text: what today's send box takes.
inline std::string Cut50(const std::string& utf8) {
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    if (chars++ == 50) return utf8.substr(0, i);
  }
  return utf8;
}

inline std::string Welcome(const std::string& n) { return "欢迎 ※" + n + "※"; }
inline std::string Thanks(const std::string& n) { return "感谢 ※" + n + "※ 礼物"; }
inline std::string RobotReply(const std::string& n, const std::string& question) {
  std::string answer = mv::rehearsal::RobotAnswerFor(question);
  for (size_t at = answer.find("茉莉"); at != std::string::npos; at = answer.find("茉莉", at)) {
    answer.replace(at, std::string("茉莉").size(), "vu");
  }
  return "@ ※" + n + "※ " + answer;
}

}  // namespace e2e
