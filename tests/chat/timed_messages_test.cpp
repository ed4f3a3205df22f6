/*
 * Exercises the timed-message scheduler. Each test builds a TimedScheduler from a seed, then calls
 * Due with the settings, a room state and a clock in milliseconds, and calls Posted to report that
 * a text went out. The first Due call with the messages switched on starts the interval, so most
 * tests make that call at time zero before checking later times. Due keeps offering the same text
 * until Posted is called, and Posted both advances the choice and restarts the interval.
 */
#include "chat/timed_messages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "chat/replies.h"

namespace {

// All times and intervals the scheduler compares are in milliseconds, so one minute is 60000.
constexpr int64_t kMinute = 60 * 1000;

// The messages are switched on with three texts and a one-minute interval unless told otherwise;
// tests that flip fields take a mutable copy.
mv::TimedMessages Timed(mv::TimedOrder order = mv::TimedOrder::kInTurn, int64_t minutes = 1) {
  mv::TimedMessages t;
  t.enabled = true;
  t.intervalMinutes = minutes;
  t.order = order;
  t.texts = {"a", "b", "c"};
  return t;
}

// A room whose last chat entry came just now and that has not been posted to lately.
mv::TimedRoomState Alive(int64_t nowMs) { return {true, nowMs, std::nullopt}; }

TEST(TimedScheduler, FirstMessageOneIntervalAfterSwitchingOn) {
  mv::TimedScheduler s(1);
  const mv::TimedMessages t = Timed();
  EXPECT_EQ(s.Due(t, Alive(0), 0), std::nullopt);
  EXPECT_EQ(s.Due(t, Alive(kMinute - 1), kMinute - 1), std::nullopt);
  // Exactly one interval after the first call (60000 ms) the first text is due; one millisecond
  // earlier it is not.
  EXPECT_EQ(s.Due(t, Alive(kMinute), kMinute), "a");
}

TEST(TimedScheduler, InTurnAndTheIntervalRestartsWhenPosted) {
  mv::TimedScheduler s(1);
  const mv::TimedMessages t = Timed();
  s.Due(t, Alive(0), 0);
  ASSERT_EQ(s.Due(t, Alive(kMinute), kMinute), "a");
  // Without Posted the turn does not advance, so a second check returns the same text.
  EXPECT_EQ(s.Due(t, Alive(kMinute + 5), kMinute + 5), "a") << "same text until posted";
  s.Posted(kMinute + 10);
  // Posting at kMinute+10 restarts the interval there, so at 2*kMinute it is still 10 ms short,
  // and at 2*kMinute+10 the next text is due.
  EXPECT_EQ(s.Due(t, Alive(2 * kMinute), 2 * kMinute), std::nullopt);
  ASSERT_EQ(s.Due(t, Alive(2 * kMinute + 10), 2 * kMinute + 10), "b");
  s.Posted(2 * kMinute + 10);
  ASSERT_EQ(s.Due(t, Alive(3 * kMinute + 10), 3 * kMinute + 10), "c");
  s.Posted(3 * kMinute + 10);
  EXPECT_EQ(s.Due(t, Alive(4 * kMinute + 10), 4 * kMinute + 10), "a") << "round again";
}

TEST(TimedScheduler, OnlyWhileThePageIsOpenAndTheRoomAlive) {
  mv::TimedScheduler s(1);
  const mv::TimedMessages t = Timed();
  s.Due(t, Alive(0), 0);
  const int64_t now = 10 * kMinute;
  EXPECT_EQ(s.Due(t, {false, now, std::nullopt}, now), std::nullopt) << "no page";
  // An empty last-entry time means the room has had no chat entry yet.
  EXPECT_EQ(s.Due(t, {true, std::nullopt, std::nullopt}, now), std::nullopt) << "no entry yet";
  // A last entry five minutes old or older counts as a quiet room; the next line shows that one
  // millisecond newer is enough.
  EXPECT_EQ(s.Due(t, {true, now - 5 * kMinute, std::nullopt}, now), std::nullopt) << "quiet room";
  EXPECT_EQ(s.Due(t, {true, now - 5 * kMinute + 1, std::nullopt}, now), "a");
}

TEST(TimedScheduler, NeverWithinThePauseAfterAnAutomaticPost) {
  mv::TimedScheduler s(1);
  const mv::TimedMessages t = Timed();
  s.Due(t, Alive(0), 0);
  const int64_t now = 2 * kMinute;
  // The third field is the time of the last automatic post: inside kReplyPauseMs of it nothing is
  // due, and at exactly kReplyPauseMs the pause is over.
  EXPECT_EQ(s.Due(t, {true, now, now - mv::kReplyPauseMs + 1}, now), std::nullopt);
  EXPECT_EQ(s.Due(t, {true, now, now - mv::kReplyPauseMs}, now), "a");
}

TEST(TimedScheduler, OffOrEmptyPostsNothingAndRestartsTheInterval) {
  mv::TimedScheduler s(1);
  mv::TimedMessages t = Timed();
  s.Due(t, Alive(0), 0);
  t.enabled = false;
  // Switching off discards the running interval, so after switching back on at 5 minutes the wait
  // starts over and the text comes at 6 minutes.
  EXPECT_EQ(s.Due(t, Alive(5 * kMinute), 5 * kMinute), std::nullopt);
  t.enabled = true;
  EXPECT_EQ(s.Due(t, Alive(5 * kMinute), 5 * kMinute), std::nullopt) << "interval starts again";
  EXPECT_EQ(s.Due(t, Alive(6 * kMinute), 6 * kMinute), "a");
  t.texts.clear();
  // An empty list yields nothing even when the interval has passed.
  EXPECT_EQ(s.Due(t, Alive(7 * kMinute), 7 * kMinute), std::nullopt);
}

TEST(TimedScheduler, RandomNeverRepeatsTheLastTextAndReachesThemAll) {
  mv::TimedScheduler s(7);
  const mv::TimedMessages t = Timed(mv::TimedOrder::kRandom);
  s.Due(t, Alive(0), 0);
  std::set<std::string> seen;
  std::optional<std::string> last;
  // Sixty posts in a row give random order many chances to repeat a text or to miss one.
  for (int i = 1; i <= 60; ++i) {
    const int64_t now = i * kMinute;
    const std::optional<mv::Text> text = s.Due(t, Alive(now), now);
    ASSERT_TRUE(text) << i;
    EXPECT_NE(text, last) << i;
    seen.insert(*text);
    last = *text;
    // Posted is what moves the random choice on; without it the same text would return.
    s.Posted(now);
  }
  EXPECT_EQ(seen.size(), 3u);
}

TEST(TimedScheduler, ListShorterThanTheTurnWrapsAround) {
  mv::TimedScheduler s(1);
  mv::TimedMessages t = Timed();
  s.Due(t, Alive(0), 0);
  s.Due(t, Alive(kMinute), kMinute);
  s.Posted(kMinute);  // "a" went out, "b" is next
  t.texts = {"x"};
  // The turn pointed past the end of the new one-entry list, so it wraps around to the only text.
  EXPECT_EQ(s.Due(t, Alive(2 * kMinute), 2 * kMinute), "x");
}

}  // namespace
