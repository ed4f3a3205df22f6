// How recent the entries were that the soak run's posts answered, and how soon posting came
// back after each kill of the engine.
//
// A post's age is the room's time of the post minus the room's time of the entry it answered
// (both the room's "t", milliseconds from its start).  The entry answered is found through the
// activity log: the "posted" line names the entry's kind, level and nickname; the queue of that
// kind is first in, first out, so the entry is the first "seen" line of that kind after the one
// the previous "posted" or "dropped" line of that kind took, with the same nickname and level
// (for a robot answer, also a text that names "vu" without "※").  The "seen" line is paired
// with the room's entry as the recognition analysis pairs them.  The "posted" line is paired
// with the room's post of the same text at about the same time.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace soak {

// One line of the program's activity log.
struct LogLine {
  std::string time;  // "YYYY-MM-DD hh:mm:ss.mmm" (local time)
  std::string event, kind, level, nickname, text;
};

struct AgeFigures {
  int64_t posts = 0;
  double medianSeconds = 0, p95Seconds = 0, maxSeconds = 0;  // nearest rank; 0 without posts
};

// The figures of a list of ages in seconds.
AgeFigures Figures(std::vector<double> seconds);

struct PostAges {
  AgeFigures welcome, gift, robot;
  int64_t notDelivered = 0;  // "posted" lines without a room post of that text about then
  int64_t entryUnknown = 0;  // delivered posts whose entry the room's record does not show
  // "dropped" lines (entries the reply loop let go as too old), by queue.
  int64_t droppedWelcomes = 0, droppedGifts = 0, droppedChatLines = 0;
};

// `emitted`: the room's /room/emitted list; `roomStartMs`: the room's start (milliseconds since
// the epoch); `activity`: the activity log in order; `posts`: the room's /room/posts list.
PostAges MeasurePostAges(const nlohmann::json& emitted, int64_t roomStartMs,
                         const std::vector<LogLine>& activity, const nlohmann::json& posts);

// For each kill (seconds from the room's start), the seconds until the room's next post; -1
// when no post came after it.
std::vector<double> NextPostAfter(const std::vector<double>& killSeconds,
                                  const nlohmann::json& posts);

nlohmann::json ToJson(const AgeFigures& figures);

}  // namespace soak
