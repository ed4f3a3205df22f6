// The rehearsal room's page as the site serves it today, in the real browser engine (the
// companion), read and posted into the way the assistant does it: today's reader over the
// list's innerHTML, posts through the send area with an input event, the cooldown and a
// gray button.  And no script of the program's own raises an error on a page without the
// elements it looks for.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "app/rehearsal/room.h"
#include "app/rehearsal/room_markup_today.h"
#include "app/rehearsal/room_server.h"
#include "app/rehearsal/viewer_feed.h"
#include "base/codepage.h"
#include "browser/browser_view.h"
#include "chat/barrage_list.h"
#include "chat/barrage_scripts.h"
#include "chat/chat_monitor.h"
#include "chat/chat_page.h"
#include "chat/clock.h"
#include "chat/page_script.h"
#include "chat/post_message.h"
#include "e2e/room_in_browser.h"

namespace {

using mv::rehearsal::EntryKind;
using mv::rehearsal::RoomSendBox;
using roomtest::E;
using roomtest::G;
using roomtest::ViewPage;

class TodayRoomTest : public roomtest::RoomInBrowser {
 protected:
  void StartRoom(RoomSendBox box, int cooldown = 3, bool barred = false) {
    mv::rehearsal::Room::Options options;
    options.markup = mv::rehearsal::RoomMarkup::kToday;
    options.send.box = box;
    options.send.cooldownSeconds = cooldown;
    options.send.barred = barred;
    RoomInBrowser::StartRoom(options);
  }
};

TEST_F(TodayRoomTest, ReaderFindsEveryViewersEntryInThePage) {
  StartRoom(RoomSendBox::kEditable);
  const auto& names = mv::rehearsal::HostileNicknames();
  for (const std::string& name : names) room_->Add(EntryKind::kEnter, name, 21, "", "form");
  const int32_t view = Open(mv::rehearsal::kRoomPath);
  for (const std::string& name : names) {
    room_->Add(EntryKind::kChat, name, 40, "@vu " + name + " a<b & \"c\"", "form");
    room_->Add(EntryKind::kGift, name, 30, "火箭", "form");
  }
  room_->Add(EntryKind::kNoble, "贵族\"<甲>", 100, "", "form");
  const size_t expected = names.size() * 3 + 1;
  mv::BarrageListState state;
  std::vector<mv::ChatEntry> seen;
  ASSERT_TRUE(mvtest::PumpUntil(
      [&] {
        const mv::BarrageListOutcome out = mv::RunBarrageListPass(
            control_->GetElementInnerHtml(view, "", true, mv::kBarrageListSelector), state);
        state = out.state;
        seen.insert(seen.end(), out.entries.begin(), out.entries.end());
        return seen.size() >= expected;
      },
      20000))
      << seen.size() << " of " << expected;
  ASSERT_EQ(seen.size(), expected);
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(seen[i].kind, mv::kKindWelcome);
    EXPECT_EQ(mv::GbkToUtf8(seen[i].nickname), names[i]);
    EXPECT_EQ(seen[i].level, "21");
  }
  const mv::ChatEntry& chat = seen[names.size()];
  EXPECT_EQ(chat.kind, mv::kKindChat);
  EXPECT_EQ(mv::GbkToUtf8(chat.text), "@vu " + names[0] + " a<b & \"c\"");
  EXPECT_EQ(seen.back().level, "100");
  EXPECT_EQ(mv::GbkToUtf8(seen.back().nickname), "贵族\"<甲>");
  EXPECT_EQ(state.seenIds.size(), expected);
  EXPECT_FALSE(ScriptError().has_value()) << ScriptError()->text;
}

struct BoxCase {
  const char* name;
  RoomSendBox box;
};

class TodayPostTest : public TodayRoomTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(TodayPostTest, PostsExactlyWithAnInputEventAndWaitsOutTheCooldown) {
  StartRoom(GetParam().box, /*cooldown=*/1);
  const int32_t view = Open(mv::rehearsal::kRoomPath);
  ViewPage page(control_, view);
  mv::RealClock clock(1.0);
  const std::vector<std::string> messages = {
      "欢迎 ※引号\"先生\"※ <b>粗</b> &amp; ${x} `y` \\n",
      "感谢 ※小丑'); alert(1); ('※ 礼物 😀",
  };
  for (const std::string& m : messages) {
    const mv::PostOutcome out = mv::PostMessageOnPage(page, clock, G(m));
    EXPECT_TRUE(out.sent) << mv::GbkToUtf8(out.reason);
  }
  ASSERT_TRUE(mvtest::PumpUntil([&] { return room_->Posts().size() >= messages.size(); }));
  const auto posts = room_->Posts();
  ASSERT_EQ(posts.size(), messages.size());
  for (size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(posts[i].text, messages[i]);
    EXPECT_TRUE(posts[i].input);
  }
  // The second post waited for the button: its click came at least the cooldown after the
  // first, by the page's clock.
  ASSERT_GE(posts[0].pageMs, 0);
  EXPECT_GE(posts[1].pageMs - posts[0].pageMs, 990);
  EXPECT_FALSE(ScriptError().has_value()) << ScriptError()->text;
}

INSTANTIATE_TEST_SUITE_P(Boxes, TodayPostTest,
                         ::testing::Values(BoxCase{"textarea", RoomSendBox::kTextarea},
                                           BoxCase{"editable", RoomSendBox::kEditable}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TodayRoomTest, GrayButtonWithoutANumberGetsNoClick) {
  StartRoom(RoomSendBox::kEditable, 3, /*barred=*/true);
  const int32_t view = Open(mv::rehearsal::kRoomPath);
  ViewPage page(control_, view);
  mv::RealClock clock(1.0);
  const mv::PostOutcome out = mv::PostMessageOnPage(page, clock, G("你好"));
  EXPECT_FALSE(out.sent);
  EXPECT_TRUE(out.barred);
  EXPECT_EQ(out.reason, mv::kBarredText);
  EXPECT_TRUE(room_->Posts().empty());
}

TEST_F(TodayRoomTest, ProgramsScriptsRaiseNoErrorOnAPageWithoutTheirElements) {
  StartRoom(RoomSendBox::kEditable);
  const int32_t view = Open("/");  // the directory page: neither list, no send box
  EXPECT_EQ(control_->GetElementInnerHtml(view, "", true, mv::kContainerSelector), "");
  EXPECT_EQ(control_->GetElementInnerHtml(view, "", true, mv::kBannerSelector), "");
  control_->SetElementValue(view, "", true, mv::kChatBoxSelector, "x");
  control_->ClickElement(view, "", true, mv::kSendButtonSelector);
  ViewPage page(control_, view);
  EXPECT_EQ(page.EvaluateScript(view, mv::PageKindScript()), "");
  mv::RealClock clock(1.0);
  const mv::PostOutcome out = mv::PostMessageOnPage(page, clock, G("你好"));
  EXPECT_FALSE(out.sent);
  EXPECT_EQ(out.reason, mv::kNoChatBoxText);
  // A last request, so that the scripts above have all run.
  EXPECT_EQ(page.EvaluateScript(view, mv::ClassicBoxScript()), "none");
  EXPECT_FALSE(ScriptError().has_value()) << ScriptError()->text;
}

}  // namespace
