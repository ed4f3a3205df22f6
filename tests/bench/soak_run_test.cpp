// The soak runner's options, its kills and the figures it adds: the age of the entry each post
// answered, what was let go as too old, and the time from a kill to the next post.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "soak/post_ages.h"
#include "soak/recognition.h"
#include "soak/soak_options.h"
#include "support/case_name.h"

namespace {

using nlohmann::json;

// ---- Options ----

struct OptionsCase {
  const char* name;
  std::vector<std::string> args;
  // Whether ParseOptions should succeed; the three numbers are checked only then.
  bool ok;
  // Expected kill periods and run length; with no arguments the run lasts 10 minutes with no
  // kills.
  double killRendererEvery, killCompanionEvery, minutes;
};
MV_PRINT_CASE(OptionsCase)

const OptionsCase kOptionsCases[] = {
    {"NoKillsByDefault", {}, true, 0, 0, 10},
    {"BothKills",
     {"--minutes", "10", "--kill-renderer-every", "2", "--kill-companion-every", "5"},
     true,
     2,
     5,
     10},
    {"FractionalMinutes", {"--kill-renderer-every", "0.5"}, true, 0.5, 0, 10},
    {"KillWithoutValue", {"--kill-renderer-every"}, false, 0, 0, 10},
    {"KillNotANumber", {"--kill-companion-every", "soon"}, false, 0, 0, 10},
    {"NegativeKillPeriod", {"--kill-companion-every", "-1"}, false, 0, 0, 10},
    {"UnknownOption", {"--kill-everything", "1"}, false, 0, 0, 10},
};

class SoakOptionsTest : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(SoakOptionsTest, ParsesTheKillFlags) {
  const OptionsCase& c = GetParam();
  soak::Options o;
  std::string error;
  ASSERT_EQ(soak::ParseOptions(c.args, o, error), c.ok) << error;
  // An error text is written exactly when parsing fails.
  EXPECT_EQ(error.empty(), c.ok);
  if (!c.ok) return;
  EXPECT_EQ(o.killRendererEvery, c.killRendererEvery);
  EXPECT_EQ(o.killCompanionEvery, c.killCompanionEvery);
  EXPECT_EQ(o.minutes, c.minutes);
}

INSTANTIATE_TEST_SUITE_P(Table, SoakOptionsTest, ::testing::ValuesIn(kOptionsCases),
                         mvtest::CaseName());

// Renders each kill as its whole seconds and target, e.g. a renderer kill at 120 s as "120
// renderer".
std::vector<std::string> Describe(const std::vector<soak::Kill>& kills) {
  std::vector<std::string> out;
  for (const soak::Kill& k : kills) {
    out.push_back(std::to_string(static_cast<int>(k.second)) + " " + KillTargetName(k.target));
  }
  return out;
}

// Over 10 minutes, a renderer kill every 2 minutes falls at 120, 240, 360 and 480 s and a
// companion kill every 5 minutes at 300 s. No kill falls at 600 s, the run's end, and kills of
// both targets come in one time order.
TEST(SoakKillScheduleTest, RendererEveryTwoMinutesAndCompanionAtMinuteFive) {
  soak::Options o;
  o.minutes = 10;
  o.killRendererEvery = 2;
  o.killCompanionEvery = 5;
  EXPECT_EQ(Describe(soak::KillSchedule(o)),
            (std::vector<std::string>{"120 renderer", "240 renderer", "300 companion",
                                      "360 renderer", "480 renderer"}));
  o.killCompanionEvery = 2;  // due together: the renderer first
  EXPECT_EQ(Describe(soak::KillSchedule(o))[0], "120 renderer");
  EXPECT_EQ(Describe(soak::KillSchedule(o))[1], "120 companion");
  // With both periods at zero there is no kill.
  EXPECT_TRUE(soak::KillSchedule(soak::Options()).empty());
}

// ---- Kill targets ----

// A process of the browser engine, started with `switches`.
soak::ProcessInfo Engine(pid_t pid, pid_t parent, const std::string& switches) {
  // The short name below is this path's last part cut to fifteen characters, as /proc's comm shows
  // it.
  const std::string program = "/usr/lib/qt6/libexec/QtWebEngineProcess";
  return {pid, parent, "QtWebEngineProc", program, program + " " + switches};
}

// init (1) holds the program (100), whose companion (200) holds a zygote (201) with renderers 202
// and 204, and a GPU process (203); renderer 300 hangs straight under init.
const std::vector<soak::ProcessInfo> kProcesses = {
    {1, 0, "init", "/sbin/init", "/sbin/init"},
    {100, 1, "marlinview", "./marlinview", "./marlinview"},
    {200, 100, "cefview(e_pair)", "/soak/program/Runtime/cefview(e_pair)",
     "/soak/program/Runtime/cefview(e_pair) 12 34 cache"},
    Engine(201, 200, "--type=zygote --lang=en"),
    Engine(202, 201, "--type=renderer --renderer-client-id=5"),
    Engine(203, 200, "--type=gpu-process"),
    Engine(204, 201, "--type=renderer --renderer-client-id=7"),
    // Another browser's renderer, not under the program's companion.
    Engine(300, 1, "--type=renderer"),
};

TEST(SoakKillTargetTest, FindsTheCompanionAndTheRenderersUnderIt) {
  EXPECT_EQ(soak::FindCompanion(kProcesses, 100), 200);
  // 202 and 204 sit under the zygote rather than directly under 200, so the search reaches below
  // the companion's children; the GPU process and renderer 300 are left out. The result's order is
  // not fixed, hence the sort.
  std::vector<pid_t> renderers = soak::FindRenderers(kProcesses, 200);
  std::sort(renderers.begin(), renderers.end());
  EXPECT_EQ(renderers, (std::vector<pid_t>{202, 204}));
}

TEST(SoakKillTargetTest, NothingToKillWithoutACompanion) {
  EXPECT_EQ(soak::FindCompanion(kProcesses, 1), 0);  // init's children hold no companion
  // 0 stands for no process, both as input and as answer.
  EXPECT_EQ(soak::FindCompanion(kProcesses, 0), 0);
  EXPECT_TRUE(soak::FindRenderers(kProcesses, 0).empty());
}

TEST(SoakKillTargetTest, ReadsThisProcessFromProc) {
  // Reads the live process table, so the program path must hold this test binary's name.
  const std::vector<soak::ProcessInfo> processes = soak::ReadProcesses();
  const auto self = std::find_if(processes.begin(), processes.end(),
                                 [](const soak::ProcessInfo& p) { return p.pid == ::getpid(); });
  ASSERT_NE(self, processes.end());
  EXPECT_EQ(self->parent, ::getppid());
  EXPECT_NE(self->program.find("test_bench_soak"), std::string::npos) << self->program;
}

// ---- Figures ----

TEST(SoakFiguresTest, MedianP95AndMaxByNearestRank) {
  std::vector<double> ages;
  // Ages 20 down to 1, unsorted. By nearest rank, the median is the 10th smallest (ceil 0.5 × 20 =
  // 10) and the 95th percentile is the 19th (ceil 0.95 × 20 = 19).
  for (int i = 20; i >= 1; --i) ages.push_back(i);
  const soak::AgeFigures f = soak::Figures(ages);
  EXPECT_EQ(f.posts, 20);
  EXPECT_EQ(f.medianSeconds, 10);
  EXPECT_EQ(f.p95Seconds, 19);
  EXPECT_EQ(f.maxSeconds, 20);
  // No ages give zero posts; a single age is its own 95th percentile.
  EXPECT_EQ(soak::Figures({}).posts, 0);
  EXPECT_EQ(soak::Figures({7.5}).p95Seconds, 7.5);
}

TEST(SoakNextPostTest, TimeFromEachKillToTheNextPost) {
  const json posts = json::array({{{"t", 1000}}, {{"t", 5000}}, {{"t", 12500}}});
  // Kills at 0.5, 5, 6 and 20 s, posts at 1, 5 and 12.5 s. A post at the kill's own second does
  // not count, so the kill at 5 s waits until 12.5 s (7.5). No post follows 20 s, which is
  // answered as -1.
  EXPECT_EQ(soak::NextPostAfter({0.5, 5.0, 6.0, 20.0}, posts),
            (std::vector<double>{0.5, 7.5, 6.5, -1}));
}

// ---- Ages of the answered entries ----

constexpr char kDay[] = "2026-12-13 05:00:";

// Clock text for `ms` after 05:00:00; for example, At(13230) ends in "13.230". Every time used
// here stays under 60 000.
std::string At(int ms) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d.%03d", ms / 1000, ms % 1000);
  return kDay + std::string(buffer);
}

// Builds the three inputs of MeasurePostAges: emitted entries timed from the start, the monitor's
// activity log and the posts the room received.
class SoakPostAgesTest : public ::testing::Test {
 protected:
  void Emit(int ms, const std::string& kind, const std::string& nickname,
            const std::string& text = "") {
    emitted_.push_back({{"n", static_cast<int>(emitted_.size()) + 1},
                        {"t", ms},
                        {"kind", kind},
                        {"nickname", nickname},
                        {"level", 30},
                        {"text", text},
                        {"source", "feed"}});
  }
  // Every kind other than enter and gift is shown as chat.
  static std::string Shown(const std::string& kind) {
    return kind == "enter" ? "欢迎" : kind == "gift" ? "礼物" : "弹幕";
  }
  void Log(int ms, const std::string& event, const std::string& kind, const std::string& nickname,
           const std::string& text = "") {
    activity_.push_back({At(ms), event, Shown(kind), "30", nickname, text});
  }
  void Post(int ms, const std::string& text) { posts_.push_back({{"t", ms}, {"text", text}}); }
  soak::PostAges Run() {
    // The start time turns each entry's `t` offset into a clock time that can be compared with the
    // log's.
    return soak::MeasurePostAges(emitted_, soak::LocalTimeMs(At(0)), activity_, posts_);
  }

  json emitted_ = json::array();
  json posts_ = json::array();
  std::vector<soak::LogLine> activity_;
};

TEST_F(SoakPostAgesTest, AgeIsThePostsTimeMinusTheEntrysTimeByKind) {
  Emit(100, "enter", "甲001");
  Emit(200, "chat", "乙002", "@vu 你好");
  Emit(300, "gift", "丙003", "鱼丸");
  Emit(400, "enter", "丁004");
  Emit(1500, "enter", "戊005");
  Log(1000, "seen", "enter", "甲001");
  Log(1000, "seen", "chat", "乙002", "@vu 你好");
  Log(1000, "seen", "gift", "丙003");
  Log(1000, "seen", "enter", "丁004");
  Log(2000, "seen", "enter", "戊005");
  Log(5000, "posted", "gift", "丙003", "感谢 ※丙003※ 礼物");
  Post(5010, "感谢 ※丙003※ 礼物");
  Log(9100, "posted", "enter", "甲001", "欢迎 ※甲001※");
  Post(9120, "欢迎 ※甲001※");
  Log(13200, "posted", "chat", "乙002", "@ ※乙002※ 好");
  Post(13230, "@ ※乙002※ 好");
  Log(25000, "dropped", "enter", "丁004", "过时 24.0 s");
  Log(30000, "posted", "enter", "戊005", "欢迎 ※戊005※");  // the page was gone: no post
  const soak::PostAges a = Run();
  // Ages run from the entry's emission to the room's receipt of the post, not to the posted log
  // line: the gift gives 5010 − 300 = 4.71 s, the welcome 9120 − 100 = 9.02 s, and the chat naming
  // the robot 13230 − 200 = 13.03 s.
  EXPECT_EQ(a.gift.posts, 1);
  EXPECT_DOUBLE_EQ(a.gift.maxSeconds, 4.71);
  EXPECT_EQ(a.welcome.posts, 1);
  EXPECT_DOUBLE_EQ(a.welcome.medianSeconds, 9.02);
  EXPECT_EQ(a.robot.posts, 1);
  EXPECT_DOUBLE_EQ(a.robot.p95Seconds, 13.03);
  // 丁004's welcome was let go and 戊005's posted line has no post, so each is counted apart and
  // gets no age.
  EXPECT_EQ(a.droppedWelcomes, 1);
  EXPECT_EQ(a.droppedGifts + a.droppedChatLines, 0);
  EXPECT_EQ(a.notDelivered, 1);
  EXPECT_EQ(a.entryUnknown, 0);
}

// A viewer who comes back: the first entry was let go as too old, the second answered; the
// age is that of the second.  A chat line of the same viewer that does not name the robot is
// not the one a robot answer answered.
TEST_F(SoakPostAgesTest, ReturningViewerIsPairedWithTheEntryAnswered) {
  Emit(100, "enter", "甲001");
  Emit(200, "chat", "甲001", "晚上好");
  Emit(300, "chat", "甲001", "vu 在吗");
  Emit(20100, "enter", "甲001");
  Log(1000, "seen", "enter", "甲001");
  Log(1000, "seen", "chat", "甲001", "晚上好");
  Log(1000, "seen", "chat", "甲001", "vu 在吗");
  Log(21000, "seen", "enter", "甲001");
  Log(4000, "posted", "chat", "甲001", "@ ※甲001※ 在");
  Post(4050, "@ ※甲001※ 在");
  Log(17000, "dropped", "enter", "甲001", "过时 16.0 s");
  Log(25000, "posted", "enter", "甲001", "欢迎 ※甲001※");
  Post(25020, "欢迎 ※甲001※");
  const soak::PostAges a = Run();
  ASSERT_EQ(a.welcome.posts, 1);
  // Paired with the return at 20100, not the first entry at 100: 25020 − 20100 = 4.92 s.
  EXPECT_DOUBLE_EQ(a.welcome.maxSeconds, 4.92);
  ASSERT_EQ(a.robot.posts, 1);
  // The answer belongs to the chat naming vu at 300, not to the greeting at 200: 4050 − 300 = 3.75
  // s.
  EXPECT_DOUBLE_EQ(a.robot.maxSeconds, 3.75);
  EXPECT_EQ(a.droppedWelcomes, 1);
}

// A post the room received for an entry the room never showed is counted apart, not aged.
TEST_F(SoakPostAgesTest, PostForAnEntryTheRoomNeverShowedIsCountedApart) {
  Emit(100, "enter", "甲001");
  Log(1000, "seen", "enter", "甲001");
  Log(2000, "seen", "enter", "无名999");
  Log(6000, "posted", "enter", "无名999", "欢迎 ※无名999※");
  Post(6010, "欢迎 ※无名999※");
  const soak::PostAges a = Run();
  // 无名999 was seen but never emitted, so its answer has no entry to take an age from.
  EXPECT_EQ(a.entryUnknown, 1);
  EXPECT_EQ(a.welcome.posts, 0);
}

}  // namespace
