/*
 * Checks RecogniseToday, which pairs emitted entries with seen lines by their content alone, using
 * each entry and each line at most once.
 */
#include <gtest/gtest.h>

#include "soak/recognition_today.h"

namespace {

using Json = nlohmann::json;

Json Entry(const std::string& kind, const std::string& nick, int level,
           const std::string& text = "", const std::string& source = "feed") {
  return {{"kind", kind}, {"nickname", nick}, {"level", level}, {"text", text}, {"source", source}};
}

// Every line carries the same stamp, so time plays no part in any pairing here.
soak::SeenLine Seen(const std::string& kind, const std::string& level, const std::string& nick,
                    const std::string& text = "") {
  return {"2026-01-01 00:00:00.000", kind, level, nick, text};
}

TEST(RecogniseToday, EveryEntryOnceButHeldBackGiftsAndOwnLines) {
  // Of six entries, the owner's chat stays out of listEmitted (5) and the second gift from 丙 is
  // held back; the chat's no-break space and trailing space still match the seen "a b".
  const Json emitted =
      Json::array({Entry("enter", "甲", 20), Entry("noble", "乙", 100), Entry("gift", "丙", 3),
                   Entry("gift", "丙", 3), Entry("chat", "丁", 5, "a\xC2\xA0 b "),
                   Entry("chat", "房主", 60, "谢谢", "owner")});
  const soak::TodayRecognition r =
      soak::RecogniseToday(emitted, {Seen("欢迎", "20", "甲"), Seen("欢迎", "100", "乙"),
                                     Seen("礼物", "3", "丙"), Seen("弹幕", "5", "丁", "a b")});
  EXPECT_EQ(r.listEmitted, 5);
  EXPECT_EQ(r.listRecognised, 4);
  EXPECT_EQ(r.heldBackGift, 1);
  EXPECT_EQ(r.lost, 0);
  EXPECT_EQ(r.seenNotEmitted, 0);
}

TEST(RecogniseToday, LostAndTwiceRecognisedEntriesAreCounted) {
  const Json emitted =
      Json::array({Entry("enter", "甲", 20), Entry("enter", "甲", 20), Entry("enter", "乙", 21)});
  // 甲 enters twice but is seen once, so one entry is lost; 乙's second line has no entry left to
  // explain it.
  const soak::TodayRecognition r = soak::RecogniseToday(
      emitted, {Seen("欢迎", "20", "甲"), Seen("欢迎", "21", "乙"), Seen("欢迎", "21", "乙")});
  EXPECT_EQ(r.lost, 1);
  ASSERT_EQ(r.lostSamples.size(), 1u);
  EXPECT_EQ(r.lostSamples[0]["nickname"], "甲");
  EXPECT_EQ(r.seenNotEmitted, 1);
}

}  // namespace
