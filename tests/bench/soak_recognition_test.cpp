// The soak runner's account of emitted entries against the activity log: every entry the
// monitor did not recognise must get the cause that explains it, and entries of viewers who
// come back must not be paired with the wrong line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/rehearsal/room_markup.h"
#include "soak/recognition.h"
#include "support/case_name.h"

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

// ---- Scenarios told by their counts ----

// An entry the room emits, or the activity line the monitor writes for one, at `ms`.
struct Line {
  int ms;
  std::string kind, nickname;
  int level = 30;
  std::string text = "";
};

struct ScenarioCase {
  const char* name;
  std::vector<Line> emitted, seen;
  std::vector<int> reanchorsMs;  // re-anchors the monitor logged
  std::vector<std::pair<int64_t soak::Recognition::*, int64_t>> counts;  // field, expected
  // When given, the emitted time of each activity line (-1: none).
  std::optional<std::vector<int64_t>> seenEmittedAt = std::nullopt;
};
MV_PRINT_CASE(ScenarioCase)

using R = soak::Recognition;

const ScenarioCase kScenarios[] = {
    {"every_entry_recognised_over_two_passes",
     {{100, "enter", "甲001"},
      {200, "chat", "乙002", 40, "a<b & \"引号\""},
      {1100, "gift", "丙003", 12, "鱼丸"}},
     {{1000, "enter", "甲001"},
      {1000, "chat", "乙002", 40, "a<b & \"引号\""},
      {2000, "gift", "丙003", 12}},
     {},
     {{&R::listEmitted, 3},
      {&R::listRecognised, 3},
      {&R::lostWhileHeld, 0},
      {&R::anchorMoved, 0},
      {&R::heldBackGift, 0},
      {&R::seenNotEmitted, 0}},
     std::vector<int64_t>{100, 200, 1100}},
    // The anchor's viewer comes back: the monitor's place moves to that later entry and what
    // lies between is passed over.  A viewer of the passed-over stretch who also comes back
    // after it must be paired with the later entry, not the earlier one.
    {"returning_anchor_passes_over_and_is_not_counted_lost",
     {{100, "enter", "甲001"},
      {1100, "chat", "乙002", 30, "你好"},
      {1200, "enter", "丙003"},
      {1300, "gift", "甲001", 30, "鱼丸"},
      {1400, "chat", "乙002", 30, "你好"},
      {1500, "enter", "丁004"}},
     {{1000, "enter", "甲001"}, {2000, "chat", "乙002", 30, "你好"}, {2000, "enter", "丁004"}},
     {},
     {{&R::listRecognised, 3},
      {&R::anchorMoved, 3},
      {&R::lostWhileHeld, 0},
      {&R::seenNotEmitted, 0}}},
    {"repeated_gift_from_a_recent_sender_is_held_back",
     {{100, "gift", "甲001", 30, "鱼丸"},
      {200, "gift", "甲001", 30, "火箭"},
      {300, "enter", "乙002"}},
     {{1000, "gift", "甲001"}, {1000, "enter", "乙002"}},
     {},
     {{&R::listRecognised, 2}, {&R::heldBackGift, 1}, {&R::lostWhileHeld, 0}}},
    {"loss_across_a_logged_reanchor_is_counted_apart",
     {{100, "enter", "甲001"}, {1100, "enter", "乙002"}, {1200, "enter", "丙003"}},
     {{1000, "enter", "甲001"}, {3000, "enter", "丙003"}},
     {2000},
     {{&R::anchorLeftList, 1}, {&R::lostWhileHeld, 0}}},
    {"entry_the_patterns_do_not_take_is_unrecognisable",
     {{100, "enter", std::string(60, 'x')},  // past the patterns' 50 characters
      {200, "enter", "乙002"}},
     {{1000, "enter", "乙002"}},
     {},
     {{&R::unrecognisable, 1}, {&R::lostWhileHeld, 0}}},
    {"banner_nobles_are_counted_apart_from_the_list",
     {{100, "noble", "贵族001"},
      {200, "enter", "甲001"},
      {1100, "noble", "贵族002"},
      {1200, "noble", "贵族003"},
      {1300, "noble", "贵族003"}},  // the same noble again: no change of the banner
     {{1000, "noble", "贵族001"}, {1000, "enter", "甲001"}, {2000, "noble", "贵族003"}},
     {},
     {{&R::bannerNobles, 3},
      {&R::bannerRecognised, 2},
      {&R::bannerReplaced, 1},
      {&R::listRecognised, 1},
      {&R::lostWhileHeld, 0}},
     std::vector<int64_t>{100, 200, 1200}},
    {"line_no_entry_explains_is_reported",
     {{100, "enter", "甲001"}},
     {{1000, "enter", "甲001"}, {2000, "enter", "无名999"}},
     {},
     {{&R::seenNotEmitted, 1}},
     std::vector<int64_t>{100, -1}},
};

class SoakRecognitionScenario : public SoakRecognitionTest,
                                public ::testing::WithParamInterface<ScenarioCase> {};

TEST_P(SoakRecognitionScenario, CountsAsExpected) {
  const ScenarioCase& c = GetParam();
  for (const Line& l : c.emitted) Emit(l.ms, l.kind, l.nickname, l.level, l.text);
  for (const Line& l : c.seen) See(l.ms, l.kind, l.nickname, l.level, l.text);
  std::vector<std::string> reanchors;
  for (const int ms : c.reanchorsMs) reanchors.push_back(At(ms));
  const soak::Recognition r = Run(reanchors);
  for (size_t i = 0; i < c.counts.size(); ++i)
    EXPECT_EQ(r.*c.counts[i].first, c.counts[i].second) << "count " << i + 1 << " of the case";
  if (c.seenEmittedAt) EXPECT_EQ(r.seenEmittedAt, *c.seenEmittedAt);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SoakRecognitionScenario, ::testing::ValuesIn(kScenarios),
                         mvtest::CaseName());

}  // namespace
