// The assistant on the room page the site serves today: the monitor chooses the page's reader
// on every pass and says when the kind changes; posting goes through today's send area with
// its cooldown and a confirmation, and an unconfirmed post is told, on both pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "barrage_fixtures.h"
#include "chat/activity_log.h"
#include "chat/barrage_scripts.h"
#include "chat/chat_assistant.h"
#include "chat/clock.h"
#include "chat/page_script.h"
#include "chat/post_message.h"
#include "chat/replies.h"
#include "chat_fixtures.h"
#include "support/case_name.h"
#include "support/fake_clock.h"

namespace {

using chattest::AllOn;
using chattest::FakeServices;
using chattest::G;
using chattest::U;

// A page that runs the assistant's scripts as today's (or the classic) page would, and
// records them as readable lines.
class ScriptedPage : public mv::ChatPage {
 public:
  int32_t CurrentView() override { return 5; }
  // Records each read as "get <selector>". Only the barrage list selector returns `list`; every
  // other selector reads as empty. `onGet` runs before `mu` is taken, so a hook can reach back
  // into the assistant in the middle of a read, before the list is handed back.
  mv::Text GetElementInnerHtml(int32_t, const mv::Text& selector) override {
    if (onGet) onGet();  // e.g. an address change while the page is read
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("get " + selector);
    return selector == mv::kBarrageListSelector ? list : mv::Text();
  }
  // The classic way of filling the box: the decoded value is recorded and kept in
  // `classicContent`, which `ClassicBoxScript` later reports as "full".
  void SetElementValue(int32_t, const mv::Text& selector, const mv::Text& value) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("classic-fill " + chattest::DecodeLiteral(value));
    classicContent = chattest::DecodeLiteral(value);
  }
  // With `takes` set, a classic click empties the box, so the classic check answers "empty" and
  // the post counts as sent; with `takes` cleared it stays "full".
  void ClickElement(int32_t, const mv::Text&) override {
    std::lock_guard<std::mutex> lock(mu);
    calls.push_back("classic-click");
    if (takes) classicContent.clear();
  }
  bool RunsScripts() const override { return true; }
  // Scripts are told apart by comparing their text with the assistant's known scripts, or, for a
  // fill, by markers inside it; the silence check comes first so a silent page answers nothing at
  // all.
  mv::Text EvaluateScript(int32_t, const mv::Text& script) override {
    std::lock_guard<std::mutex> lock(mu);
    // A page that stops answering (the engine gone, a hung renderer) answers empty.
    if (answersLeft == 0) return "";
    // -1 is never counted down, so the page answers forever. A positive count drops with each
    // answered script, the page-kind script included, until it reaches 0.
    if (answersLeft > 0) --answersLeft;
    if (script == mv::PageKindScript()) return kind;
    // Queued `looks` answers are used first, front first; after them the answer comes from `box`
    // and `barred`. With looks {"editable wait 3", "editable wait 1"}, the third look answers
    // "editable ready".
    if (script == mv::LookScript()) {
      calls.push_back("look");
      if (!looks.empty()) {
        const std::string answer = looks.front();
        looks.erase(looks.begin());
        return answer;
      }
      if (box.empty()) return "none";
      return box + (barred ? " barred" : " ready");
    }
    // "var v='" is 7 characters, so the literal runs from v+7 up to the next "';". For "var
    // v='hi';" that is substr(v+7, 2) == "hi". The textarea setter call and the bubbling input
    // event are recognised separately, which is how the tests see "+input".
    const size_t v = script.find("var v='");
    if (v != std::string::npos) {
      const size_t end = script.find("';", v);
      content = chattest::DecodeLiteral(script.substr(v + 7, end - v - 7));
      const bool textarea = script.find(".set.call(t,v)") != std::string::npos;
      const bool input = script.find("new InputEvent(\"input\",{bubbles:true") != std::string::npos;
      calls.push_back(std::string(textarea ? "fill-textarea " : "fill-editable ") + content +
                      (input ? " +input" : ""));
      return "filled";
    }
    // Today's click empties the box only when `takes` is set, which lets the confirmation below
    // see whether the post was taken.
    if (script == mv::ClickScriptToday()) {
      calls.push_back("click");
      if (takes) content.clear();
      return "clicked";
    }
    // "empty" confirms the post. "full" carries the page's own refusal text after a tab, which the
    // assistant reports, e.g. "未发送：发送过快，请稍后再试".
    if (script == mv::CheckScript()) return content.empty() ? "empty" : "full\t" + refusal;
    if (script == mv::ClassicBoxScript()) {
      if (!classicBox) return "none";
      return classicContent.empty() ? "empty" : "full";
    }
    // Any script not recognised above is recorded, so an unexpected script shows up in a test's
    // expected calls.
    calls.push_back("unknown script");
    return "";
  }
  void ShowStatus(const mv::Text& text) override {
    std::lock_guard<std::mutex> lock(mu);
    statuses.push_back(U(text));
  }

  // Swapping the calls out empties the record, so each call returns only what happened since the
  // last one; tests also call it just to throw earlier reads away.
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(mu);
    std::vector<std::string> out;
    out.swap(calls);
    return out;
  }

  // Every override except the `onGet` hook takes this lock before touching the recorded state
  // below.
  std::mutex mu;
  std::string kind = "today";
  std::string list;              // GBK
  std::string box = "editable";  // "textarea", "editable", "" (no send area)
  // Answers for the next looks, used before the answer built from `box` and `barred`; e.g.
  // "editable wait 3" reports a three-second cooldown.
  std::vector<std::string> looks;
  bool barred = false;
  // Whether a click empties the box, on both pages; false makes the post look refused.
  bool takes = true;
  std::function<void()> onGet;
  std::string refusal;  // GBK
  std::string content;  // UTF-8
  bool classicBox = false;
  std::string classicContent;
  int answersLeft = -1;  // scripts answered before the page falls silent; -1: all
  std::vector<std::string> calls;
  std::vector<std::string> statuses;  // UTF-8
};

// Turns each activity report into one prefixed line, so a test can compare the whole sequence at
// once.
class Activity : public mv::ActivitySink {
 public:
  void Seen(const mv::ChatEntry& e) override { lines.push_back("seen " + U(e.nickname)); }
  void Posted(const mv::ChatEntry&, const mv::Text& message) override {
    lines.push_back("posted " + U(message));
  }
  void Note(const mv::Text& text) override { lines.push_back("note " + U(text)); }
  std::vector<std::string> lines;
};

class TodayAssistantTest : public ::testing::Test {
 protected:
  // `page_`, `activity_` and `options_` are declared before `assistant_`, so they already exist
  // when it is built on them; the clock and services are declared after it and handed over in the
  // body.
  TodayAssistantTest() : options_(AllOn()), assistant_(page_, options_) {
    clock_ = std::make_shared<mvtest::FakeClock>();
    services_ = std::make_shared<FakeServices>();
    assistant_.SetClock(clock_);
    assistant_.SetServices(services_);
    assistant_.SetDumpFolder("");
    assistant_.SetActivitySink(&activity_);
  }

  ScriptedPage page_;
  Activity activity_;
  mv::ChatOptionsSnapshot options_;
  mv::ChatAssistant assistant_;
  std::shared_ptr<mvtest::FakeClock> clock_;
  std::shared_ptr<FakeServices> services_;
};

const std::string kA = "5d0c2a9e-7b41-4c3f-8e62-19a4f0b7c3d1";
const std::string kB = "a81f3e55-02c6-4d9b-b7e4-6f2d8c1a0e93";

// The first pass reads only today's list selector. After the second pass the kind note appears
// once, ahead of the seen lines, and the first entry is not seen twice.
TEST_F(TodayAssistantTest, MonitorReadsTodaysListAndSaysTheKindOnce) {
  page_.list = G(barragetest::EnterLi(kA, "晚风", "33"));
  assistant_.MonitorPass();
  EXPECT_EQ(assistant_.PageKind(), mv::ChatPageKind::kToday);
  EXPECT_EQ(page_.Calls(), std::vector<std::string>{"get #js-barrage-list"});
  page_.list += G(barragetest::ChatLi(kB, "夜航船", "21", "在吗"));
  assistant_.MonitorPass();
  EXPECT_EQ(activity_.lines,
            (std::vector<std::string>{"note 聊天列表：新版页面", "seen 晚风", "seen 夜航船"}));
  EXPECT_EQ(page_.statuses, std::vector<std::string>{"聊天列表：新版页面"});
  const mv::ChatAssistant::SharedState s = assistant_.Snapshot();
  ASSERT_EQ(s.welcomeQueue.size(), 1u);
  ASSERT_EQ(s.chatQueue.size(), 1u);
  EXPECT_EQ(U(s.chatQueue[0].text), "在吗");
}

// A status is shown only when the kind changes: today, then classic, and none for the repeated
// classic pass or for the page with neither list. The page with neither kind still ends with a
// read of the classic selector.
TEST_F(TodayAssistantTest, SwitchToTheClassicPageIsSaidAndReadTheClassicWay) {
  assistant_.MonitorPass();
  page_.kind = "classic";
  assistant_.MonitorPass();
  assistant_.MonitorPass();
  page_.kind = "";  // a page with neither list says nothing
  assistant_.MonitorPass();
  EXPECT_EQ(page_.statuses, (std::vector<std::string>{"聊天列表：新版页面", "聊天列表：旧版页面"}));
  EXPECT_EQ(assistant_.PageKind(), mv::ChatPageKind::kNeither);
  const std::vector<std::string> calls = page_.Calls();
  EXPECT_EQ(calls.back(), "get #js-chat-cont");
}

// The second pass adds nothing over the first; after `ResetAnchor` the third pass takes the whole
// list again, so the one entry is queued twice.
TEST_F(TodayAssistantTest, AddressChangeMakesTheNextPassTakeTheWholeList) {
  page_.list = G(barragetest::EnterLi(kA, "晚风", "33"));
  assistant_.MonitorPass();
  assistant_.MonitorPass();
  assistant_.ResetAnchor();
  assistant_.MonitorPass();
  EXPECT_EQ(assistant_.Snapshot().welcomeQueue.size(), 2u);
}

// The anchor is reset while the first pass is reading, and that pass queues nothing. The two
// passes after it queue the entry exactly once.
TEST_F(TodayAssistantTest, AddressChangeWhileTheListIsReadQueuesEachLineOnce) {
  page_.list = G(barragetest::EnterLi(kA, "晚风", "33"));
  page_.onGet = [this] { assistant_.ResetAnchor(); };
  assistant_.MonitorPass();
  EXPECT_EQ(assistant_.Snapshot().welcomeQueue.size(), 0u);
  page_.onGet = nullptr;
  assistant_.MonitorPass();
  assistant_.MonitorPass();
  EXPECT_EQ(assistant_.Snapshot().welcomeQueue.size(), 1u);
}

// The count 20 comes from "x20" and the gift name from the image's alt text; the nickname appears
// wrapped in ※. The first `Calls()` throws away the monitor's reads.
TEST_F(TodayAssistantTest, GiftTemplateTakesTheGiftAndCountTodaysPageShows) {
  mv::Rules rules;
  rules.templates.gift = G("感谢 {昵称} 送的 {数量} 个 {礼物}");
  options_.SetRules(rules);
  page_.list = G(barragetest::GiftLiShowing(kA, "糖醋排骨",
                                            "<img src=\"/a.png\" alt=\"火箭\"/><span>x20</span>"));
  assistant_.MonitorPass();
  page_.Calls();
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(page_.Calls(),
            (std::vector<std::string>{
                "look", "fill-editable 感谢 ※糖醋排骨※ 送的 20 个 火箭 +input", "click"}));
}

// The nickname carries quotes and an angle bracket, and the expected fill is built by
// `ComposeReply` from the same entry. The fill must therefore carry the composed text through
// unchanged for both kinds of send area.
TEST_F(TodayAssistantTest, ReplyIsFilledWithAnInputEventClickedAndConfirmed) {
  for (const char* box : {"editable", "textarea"}) {
    page_.box = box;
    assistant_.Enqueue({G("晚风'\"<b>"), "", mv::kKindWelcome, "33"});
    ASSERT_TRUE(assistant_.ReplyPass());
    const std::string fill =
        std::string("fill-") + box + " " +
        U(mv::ComposeReply({G("晚风'\"<b>"), "", mv::kKindWelcome, "33"}, AllOn(), *services_)) +
        " +input";
    EXPECT_EQ(page_.Calls(), (std::vector<std::string>{"look", fill, "click"}));
  }
  ASSERT_EQ(activity_.lines.size(), 2u);
  EXPECT_EQ(activity_.lines[0].rfind("posted ", 0), 0u);
  EXPECT_TRUE(page_.statuses.empty());
}

// Two looks report 3 s and then 1 s, and both are waited out on the `ui` clock. The third look
// finds the box ready, so the clock totals 3000 + 1000 + the fill-to-click pause.
TEST_F(TodayAssistantTest, CooldownIsWaitedOutBeforeTheClick) {
  page_.looks = {"editable wait 3", "editable wait 1"};
  mvtest::FakeClock ui;
  const mv::PostOutcome out = assistant_.SendTypedMessage("hi", &ui);
  EXPECT_TRUE(out.sent);
  EXPECT_EQ(page_.Calls(),
            (std::vector<std::string>{"look", "look", "look", "fill-editable hi +input", "click"}));
  EXPECT_EQ(ui.TotalMs(), 3000 + 1000 + mv::kFillToClickMs);
}

// The `ui` clock stops at exactly 30000 ms. The second look still reports a cooldown, so the post
// is given up with no fill and no click.
TEST_F(TodayAssistantTest, CooldownLongerThanThirtySecondsIsNotWaitedFurther) {
  page_.looks = {"textarea wait 50", "textarea wait 20"};
  mvtest::FakeClock ui;
  const mv::PostOutcome out = assistant_.SendTypedMessage("hi", &ui);
  EXPECT_FALSE(out.sent);
  EXPECT_EQ(U(out.reason), "未发送：发言冷却未结束");
  EXPECT_EQ(page_.Calls(), (std::vector<std::string>{"look", "look"}));
  EXPECT_EQ(ui.TotalMs(), 30000);
}

// Both replies stop after the look with no fill and no click. The barred status and note are given
// once, not once per reply.
TEST_F(TodayAssistantTest, ButtonGrayWithoutANumberGetsNoClickAndIsSaidOnce) {
  page_.barred = true;
  assistant_.Enqueue({G("甲"), "", mv::kKindWelcome, "33"});
  assistant_.Enqueue({G("乙"), "", mv::kKindWelcome, "33"});
  ASSERT_TRUE(assistant_.ReplyPass());
  ASSERT_TRUE(assistant_.ReplyPass());
  EXPECT_EQ(page_.Calls(), (std::vector<std::string>{"look", "look"}));
  EXPECT_EQ(page_.statuses, std::vector<std::string>{"未发送：发言按钮不可用（未登录或被禁言）"});
  EXPECT_EQ(activity_.lines,
            std::vector<std::string>{"note 未发送：发言按钮不可用（未登录或被禁言）"});
}

// The refused post is clicked exactly once, and the assistant's clock adds the reply pause, the
// fill-to-click pause and the confirmation wait, with no further waits.
TEST_F(TodayAssistantTest, RefusedPostIsToldWithThePagesTextAndNotRetried) {
  page_.takes = false;
  page_.refusal = G("发送过快，请稍后再试");
  assistant_.Enqueue({G("甲"), "", mv::kKindWelcome, "33"});
  ASSERT_TRUE(assistant_.ReplyPass());
  const std::vector<std::string> calls = page_.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "click"), 1);
  EXPECT_EQ(page_.statuses, std::vector<std::string>{"未发送：发送过快，请稍后再试"});
  EXPECT_EQ(activity_.lines, std::vector<std::string>{"note 未发送：发送过快，请稍后再试"});
  EXPECT_EQ(clock_->TotalMs(), mv::kReplyPauseMs + mv::kFillToClickMs + mv::kConfirmWaitMs);
}

// Each "字" is 3 bytes in UTF-8, so the 50 kept characters are the first 150 bytes. The cut note is
// logged before the post.
TEST_F(TodayAssistantTest, LongMessageIsCutToFiftyCharactersAndTheLogSaysSo) {
  std::string typed;
  for (int i = 0; i < 60; ++i) typed += "字";
  mvtest::FakeClock ui;
  const mv::PostOutcome out = assistant_.SendTypedMessage(G(typed), &ui);
  EXPECT_TRUE(out.sent);
  EXPECT_TRUE(out.cut);
  const std::string kept = typed.substr(0, 50 * 3);
  EXPECT_EQ(page_.Calls(),
            (std::vector<std::string>{"look", "fill-editable " + kept + " +input", "click"}));
  EXPECT_EQ(activity_.lines,
            (std::vector<std::string>{"note 消息超过50字，已截断：" + kept, "posted " + kept}));
}

// A single look that finds no send area ends the post, with nothing filled.
TEST_F(TodayAssistantTest, TypedMessageOnAPageWithoutAChatBoxIsNotSent) {
  page_.box = "";
  mvtest::FakeClock ui;
  const mv::PostOutcome out = assistant_.SendTypedMessage("hi", &ui);
  EXPECT_FALSE(out.sent);
  EXPECT_EQ(page_.Calls(), std::vector<std::string>{"look"});
  EXPECT_EQ(page_.statuses, std::vector<std::string>{"未发送：页面上没有聊天框"});
}

// Today's look answers "none", so the post goes the classic way. Once the click stops emptying the
// box, the second message is reported as not sent.
TEST_F(TodayAssistantTest, ClassicPostCountsAsSentWhenTheBoxEmpties) {
  page_.box = "";
  page_.classicBox = true;
  mvtest::FakeClock ui;
  EXPECT_TRUE(assistant_.SendTypedMessage("hi", &ui).sent);
  EXPECT_EQ(page_.Calls(), (std::vector<std::string>{"look", "classic-fill hi", "classic-click"}));
  page_.takes = false;
  const mv::PostOutcome out = assistant_.SendTypedMessage("again", &ui);
  EXPECT_FALSE(out.sent);
  EXPECT_EQ(U(out.reason), "未发送：聊天框未清空");
  EXPECT_EQ(activity_.lines, (std::vector<std::string>{"posted hi", "note 未发送：聊天框未清空"}));
}

// A page that does not answer did not take the post: a request that failed is no empty box.
struct SilentPageCase {
  const char* name;
  int answersLeft;  // scripts answered before the page falls silent
  std::vector<std::string> calls;
};
MV_PRINT_CASE(SilentPageCase)

class SilentPageTest : public TodayAssistantTest,
                       public ::testing::WithParamInterface<SilentPageCase> {};

// `takes` is cleared and `classicContent` stays filled, yet the reason given is no response, not a
// box left full: an empty answer is not read as the box's state.
TEST_P(SilentPageTest, TypedMessageIsNotSentAndTheStatusBarSaysWhy) {
  page_.box = "";
  page_.classicBox = true;
  page_.takes = false;
  page_.answersLeft = GetParam().answersLeft;
  mvtest::FakeClock ui;
  const mv::PostOutcome out = assistant_.SendTypedMessage("hi", &ui);
  EXPECT_FALSE(out.sent);
  EXPECT_EQ(U(out.reason), "未发送：页面没有回应");
  EXPECT_EQ(page_.Calls(), GetParam().calls);
  EXPECT_EQ(page_.statuses, std::vector<std::string>{"未发送：页面没有回应"});
  EXPECT_EQ(activity_.lines, std::vector<std::string>{"note 未发送：页面没有回应"});
}

// Each case sets how many scripts the page answers before it falls silent, and the calls the page
// records before the post is given up.
const SilentPageCase kSilentPageCases[] = {
    // Nothing is filled into a page that answers no look.
    {"silent_from_the_start", 0, {}},
    // Today's look and the classic box's look answered; then the page went.
    {"silent_after_the_click", 2, {"look", "classic-fill hi", "classic-click"}},
};
INSTANTIATE_TEST_SUITE_P(Table, SilentPageTest, ::testing::ValuesIn(kSilentPageCases),
                         mvtest::CaseName());

}  // namespace
