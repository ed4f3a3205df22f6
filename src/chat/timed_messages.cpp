/*
 * Due decides from the interval, the room state and the last automatic post whether a text is due,
 * then chooses one and keeps it pending. Posted commits that choice, restarts the interval and
 * advances the turn.
 */
#include "chat/timed_messages.h"

#include "chat/replies.h"

namespace mv {

TimedScheduler::TimedScheduler(uint32_t seed) : random_(seed) {}

std::optional<Text> TimedScheduler::Due(const TimedMessages& timed, const TimedRoomState& room,
                                        int64_t nowMs) {
  if (!timed.enabled || timed.texts.empty() || timed.intervalMinutes < 1) {
    sinceMs_.reset();  // switched on again later, the interval starts then
    pending_.reset();
    return std::nullopt;
  }
  if (!sinceMs_) sinceMs_ = nowMs;
  // Example: with intervalMinutes 10 and sinceMs_ at 0, nothing is due until nowMs reaches 600000.
  if (nowMs - *sinceMs_ < timed.intervalMinutes * 60 * 1000) return std::nullopt;
  if (!room.pageOpen || !room.lastChatEntryMs ||
      nowMs - *room.lastChatEntryMs >= kRoomAliveWindowMs)
    return std::nullopt;
  if (room.lastAutoPostMs && nowMs - *room.lastAutoPostMs < kReplyPauseMs) return std::nullopt;
  const size_t n = timed.texts.size();
  // A pending index past a shortened list is chosen again, and next_ % n wraps the turn back to
  // the start.
  if (!pending_ || *pending_ >= n) {
    if (timed.order == TimedOrder::kInTurn) {
      pending_ = next_ % n;
    } else {
      // At random, but not the same text twice running when there is a choice.
      size_t pick = std::uniform_int_distribution<size_t>(0, n - 1)(random_);
      if (n > 1 && last_ && pick == *last_ % n) pick = (pick + 1) % n;
      pending_ = pick;
    }
  }
  return timed.texts[*pending_];
}

void TimedScheduler::Posted(int64_t nowMs) {
  sinceMs_ = nowMs;
  if (pending_) {
    last_ = pending_;
    next_ = *pending_ + 1;
  }
  pending_.reset();
}

}  // namespace mv
