// Checks on what the assistant posts into the rehearsal room (the texts: expected_posts.h), and
// the markers that tell a test when the assistant has decided every entry before them.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/expected_posts.h"
#include "e2e/session.h"

namespace e2e {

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
