// The soak runner's account of emitted entries against the activity log: every entry the
// monitor did not recognise must get the cause that explains it, and entries of viewers who
// come back must not be paired with the wrong line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/rehearsal/room_markup.h"
#include "soak/recognition.h"

namespace {

using nlohmann::json;

constexpr char kDay[] = "2026-12-13 05:00:";

// "2026-12-13 05:00:SS.mmm" for a time in milliseconds after 05:00:00.
std::string At(int ms) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d.%03d", ms / 1000, ms % 1000);
  return kDay + std::string(buffer);
}

class SoakRecognitionTest : public ::testing::Test {
 protected:
  // An entry the room emits `ms` after the room started (at 05:00:00).
  void Emit(int ms, const std::string& kind, const std::string& nickname, int level = 30,
            const std::string& text = "") {
    emitted_.push_back({{"n", static_cast<int>(emitted_.size()) + 1},
                        {"t", ms},
                        {"kind", kind},
                        {"nickname", nickname},
                        {"level", kind == "noble" ? 100 : level},
                        {"text", text},
                        {"source", "feed"}});
  }
  // The activity line the monitor writes for an entry, in a pass logged at `ms`: the chat
  // text as the page shows it (the references of its markup decoded).
  void See(int ms, const std::string& kind, const std::string& nickname, int level = 30,
           const std::string& text = "") {
    const std::string shown = kind == "enter"   ? "欢迎"
                              : kind == "noble" ? "欢迎"
                              : kind == "gift"  ? "礼物"
                                                : "弹幕";
    seen_.push_back({At(ms), shown, std::to_string(kind == "noble" ? 100 : level), nickname,
                     kind == "chat" ? text : ""});
  }
  soak::Recognition Run(const std::vector<std::string>& reanchors = {}) {
    return soak::Recognise(emitted_, soak::LocalTimeMs(At(0)), seen_, reanchors);
  }

  json emitted_ = json::array();
  std::vector<soak::SeenLine> seen_;
};

TEST_F(SoakRecognitionTest, LocalTimesParseToMilliseconds) {
  EXPECT_EQ(soak::LocalTimeMs(At(1250)) - soak::LocalTimeMs(At(0)), 1250);
  EXPECT_EQ(soak::LocalTimeMs("not a time"), -1);
}

TEST_F(SoakRecognitionTest, EveryEntryRecognisedOverTwoPasses) {
  Emit(100, "enter", "甲001");
  Emit(200, "chat", "乙002", 40, "a<b & \"引号\"");
  Emit(1100, "gift", "丙003", 12, "鱼丸");
  See(1000, "enter", "甲001");
  See(1000, "chat", "乙002", 40, "a<b & \"引号\"");
  See(2000, "gift", "丙003", 12);
  const soak::Recognition r = Run();
  EXPECT_EQ(r.listEmitted, 3);
  EXPECT_EQ(r.listRecognised, 3);
  EXPECT_EQ(r.lostWhileHeld + r.anchorMoved + r.heldBackGift + r.seenNotEmitted, 0);
  EXPECT_EQ(r.seenEmittedAt, (std::vector<int64_t>{100, 200, 1100}));
}

TEST_F(SoakRecognitionTest, EntryMissingWhileThePlaceHeldIsLost) {
  Emit(100, "enter", "甲001");
  Emit(1100, "enter", "乙002");
  Emit(1200, "enter", "丙003");
  See(1000, "enter", "甲001");
  See(2000, "enter", "丙003");
  const soak::Recognition r = Run();
  EXPECT_EQ(r.listRecognised, 2);
  EXPECT_EQ(r.lostWhileHeld, 1);
  ASSERT_EQ(r.lostWhileHeldSamples.size(), 1u);
  EXPECT_EQ(r.lostWhileHeldSamples[0].value("nickname", ""), "乙002");
}

// The anchor's viewer comes back: the monitor's place moves to that later entry and what
// lies between is passed over.  A viewer of the passed-over stretch who also comes back after
// it must be paired with the later entry, not the earlier one.
TEST_F(SoakRecognitionTest, ReturningAnchorPassesOverAndIsNotCountedLost) {
  Emit(100, "enter", "甲001");
  Emit(1100, "chat", "乙002", 30, "你好");
  Emit(1200, "enter", "丙003");
  Emit(1300, "gift", "甲001", 30, "鱼丸");
  Emit(1400, "chat", "乙002", 30, "你好");
  Emit(1500, "enter", "丁004");
  See(1000, "enter", "甲001");
  See(2000, "chat", "乙002", 30, "你好");
  See(2000, "enter", "丁004");
  const soak::Recognition r = Run();
  EXPECT_EQ(r.listRecognised, 3);
  EXPECT_EQ(r.anchorMoved, 3);
  EXPECT_EQ(r.lostWhileHeld, 0);
  EXPECT_EQ(r.seenNotEmitted, 0);
}

TEST_F(SoakRecognitionTest, RepeatedGiftFromARecentSenderIsHeldBack) {
  Emit(100, "gift", "甲001", 30, "鱼丸");
  Emit(200, "gift", "甲001", 30, "火箭");
  Emit(300, "enter", "乙002");
  See(1000, "gift", "甲001");
  See(1000, "enter", "乙002");
  const soak::Recognition r = Run();
  EXPECT_EQ(r.listRecognised, 2);
  EXPECT_EQ(r.heldBackGift, 1);
  EXPECT_EQ(r.lostWhileHeld, 0);
}

TEST_F(SoakRecognitionTest, LossAcrossALoggedReanchorIsCountedApart) {
  Emit(100, "enter", "甲001");
  Emit(1100, "enter", "乙002");
  Emit(1200, "enter", "丙003");
  See(1000, "enter", "甲001");
  See(3000, "enter", "丙003");
  const soak::Recognition r = Run({At(2000)});
  EXPECT_EQ(r.anchorLeftList, 1);
  EXPECT_EQ(r.lostWhileHeld, 0);
}

TEST_F(SoakRecognitionTest, EntryThePatternsDoNotTakeIsUnrecognisable) {
  Emit(100, "enter", std::string(60, 'x'));  // past the patterns' 50 characters
  Emit(200, "enter", "乙002");
  See(1000, "enter", "乙002");
  const soak::Recognition r = Run();
  EXPECT_EQ(r.unrecognisable, 1);
  EXPECT_EQ(r.lostWhileHeld, 0);
}

TEST_F(SoakRecognitionTest, BannerNoblesAreCountedApartFromTheList) {
  Emit(100, "noble", "贵族001");
  Emit(200, "enter", "甲001");
  Emit(1100, "noble", "贵族002");
  Emit(1200, "noble", "贵族003");
  Emit(1300, "noble", "贵族003");  // the same noble again: no change of the banner
  See(1000, "noble", "贵族001");
  See(1000, "enter", "甲001");
  See(2000, "noble", "贵族003");
  const soak::Recognition r = Run();
  EXPECT_EQ(r.bannerNobles, 3);
  EXPECT_EQ(r.bannerRecognised, 2);
  EXPECT_EQ(r.bannerReplaced, 1);
  EXPECT_EQ(r.seenEmittedAt, (std::vector<int64_t>{100, 200, 1200}));
  EXPECT_EQ(r.listRecognised, 1);
  EXPECT_EQ(r.lostWhileHeld, 0);
}

TEST_F(SoakRecognitionTest, LineNoEntryExplainsIsReported) {
  Emit(100, "enter", "甲001");
  See(1000, "enter", "甲001");
  See(2000, "enter", "无名999");
  const soak::Recognition r = Run();
  EXPECT_EQ(r.seenNotEmitted, 1);
  EXPECT_EQ(r.seenEmittedAt, (std::vector<int64_t>{100, -1}));
}

}  // namespace
