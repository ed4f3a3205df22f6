#include "chat/chat_assistant.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chat/activity_log.h"
#include "chat/barrage_scripts.h"
#include "chat/clock.h"
#include "chat/page_script.h"
#include "chat/replies.h"
#include "chat_fixtures.h"
#include "support/case_name.h"
#include "support/fake_clock.h"
#include "support/recording_server.h"
#include "support/wait_until.h"

namespace {

namespace fs = std::filesystem;
using chattest::AllOn;
using chattest::ChatLi;
using chattest::Container;
using chattest::EnterLi;
using chattest::FakePage;
using chattest::FakeServices;
using chattest::G;
using chattest::GiftLi;
using chattest::GiftLiShowing;
using chattest::U;
using mv::ChatEntry;
using mv::ChatOptions;
using Seconds = std::chrono::duration<double>;

// The page calls after the reads, as "fill <message>" and "click" lines.
std::vector<std::string> Posts(FakePage& page) {
  std::vector<std::string> out;
  for (const FakePage::Call& c : page.Calls()) {
    if (c.what == "fill") {
      EXPECT_EQ(c.selector, mv::kChatBoxSelector);
      out.push_back("fill " + chattest::DecodeLiteral(c.value));
    } else if (c.what == "click") {
      EXPECT_EQ(c.selector, mv::kSendButtonSelector);
      out.push_back("click");
    }
  }
  return out;
}

class AssistantTest : public ::testing::Test {
 protected:
  AssistantTest() : options_(AllOn()), assistant_(page_, options_) {
    clock_ = std::make_shared<mvtest::FakeClock>();
    services_ = std::make_shared<FakeServices>();
    assistant_.SetClock(clock_);
    assistant_.SetServices(services_);
    assistant_.SetDumpFolder("");
  }

  FakePage page_;
  mv::ChatOptionsSnapshot options_;
  mv::ChatAssistant assistant_;
  std::shared_ptr<mvtest::FakeClock> clock_;
  std::shared_ptr<FakeServices> services_;
};

TEST_F(AssistantTest, PassTakesOneEntryPerQueueInGiftWelcomeChatOrder) {
  services_->robotAnswer = G("你好呀");
  assistant_.Enqueue({G("欢一"), "", mv::kKindWelcome, "30"});
  assistant_.Enqueue({G("欢二"), "", mv::kKindWelcome, "30"});
  assistant_.Enqueue({G("聊一"), G("@vu 在吗"), mv::kKindChat, "30"});
  assistant_.Enqueue({G("礼一"), "", mv::kKindGift, "1"});
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_),
            (std::vector<std::string>{"fill 感谢 ※礼一※ 礼物", "click", "fill 欢迎 ※欢一※", "click",
                                      "fill @ ※聊一※ 你好呀", "click"}));
  EXPECT_EQ(clock_->TotalMs(), 3 * (4000 + 100));
  const auto left = assistant_.Snapshot();
  ASSERT_EQ(left.welcomeQueue.size(), 1u);
  EXPECT_EQ(left.welcomeQueue.front().nickname, G("欢二"));
  EXPECT_TRUE(left.giftQueue.empty());
  EXPECT_TRUE(left.chatQueue.empty());
  EXPECT_EQ(page_.Calls().back().view, 77);
}

TEST_F(AssistantTest, EntriesTakenWhileTheirBoxIsUntickedAreLost) {
  ChatOptions o = AllOn();
  o.thankGifts = false;
  options_.Set(o);
  assistant_.Enqueue({G("礼一"), "", mv::kKindGift, "1"});
  ASSERT_TRUE(assistant_.ReplyPass());
  options_.Set(AllOn());
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_TRUE(Posts(page_).empty());
  EXPECT_EQ(clock_->TotalMs(), 0);
}

TEST_F(AssistantTest, OptionsAreReadWhenEachEntryIsHandled) {
  assistant_.Enqueue({G("礼一"), "", mv::kKindGift, "1"});
  assistant_.Enqueue({G("欢一"), "", mv::kKindWelcome, "30"});
  // The welcome box is unticked during the gift's pause: the welcome entry is dropped.
  clock_->SetHook([this](int) {
    ChatOptions o = AllOn();
    o.welcome = false;
    options_.Set(o);
  });
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_), (std::vector<std::string>{"fill 感谢 ※礼一※ 礼物", "click"}));
}

TEST_F(AssistantTest, HostileNicknamesAndAnswersArePostedAsSafeLiterals) {
  const std::string nick = "a'b\"c\\d</script>${x}%s";
  services_->robotAnswer = "';alert(1);//\r\n";
  assistant_.Enqueue({nick, "vu", mv::kKindChat, "99"});
  ASSERT_TRUE(assistant_.ReplyPass());
  const std::vector<FakePage::Call> calls = page_.Calls();
  ASSERT_FALSE(calls.empty());
  const std::string value = calls[calls.size() - 2].value;
  EXPECT_EQ(value.find_first_of("'\"\r\n<$%"), std::string::npos) << value;
  EXPECT_EQ(chattest::DecodeLiteral(value), "@ ※" + nick + "※ ';alert(1);//\r\n");
}

TEST_F(AssistantTest, MonitorPassQueuesDumpsAndLogs) {
  const fs::path folder = fs::temp_directory_path() / ("mv_assist_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  assistant_.SetDumpFolder(folder.string());
  const fs::path logFile = folder / "log" / mv::kActivityLogName;
  mv::ActivityLog log(logFile.string());
  assistant_.SetActivitySink(&log);

  page_.Set(G(chattest::Banner({"../贵族"})),
            G(Container(EnterLi("小明", "25") + GiftLi("白云", "3") + ChatLi("阿杰", "9", "hi"))));
  assistant_.MonitorPass();
  const auto state = assistant_.Snapshot();
  ASSERT_EQ(state.welcomeQueue.size(), 2u);
  EXPECT_EQ(state.welcomeQueue[0].nickname, G("../贵族"));
  EXPECT_EQ(state.welcomeQueue[0].level, "100");
  EXPECT_EQ(state.welcomeQueue[1].nickname, G("小明"));
  ASSERT_EQ(state.giftQueue.size(), 1u);
  ASSERT_EQ(state.chatQueue.size(), 1u);
  EXPECT_EQ(state.recentGiftSenders, std::vector<std::string>{G("白云")});
  EXPECT_EQ(assistant_.Anchor(), G("阿杰"));
  EXPECT_EQ(assistant_.LastNobleName(), G("../贵族"));
  EXPECT_TRUE(fs::exists(folder / ".._贵族.txt"));
  log.Flush();
  std::ifstream in(logFile);
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 4);
  assistant_.SetActivitySink(nullptr);
  fs::remove_all(folder);
}

TEST_F(AssistantTest, ReferencesReachRobotPostsAndLogAsThePageShowsThem) {
  const fs::path folder = fs::temp_directory_path() / ("mv_refs_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const fs::path logFile = folder / mv::kActivityLogName;
  mv::ActivityLog log(logFile.string());
  assistant_.SetActivitySink(&log);
  services_->robotAnswer = "<&>";  // the robot echoes the question

  // innerHTML's spelling of what the viewers typed.
  page_.Set("", G(Container(EnterLi("A&nbsp;B", "25") +
                            ChatLi("C&amp;D", "30", "vu a&lt;b &amp;&amp; c&gt;d"))));
  assistant_.MonitorPass();
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(services_->asked, std::vector<std::string>{"robot: a<b && c>d"});
  EXPECT_EQ(Posts(page_),
            (std::vector<std::string>{"fill 欢迎 ※A B※", "click", "fill @ ※C&D※ <&>", "click"}));
  log.Flush();
  std::ifstream in(logFile);
  std::vector<std::string> fields;  // event, nickname and text of each line
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    for (size_t at = 0;;) {
      const size_t tab = line.find('\t', at);
      f.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
      if (tab == std::string::npos) break;
      at = tab + 1;
    }
    ASSERT_EQ(f.size(), 6u) << line;
    fields.push_back(f[1] + "|" + f[4] + "|" + f[5]);
  }
  EXPECT_EQ(fields, (std::vector<std::string>{"seen|A B|", "seen|C&D|vu a<b && c>d",
                                              "posted|A B|欢迎 ※A B※", "posted|C&D|@ ※C&D※ <&>"}));
  assistant_.SetActivitySink(nullptr);
  fs::remove_all(folder);
}

TEST_F(AssistantTest, AddressChangeDuringAPassKeepsItsResetAndQueuesEachLineOnce) {
  page_.Set("", G(Container(ChatLi("阿杰", "9", "hi"))));
  page_.onGet = [this] {
    if (page_.calls.size() == 2) assistant_.ResetAnchor();  // while the container is read
  };
  assistant_.MonitorPass();
  EXPECT_EQ(assistant_.Anchor(), G("清屏"));
  // The next pass reads the page whole, so the interrupted one leaves its line to it.
  EXPECT_EQ(assistant_.Snapshot().chatQueue.size(), 0u);
  page_.onGet = nullptr;
  assistant_.MonitorPass();
  EXPECT_EQ(assistant_.Anchor(), G("阿杰"));
  EXPECT_EQ(assistant_.Snapshot().chatQueue.size(), 1u);
}

TEST_F(AssistantTest, NobleSeenByAPassCutByAnAddressChangeIsWelcomedByTheNext) {
  page_.Set(G(chattest::Banner({"贵族"})), G(Container(ChatLi("阿杰", "9", "hi"))));
  page_.onGet = [this] {
    if (page_.calls.size() == 2) assistant_.ResetAnchor();
  };
  assistant_.MonitorPass();
  EXPECT_TRUE(assistant_.Snapshot().welcomeQueue.empty());
  page_.onGet = nullptr;
  assistant_.MonitorPass();
  ASSERT_EQ(assistant_.Snapshot().welcomeQueue.size(), 1u);
  EXPECT_EQ(assistant_.Snapshot().welcomeQueue[0].nickname, G("贵族"));
}

TEST_F(AssistantTest, OwnPostsBetweenPassesHideNoViewerLineAndAResetReadsAllAgain) {
  const std::string seen = ChatLi("阿杰", "9", "hi") + ChatLi("主播", "60", "欢迎 ※阿杰※");
  page_.Set("", G(Container(seen)));
  assistant_.MonitorPass();
  EXPECT_EQ(assistant_.Snapshot().chatQueue.size(), 2u);
  page_.Set("", G(Container(seen + ChatLi("小王", "5", "vu 在吗") +
                            ChatLi("主播", "60", "关注主播不迷路"))));
  assistant_.MonitorPass();
  EXPECT_EQ(assistant_.Snapshot().chatQueue.size(), 4u);
  assistant_.MonitorPass();
  EXPECT_EQ(assistant_.Snapshot().chatQueue.size(), 4u);
  assistant_.ResetAnchor();
  assistant_.MonitorPass();
  EXPECT_EQ(assistant_.Snapshot().chatQueue.size(), 8u);
}

TEST_F(AssistantTest, AnchorResetAndTypedMessagesNeverWaitForTheReplyLoop) {
  assistant_.Enqueue({G("礼一"), "", mv::kKindGift, "1"});
  bool resetDone = false, typedDone = false;
  clock_->SetHook([&](int ms) {
    if (ms != 4000) return;
    // The reply loop holds ChatLock here.
    auto reset = std::async(std::launch::async, [&] { assistant_.ResetAnchor(); });
    resetDone = reset.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    mvtest::FakeClock ui;
    auto typed = std::async(std::launch::async, [&] { assistant_.SendTypedMessage("hi", &ui); });
    typedDone = typed.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  });
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_TRUE(resetDone);
  EXPECT_TRUE(typedDone);
}

TEST_F(AssistantTest, TypedMessageLosesItsLineBreaksAndIsPostedEvenWhenEmpty) {
  mvtest::FakeClock ui;
  assistant_.SendTypedMessage(G("第一行\r\n第二行"), &ui);
  assistant_.SendTypedMessage("", &ui);
  EXPECT_EQ(Posts(page_),
            (std::vector<std::string>{"fill 第一行第二行", "click", "fill ", "click"}));
  EXPECT_EQ(ui.TotalMs(), 200);
  EXPECT_EQ(clock_->TotalMs(), 0);
}

// ---- What is recent: stale entries and the monitor's hand-over ----

// Records the entries the reply loop let go as too old.
class DropLog : public mv::ActivitySink {
 public:
  void Seen(const ChatEntry&) override {}
  void Posted(const ChatEntry&, const mv::Text&) override {}
  void DroppedAsStale(const ChatEntry& entry, int64_t ageMs) override {
    lines.push_back(U(entry.kind) + " " + U(entry.nickname) + " " + std::to_string(ageMs));
  }
  std::vector<std::string> lines;
};

struct AgeCase {
  const char* name;
  const char* kind;
  int64_t ageMs;  // of the first entry when the pass takes from its queue
  bool dropped;
};
MV_PRINT_CASE(AgeCase)

const AgeCase kAgeCases[] = {
    {"WelcomeJustUnderFifteenSeconds", mv::kKindWelcome, 14999, false},
    {"WelcomeAtFifteenSeconds", mv::kKindWelcome, 15000, false},
    {"WelcomeJustOverFifteenSeconds", mv::kKindWelcome, 15001, true},
    {"RobotQuestionJustUnderFiftySeconds", mv::kKindChat, 49999, false},
    {"RobotQuestionAtFiftySeconds", mv::kKindChat, 50000, false},
    {"RobotQuestionJustOverFiftySeconds", mv::kKindChat, 50001, true},
    {"GiftJustUnderTenMinutes", mv::kKindGift, 599999, false},
    {"GiftAtTenMinutes", mv::kKindGift, 600000, false},
    {"GiftJustOverTenMinutes", mv::kKindGift, 600001, true},
};

class StaleEntryTest : public AssistantTest, public ::testing::WithParamInterface<AgeCase> {};

// An old entry at the head is dropped (one "dropped" line) and the fresh one behind it is
// answered in the same pass; an entry within its limit is answered and the one behind waits.
TEST_P(StaleEntryTest, OldHeadIsDroppedAndTheNextRecentOneAnswered) {
  const AgeCase& c = GetParam();
  DropLog drops;
  assistant_.SetActivitySink(&drops);
  services_->robotAnswer = G("好");
  const std::string text = std::string_view(c.kind) == mv::kKindChat ? "vu?" : "";
  ChatEntry old{G("老一"), text, c.kind, "30"};
  old.seenAt = clock_->Now() - std::chrono::milliseconds(c.ageMs);
  assistant_.Enqueue(old);
  assistant_.Enqueue({G("新二"), text, c.kind, "30"});
  ASSERT_TRUE(assistant_.ReplyPass());
  const std::string answered = c.dropped ? "新二" : "老一";
  const std::string_view kind = c.kind;
  const std::string message = kind == mv::kKindWelcome ? "欢迎 ※" + answered + "※"
                              : kind == mv::kKindGift  ? "感谢 ※" + answered + "※ 礼物"
                                                       : "@ ※" + answered + "※ 好";
  EXPECT_EQ(Posts(page_), (std::vector<std::string>{"fill " + message, "click"}));
  if (c.dropped) {
    EXPECT_EQ(drops.lines,
              std::vector<std::string>{U(c.kind) + " 老一 " + std::to_string(c.ageMs)});
  } else {
    EXPECT_TRUE(drops.lines.empty());
  }
  assistant_.SetActivitySink(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Table, StaleEntryTest, ::testing::ValuesIn(kAgeCases), mvtest::CaseName());

// Ages count up to the moment the entry's turn comes: a welcome that was 12 s old when the pass
// began is too old once the gift's thanks have taken their 4.1 s.
TEST_F(AssistantTest, AgeIsTakenWhenTheQueuesTurnComes) {
  DropLog drops;
  assistant_.SetActivitySink(&drops);
  assistant_.Enqueue({G("礼一"), "", mv::kKindGift, "1"});
  ChatEntry welcome{G("欢一"), "", mv::kKindWelcome, "30"};
  welcome.seenAt = clock_->Now() - std::chrono::seconds(12);
  assistant_.Enqueue(welcome);
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_), (std::vector<std::string>{"fill 感谢 ※礼一※ 礼物", "click"}));
  EXPECT_EQ(drops.lines, std::vector<std::string>{"欢迎 欢一 16100"});
  assistant_.SetActivitySink(nullptr);
}

// A room the reply loop keeps up with: an entry of each kind arrives for every pass, and every
// one of them is answered.  The loop's own pace (one post per 4.1 s, near 15 a minute) is above
// the default cap of 12 a minute; the cap is raised above that pace here.
TEST_F(AssistantTest, CalmRoomDropsNothing) {
  DropLog drops;
  assistant_.SetActivitySink(&drops);
  mv::Rules rules;
  rules.maxPostsPerMinute = 20;
  options_.SetRules(rules);
  services_->robotAnswer = G("好");
  for (int i = 0; i < 20; ++i) {
    const std::string n = std::to_string(i);
    assistant_.Enqueue({G("礼" + n), "", mv::kKindGift, "1"});
    assistant_.Enqueue({G("欢" + n), "", mv::kKindWelcome, "30"});
    assistant_.Enqueue({G("聊" + n), "vu", mv::kKindChat, "30"});
    ASSERT_TRUE(assistant_.ReplyPass());
    clock_->Advance(mv::kReplyPassPauseMs);
  }
  EXPECT_EQ(Posts(page_).size(), 20u * 3 * 2);
  EXPECT_TRUE(drops.lines.empty());
  const auto left = assistant_.Snapshot();
  EXPECT_TRUE(left.giftQueue.empty() && left.welcomeQueue.empty() && left.chatQueue.empty());
  assistant_.SetActivitySink(nullptr);
}

// A busy room: five entries a second for ten minutes of passes.  The queues hold no more than
// the entries young enough to be answered.
TEST_F(AssistantTest, BusyRoomQueuesStayBoundedByTheAges) {
  assistant_.SetActivitySink(nullptr);
  services_->robotAnswer = G("好");
  const auto start = clock_->Now();
  auto elapsedMs = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_->Now() - start).count();
  };
  size_t most = 0;
  int64_t arrived = 0;
  int serial = 0;
  while (elapsedMs() < 10 * 60 * 1000) {
    // Everything the room showed since the last pass, five a second.
    for (; arrived <= elapsedMs(); arrived += 200, ++serial) {
      const char* kind = serial % 3 == 0   ? mv::kKindGift
                         : serial % 3 == 1 ? mv::kKindWelcome
                                           : mv::kKindChat;
      ChatEntry entry{G("客" + std::to_string(serial)), "vu", kind, "30"};
      entry.seenAt = start + std::chrono::milliseconds(arrived);
      assistant_.Enqueue(entry);
    }
    ASSERT_TRUE(assistant_.ReplyPass());
    clock_->Advance(mv::kReplyPassPauseMs);
    const auto state = assistant_.Snapshot();
    most = std::max(most, state.welcomeQueue.size() + state.chatQueue.size());
  }
  EXPECT_GT(serial, 2900);
  // Welcomes younger than 15 s and chat lines younger than 50 s, at 5/3 a second each, with
  // one pass (12.4 s) of slack each.
  EXPECT_LE(most, static_cast<size_t>((15 + 50 + 2 * 12.4) * 5 / 3 + 2));
}

// What the monitor recognised while the reply loop held ChatLock (here during the first gift's
// pause) reaches the queues in that same pass, in page order: a robot question is not left
// behind a run of gift thanks.
TEST_F(AssistantTest, HandOverReachesTheQueuesWithinOnePass) {
  services_->robotAnswer = G("在的");
  for (int i = 0; i < 10; ++i)
    assistant_.Enqueue({G("礼" + std::to_string(i)), "", mv::kKindGift, "1"});
  page_.Set("", G(Container(EnterLi("小明", "25") + ChatLi("阿杰", "30", "vu 在吗") +
                            ChatLi("阿美", "30", "vu 你好"))));
  bool monitored = false;
  clock_->SetHook([&](int ms) {
    if (ms != mv::kReplyPauseMs || monitored) return;
    monitored = true;
    // The reply loop holds ChatLock here; the monitor must not wait for it.
    auto pass = std::async(std::launch::async, [&] { assistant_.MonitorPass(); });
    ASSERT_EQ(pass.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  });
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_),
            (std::vector<std::string>{"fill 感谢 ※礼0※ 礼物", "click", "fill 欢迎 ※小明※", "click",
                                      "fill @ ※阿杰※ 在的", "click"}));
  const auto left = assistant_.Snapshot();
  ASSERT_EQ(left.chatQueue.size(), 1u);
  EXPECT_EQ(left.chatQueue.front().nickname, G("阿美"));
  EXPECT_EQ(left.giftQueue.size(), 9u);
}

// The monitor hands over by itself when the reply loop is not in a pass.
TEST_F(AssistantTest, MonitorHandsOverAtOnceWhenChatLockIsFree) {
  page_.Set("", G(Container(GiftLi("白云", "3") + ChatLi("阿杰", "9", "hi"))));
  assistant_.MonitorPass();
  const auto state = assistant_.Snapshot();
  EXPECT_EQ(state.giftQueue.size(), 1u);
  EXPECT_EQ(state.chatQueue.size(), 1u);
  EXPECT_EQ(state.recentGiftSenders, std::vector<std::string>{G("白云")});
  EXPECT_EQ(state.chatQueue.front().seenAt, clock_->Now());
}

// ---- Threads and stopping ----

// ---- The moderator's rules ----

// Records the notes and the posts.
class NoteLog : public mv::ActivitySink {
 public:
  void Seen(const ChatEntry&) override {}
  void Posted(const ChatEntry&, const mv::Text& message) override {
    lines.push_back("posted " + U(message));
  }
  void Note(const mv::Text& text) override { lines.push_back("note " + U(text)); }
  std::vector<std::string> lines;
};

mv::Rules WithKeyword(const std::string& pattern, const std::string& reply) {
  mv::Rules rules;
  mv::KeywordRule rule;
  rule.pattern = G(pattern);
  rule.reply = G(reply);
  rules.keywords.push_back(rule);
  return rules;
}

TEST_F(AssistantTest, KeywordReplyMarksTheNicknameAndKeepsItsCooldown) {
  options_.SetRules(WithKeyword("几点下播", "{昵称} 晚上十点下播哦"));
  assistant_.Enqueue({G("阿杰"), G("主播几点下播"), mv::kKindChat, "1"});
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_), (std::vector<std::string>{"fill ※阿杰※ 晚上十点下播哦", "click"}));
  EXPECT_EQ(clock_->TotalMs(), 4000 + 100);
  // Ten seconds on another viewer asks the same: the rule takes the line, nothing is posted,
  // and the robot is not asked.
  clock_->Advance(10 * 1000);
  services_->robotAnswer = G("好");
  assistant_.Enqueue({G("小美"), G("vu 几点下播"), mv::kKindChat, "30"});
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_).size(), 2u);
  EXPECT_TRUE(assistant_.Snapshot().chatQueue.empty());
  // Past the cooldown the rule answers again.
  clock_->Advance(60 * 1000);
  assistant_.Enqueue({G("小美"), G("几点下播呀"), mv::kKindChat, "30"});
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_).back(), "click");
  EXPECT_EQ(Posts(page_).size(), 4u);
  EXPECT_EQ(Posts(page_)[2], "fill ※小美※ 晚上十点下播哦");
}

TEST_F(AssistantTest, WelcomeTemplateIsUsedAndBlockedViewersAreNotWelcomed) {
  mv::Rules rules;
  rules.templates.welcome = G("欢迎{等级}级的 {昵称} 来到直播间");
  rules.blockedNicknames = {G("别的机器人")};
  options_.SetRules(rules);
  assistant_.Enqueue({G("别的机器人"), "", mv::kKindWelcome, "30"});
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_TRUE(Posts(page_).empty());
  EXPECT_EQ(clock_->TotalMs(), 0);
  assistant_.Enqueue({G("小明"), "", mv::kKindWelcome, "30"});
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_), (std::vector<std::string>{"fill 欢迎30级的 ※小明※ 来到直播间", "click"}));
}

TEST_F(AssistantTest, GiftTemplateTakesTheGiftAndCountThePageShows) {
  mv::Rules rules;
  rules.templates.gift = G("感谢 {昵称} 送的 {数量} 个 {礼物}");
  options_.SetRules(rules);
  page_.Set(
      "", G(Container(GiftLiShowing("白云", "<img src=\"/g.gif\" alt=\"荧光棒\"><span>x10</span>") +
                      GiftLiShowing("小明", "<img src=\"/g.gif\">"))));
  assistant_.MonitorPass();
  ASSERT_TRUE(assistant_.ReplyPass());
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_), (std::vector<std::string>{"fill 感谢 ※白云※ 送的 10 个 荧光棒", "click",
                                                    "fill 感谢 ※小明※ 送的  个 ", "click"}));
}

TEST_F(AssistantTest, DefaultThanksStayTheSameWhenThePageGivesGiftAndCount) {
  page_.Set(
      "",
      G(Container(GiftLiShowing("白云", "<img src=\"/g.gif\" alt=\"荧光棒\"><span>x10</span>"))));
  assistant_.MonitorPass();
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_), (std::vector<std::string>{"fill 感谢 ※白云※ 礼物", "click"}));
}

TEST_F(AssistantTest, MessageWithABlockedWordIsNotPostedAndTheLogSaysWhich) {
  NoteLog log;
  assistant_.SetActivitySink(&log);
  mv::Rules rules;
  rules.blockedWords = {G("坏")};
  options_.SetRules(rules);
  assistant_.Enqueue({G("坏蛋"), "", mv::kKindGift, "1"});
  services_->robotAnswer = G("这很坏");
  assistant_.Enqueue({G("阿杰"), G("vu 你好"), mv::kKindChat, "30"});
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_TRUE(Posts(page_).empty());
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"note 含屏蔽词，未发送：坏", "note 含屏蔽词，未发送：坏"}));
  assistant_.SetActivitySink(nullptr);
}

// Beyond the cap an entry waits at the head of its queue for the next free minute.
TEST_F(AssistantTest, PostsBeyondTheCapWaitForTheNextFreeMinute) {
  mv::Rules rules;
  rules.maxPostsPerMinute = 2;
  options_.SetRules(rules);
  for (int i = 0; i < 3; ++i)
    assistant_.Enqueue({G("礼" + std::to_string(i)), "", mv::kKindGift, "1"});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_).size(), 4u);
  const auto left = assistant_.Snapshot();
  ASSERT_EQ(left.giftQueue.size(), 1u);
  EXPECT_EQ(left.giftQueue.front().nickname, G("礼2"));
  clock_->Advance(60 * 1000);
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_).back(), "click");
  EXPECT_EQ(Posts(page_)[4], "fill 感谢 ※礼2※ 礼物");
  EXPECT_TRUE(assistant_.Snapshot().giftQueue.empty());
}

// The typed message is the moderator's: it neither counts toward the cap nor starts the
// own-post rule.
TEST_F(AssistantTest, TypedMessagesDoNotCountTowardTheCap) {
  mv::Rules rules;
  rules.maxPostsPerMinute = 1;
  options_.SetRules(rules);
  assistant_.SendTypedMessage(G("大家好"));
  assistant_.Enqueue({G("礼一"), "", mv::kKindGift, "1"});
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(Posts(page_).back(), "click");
  EXPECT_EQ(Posts(page_).size(), 4u);
}

// A page that the monitor's look finds to be a room page with the classic chat list.
class RoomPage : public FakePage {
 public:
  mv::Text EvaluateScript(int32_t, const mv::Text& script) override {
    return script == mv::PageKindScript() ? "classic" : "";
  }
};

// A timed message goes out only while a room page is open and the room alive, after the
// pause, and not again before its interval.
TEST(TimedMessagesInTheReplyLoop, PostedOnlyWhileARoomPageIsOpenAndAlive) {
  RoomPage page;
  mv::ChatOptionsSnapshot options(AllOn());
  mv::ChatAssistant assistant(page, options);
  auto clock = std::make_shared<mvtest::FakeClock>();
  assistant.SetClock(clock);
  assistant.SetServices(std::make_shared<FakeServices>());
  assistant.SetDumpFolder("");
  assistant.SetActivitySink(nullptr);
  mv::Rules rules;
  rules.timed.enabled = true;
  rules.timed.intervalMinutes = 1;
  rules.timed.texts = {G("点点关注不迷路")};
  options.SetRules(rules);

  ASSERT_TRUE(assistant.ReplyPass());  // the interval starts
  clock->Advance(61 * 1000);
  // No room page seen yet.
  assistant.Enqueue({G("阿杰"), "hi", mv::kKindChat, "1"});
  ASSERT_TRUE(assistant.ReplyPass());
  EXPECT_TRUE(Posts(page).empty());
  // A room page, but nobody has said anything for five minutes.
  assistant.MonitorPass();
  EXPECT_EQ(assistant.PageKind(), mv::ChatPageKind::kClassic);
  clock->Advance(5 * 60 * 1000);
  ASSERT_TRUE(assistant.ReplyPass());
  EXPECT_TRUE(Posts(page).empty());
  EXPECT_EQ(clock->TotalMs(), 0);
  // A viewer speaks: the room is alive and the message goes out after the pause.
  assistant.Enqueue({G("阿杰"), "hi", mv::kKindChat, "1"});
  ASSERT_TRUE(assistant.ReplyPass());
  EXPECT_EQ(Posts(page), (std::vector<std::string>{"fill 点点关注不迷路", "click"}));
  EXPECT_EQ(clock->TotalMs(), 4000 + 100);
  // Not again within the interval; again once it is over.
  clock->Advance(30 * 1000);
  assistant.Enqueue({G("阿杰"), "hi", mv::kKindChat, "1"});
  ASSERT_TRUE(assistant.ReplyPass());
  EXPECT_EQ(Posts(page).size(), 2u);
  clock->Advance(30 * 1000);
  ASSERT_TRUE(assistant.ReplyPass());
  EXPECT_EQ(Posts(page).size(), 4u);
}

class ThreadedTest : public ::testing::Test {
 protected:
  ThreadedTest() : options_(AllOn()) {}
  FakePage page_;
  mv::ChatOptionsSnapshot options_;
};

TEST_F(ThreadedTest, RunningThreadsAnswerAChatLine) {
  mv::ChatAssistant assistant(page_, options_);
  assistant.SetActivitySink(nullptr);  // none in the user's state folder
  assistant.SetClock(std::make_shared<mv::RealClock>(0.001));
  auto services = std::make_shared<FakeServices>();
  services->robotAnswer = G("在的");
  assistant.SetServices(services);
  assistant.SetDumpFolder("");
  page_.Set("", G(Container(ChatLi("阿杰", "30", "vu 在吗"))));
  assistant.Start();
  MV_EXPECT_EVENTUALLY(Posts(page_).size() >= 2);
  assistant.Stop();
  EXPECT_EQ(Posts(page_), (std::vector<std::string>{"fill @ ※阿杰※ 在的", "click"}));
}

// A real clock that tells which pause has begun.
class WatchedClock : public mv::RealClock {
 public:
  explicit WatchedClock(double scale) : RealClock(scale) {}
  bool Sleep(int ms) override {
    if (ms == mv::kReplyPauseMs) replyPauseBegun = true;
    return RealClock::Sleep(ms);
  }
  std::atomic<bool> replyPauseBegun{false};
};

// Stops the assistant once `ready` holds and answers how long Stop took.
Seconds StopWhen(mv::ChatAssistant& assistant, const std::function<bool()>& ready) {
  EXPECT_TRUE(mvtest::WaitUntil(ready)) << "what the stop was to wait for never came";
  const auto start = std::chrono::steady_clock::now();
  assistant.Stop();
  return std::chrono::steady_clock::now() - start;
}

TEST_F(ThreadedTest, StopEndsTheFourSecondPauseAtOnce) {
  mv::ChatAssistant assistant(page_, options_);
  assistant.SetActivitySink(nullptr);                   // none in the user's state folder
  auto clock = std::make_shared<WatchedClock>(1000.0);  // the pause lasts over an hour
  assistant.SetClock(clock);
  assistant.SetServices(std::make_shared<FakeServices>());
  assistant.SetDumpFolder("");
  assistant.Enqueue({G("礼一"), "", mv::kKindGift, "1"});
  assistant.Start();
  const Seconds took = StopWhen(assistant, [&] { return clock->replyPauseBegun.load(); });
  EXPECT_LT(took.count(), 5.0);
  EXPECT_TRUE(Posts(page_).empty());
  EXPECT_FALSE(assistant.Running());
}

TEST_F(ThreadedTest, StopCancelsTheBrowserRequestInFlight) {
  mv::ChatAssistant assistant(page_, options_);
  assistant.SetActivitySink(nullptr);  // none in the user's state folder
  assistant.SetServices(std::make_shared<FakeServices>());
  assistant.SetDumpFolder("");
  page_.HangUntilCancelled();
  assistant.Start();
  const Seconds took = StopWhen(assistant, [&] { return !page_.Calls().empty(); });
  EXPECT_LT(took.count(), 5.0);
  EXPECT_TRUE(page_.cancelled);
}

TEST_F(ThreadedTest, StopKeepsTheUiThreadServingARequestThatCannotBeCancelled) {
  mv::ChatAssistant assistant(page_, options_);
  assistant.SetActivitySink(nullptr);  // none in the user's state folder
  assistant.SetServices(std::make_shared<FakeServices>());
  assistant.SetDumpFolder("");
  page_.ignoreCancel = true;
  page_.HangUntilCancelled();
  assistant.Start();
  MV_EXPECT_EVENTUALLY(!page_.Calls().empty());
  int served = 0;
  assistant.Stop([&] {
    ++served;
    page_.Reply();
  });
  EXPECT_GE(served, 1);
  EXPECT_FALSE(assistant.Running());
}

TEST_F(ThreadedTest, StopAbandonsTheRobotRequestInFlight) {
  mvtest::RecordingServer robot(
      [](const mvtest::RecordedRequest&) { return mvtest::Reply::Stall(); });
  ::setenv("MARLINVIEW_ROBOT_HOST", robot.HostPort().c_str(), 1);
  {
    mv::ChatAssistant assistant(page_, options_);  // the web services
    assistant.SetActivitySink(nullptr);
    assistant.SetClock(std::make_shared<mv::RealClock>(0.001));
    assistant.SetDumpFolder("");
    assistant.Enqueue({G("阿杰"), "vu", mv::kKindChat, "30"});
    assistant.Start();
    const Seconds took = StopWhen(assistant, [&] { return robot.RequestCount() > 0; });
    EXPECT_LT(took.count(), 5.0);
  }
  ::unsetenv("MARLINVIEW_ROBOT_HOST");
  EXPECT_TRUE(Posts(page_).empty());
}

TEST_F(ThreadedTest, ByDefaultEntriesGoToTheActivityLogInTheStateFolder) {
  const fs::path state = fs::temp_directory_path() / ("mv_state_" + std::to_string(::getpid()));
  fs::remove_all(state);
  const char* old = ::getenv("XDG_STATE_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_STATE_HOME", state.c_str(), 1);
  const fs::path file = state / mv::kActivityLogName;
  {
    mv::ChatAssistant assistant(page_, options_);
    assistant.SetClock(std::make_shared<mv::RealClock>(0.001));
    assistant.SetServices(std::make_shared<FakeServices>());
    assistant.SetDumpFolder("");
    page_.Set("", G(Container(ChatLi("阿杰", "3", "hi"))));
    assistant.Start();
    MV_EXPECT_EVENTUALLY(fs::exists(file) && fs::file_size(file) > 0);
    assistant.Stop();
  }
  if (old)
    ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_STATE_HOME");
  std::ifstream in(file);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_NE(line.find("\tseen\t弹幕\t3\t阿杰\thi"), std::string::npos) << line;
  fs::remove_all(state);
}

TEST_F(ThreadedTest, StopWithoutStartAndTwiceIsHarmless) {
  mv::ChatAssistant assistant(page_, options_);
  assistant.SetActivitySink(nullptr);  // none in the user's state folder
  assistant.Stop();
  assistant.Stop();
  assistant.Start();  // a stopped assistant stays stopped
  EXPECT_FALSE(assistant.Running());
}

}  // namespace
