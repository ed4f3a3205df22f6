// What the assistant posts into the rehearsal room, as the room receives it (UTF-8), and the
// markers that tell a test when the assistant has decided every entry before them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "app/rehearsal/stand_ins.h"
#include "e2e/session.h"

namespace e2e {

inline std::string Welcome(const std::string& n) { return "欢迎 ※" + n + "※"; }
inline std::string Thanks(const std::string& n) { return "感谢 ※" + n + "※ 礼物"; }

// At most 50 characters (all of the BMP here): what today's send box takes.
inline std::string Cut50(const std::string& utf8) {
  size_t chars = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) continue;
    if (chars++ == 50) return utf8.substr(0, i);
  }
  return utf8;
}

// The robot's answer to `question` from viewer `n`, with the robot's name as the room's
// stand-in says it replaced by the program's.
inline std::string RobotReply(const std::string& n, const std::string& question) {
  std::string answer = mv::rehearsal::RobotAnswerFor(question);
  for (size_t at = answer.find("茉莉"); at != std::string::npos; at = answer.find("茉莉", at)) {
    answer.replace(at, std::string("茉莉").size(), "vu");
  }
  return "@ ※" + n + "※ " + answer;
}

inline std::string Lines(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += "  [" + s + "]\n";
  return out;
}

inline std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

inline bool Posted(RoomProcess& room, const std::string& text) {
  const std::vector<std::string> posts = room.PostTexts();
  return std::find(posts.begin(), posts.end(), text) != posts.end();
}

// One entry behind the others in each of the assistant's queues (welcomes, gifts, robot
// questions).  Each queue is answered in the order its entries came: once the three markers
// are answered, every entry before them was decided, and no answer to one of them is still to
// come.  Answers the markers' posts (`cut50`: as today's send box takes them).
inline std::vector<std::string> AddMarkers(RoomProcess& room, bool cut50 = false) {
  room.Add("enter", "标记欢迎", 50);
  room.Add("gift", "标记礼物", 50, "火箭");
  room.Add("chat", "标记提问", 60, "@vu 你好");
  const std::string robot = RobotReply("标记提问", "@ 你好");
  return {Welcome("标记欢迎"), Thanks("标记礼物"), cut50 ? Cut50(robot) : robot};
}

inline bool WaitAllPosted(RoomProcess& room, const std::vector<std::string>& texts,
                          int limitMs = 120000) {
  return WaitUntil(
      [&] {
        const std::vector<std::string> posts = room.PostTexts();
        return std::all_of(texts.begin(), texts.end(), [&](const std::string& t) {
          return std::find(posts.begin(), posts.end(), t) != posts.end();
        });
      },
      limitMs);
}

}  // namespace e2e
