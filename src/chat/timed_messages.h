// When a timed message is due, and which one.  Pure: the caller gives the moments (milliseconds
// on one steady scale) and says when a message really went out.  Not thread-safe: one per
// reply loop.
#pragma once

#include <cstdint>
#include <optional>
#include <random>

#include "base/text.h"
#include "chat/rules.h"

namespace mv {

// A room counts as alive while its last new chat entry is younger than this.
inline constexpr int64_t kRoomAliveWindowMs = 5 * 60 * 1000;

// What the scheduler needs to know about the room at the moment.
struct TimedRoomState {
  bool pageOpen = false;                   // a room page is open
  std::optional<int64_t> lastChatEntryMs;  // when the last new chat entry was seen
  std::optional<int64_t> lastAutoPostMs;   // when the last automatic message went out
};

class TimedScheduler {
 public:
  explicit TimedScheduler(uint32_t seed = std::random_device{}());

  // The text due at `nowMs`, or nothing.  A message is due one interval after the timed
  // messages were first seen on (or after the last one went out), while the page is open and
  // the room alive, and never within the pause (kReplyPauseMs) after an automatic post.  The
  // same text is answered until Posted.
  std::optional<Text> Due(const TimedMessages& timed, const TimedRoomState& room, int64_t nowMs);

  // The text Due gave went out at `nowMs`: the interval starts again, the next text comes.
  void Posted(int64_t nowMs);

 private:
  std::mt19937 random_;
  std::optional<int64_t> sinceMs_;  // when the current interval began
  size_t next_ = 0;                 // index of the next text in turn
  std::optional<size_t> pending_;   // the text Due chose, until Posted
  std::optional<size_t> last_;      // the text that went out last
};

}  // namespace mv
