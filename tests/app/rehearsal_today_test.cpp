// The rehearsal room's page as the site serves it today: its entries read by today's reader
// as the room wrote them, its send area as chosen, and the server's record of input events.
#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/rehearsal/room.h"
#include "app/rehearsal/room_markup.h"
#include "app/rehearsal/room_markup_today.h"
#include "app/rehearsal/room_server.h"
#include "app/rehearsal/viewer_feed.h"
#include "base/codepage.h"
#include "chat/barrage_list.h"
#include "chat/chat_monitor.h"
#include "support/case_name.h"

namespace {

using mv::rehearsal::EntryKind;
using mv::rehearsal::Room;
using mv::rehearsal::RoomEntry;
using Json = nlohmann::json;

// Items as the page's script shows them: each with an id of its own.
std::string WithIds(const std::vector<std::string>& items) {
  // Each item gets an id made of a fixed prefix and 100000000000 + n, so the first item ends in
  // 100000000000 and the second in 100000000001. The ids stay distinct, and they keep twelve
  // digits for any list shorter than 900000000000 items.
  std::string html;
  int n = 0;
  for (const std::string& item : items) {
    // The first three characters of each item are dropped and an opening that carries the id takes
    // their place. This relies on every item starting with exactly that three-character start of
    // its own tag.
    html += "<li id=\"00000000-0000-4000-8000-" + std::to_string(100000000000 + n++) + "\"" +
            item.substr(3);
  }
  return html;
}

// Turns today's list markup into one line per entry the reader finds, such as "欢迎|21|name". The
// test then compares whole entries as plain strings.
std::vector<std::string> Read(const std::string& listHtml) {
  std::vector<std::string> out;
  // The markup is converted to GBK before the pass, and each pass starts from an empty state.
  // Entries seen in an earlier call therefore never hide entries in this one.
  const mv::BarrageListOutcome o =
      mv::RunBarrageListPass(mv::Utf8ToGbk(listHtml), mv::BarrageListState());
  for (const mv::ChatEntry& e : o.entries) {
    // The kind, nickname and text are converted back to UTF-8, but the level is appended as the
    // reader gives it.
    std::string line = mv::GbkToUtf8(e.kind) + "|" + e.level + "|" + mv::GbkToUtf8(e.nickname);
    // Only chat entries carry their text into the line. For gift entries the line stops at the
    // nickname, even though the gift was added with text.
    if (e.kind == mv::kKindChat) line += "|" + mv::GbkToUtf8(e.text);
    out.push_back(line);
  }
  return out;
}

TEST(TodayRoomMarkup, ReaderFindsEachKindAsTheRoomWroteIt) {
  // Every hostile nickname gets a fresh room. A name that breaks the markup therefore cannot spill
  // into the next case's reading.
  for (const std::string& name : mv::rehearsal::HostileNicknames()) {
    Room room(Room::Options{});
    room.Add(EntryKind::kEnter, name, 21, "", "form");
    // The gift text holds a quote and angle brackets. It is not part of the expected line, because
    // Read only appends text for chat entries.
    room.Add(EntryKind::kGift, name, 22, "火箭\"<x>", "form");
    room.Add(EntryKind::kChat, name, 23,
             "@vu " + name +
                 " a<b & \"c\"\xC2\xA0"
                 "d",
             "form");
    room.Add(EntryKind::kNoble, name, 100, "", "form");
    // The room's own sent text appears nowhere in the expected four lines. Only the entries added
    // to the room are read back.
    room.Send("主播的话");
    const auto view = room.PageView(mv::rehearsal::RoomMarkup::kToday);
    // The noble entry, added with level 100, is read back as a welcome line with that level. The
    // chat text comes back with its markup characters exactly as written, apart from the one
    // replaced character that is read as a space.
    EXPECT_EQ(Read(WithIds(view.items)),
              (std::vector<std::string>{"欢迎|21|" + name, "礼物|22|" + name,
                                        "弹幕|23|" + name + "|@vu " + name + " a<b & \"c\" d",
                                        "欢迎|100|" + name}))
        << name;
  }
}

TEST(TodayRoomMarkup, PageHasTheSendAreaAsChosen) {
  // An empty page view is enough here, because only the send area and the page's fixed parts are
  // checked.
  mv::rehearsal::RoomPageView view;
  mv::rehearsal::SendAreaOptions send;
  send.box = mv::rehearsal::RoomSendBox::kTextarea;
  send.cooldownSeconds = 5;
  std::string page = mv::rehearsal::RenderTodayRoomPage(view, send);
  // With the textarea box, the input is a textarea limited to 50 characters.
  EXPECT_NE(page.find("<textarea class=\"ChatSend-txt\" maxlength=\"50\""), std::string::npos);
  // The chosen cooldown is written as a data attribute on the send button, which here is a div.
  EXPECT_NE(page.find("<div class=\"ChatSend-button\" data-cooldown=\"5\">发送</div>"),
            std::string::npos);
  EXPECT_NE(page.find("id=\"js-barrage-list\""), std::string::npos);
  EXPECT_NE(page.find("Barrage-toolbarClear"), std::string::npos);
  // Today's page has no classic chat container. The classic page is checked for that container in
  // the server test below.
  EXPECT_EQ(page.find("js-chat-cont"), std::string::npos);

  // Both the box kind and the barred flag change before this render. The checks cannot tell which
  // option causes which of the changes below.
  send.box = mv::rehearsal::RoomSendBox::kEditable;
  send.barred = true;
  page = mv::rehearsal::RenderTodayRoomPage(view, send);
  EXPECT_NE(page.find("<div class=\"ChatSend-txt\" contenteditable=\"true\""), std::string::npos);
  // Barred gives a grey button element with cooldown 0, although cooldownSeconds is still 5 from
  // the first render.
  EXPECT_NE(
      page.find("<button class=\"ChatSend-button is-gray\" data-cooldown=\"0\">发送</button>"),
      std::string::npos);
}

TEST(TodayRoomServer, ServesBothPagesAndRecordsInputEvents) {
  Room::Options options;
  options.markup = mv::rehearsal::RoomMarkup::kToday;
  Room room(options);
  // The server is given the room by reference, so entries added to the room after Start show up in
  // the pages and feeds it serves.
  mv::rehearsal::RoomServer server(room, mv::rehearsal::ServerOptions{});
  ASSERT_TRUE(server.Start());
  httplib::Client client("127.0.0.1", server.port());
  room.Add(EntryKind::kNoble, "贵族", 100, "", "form");
  // With today's markup chosen for the room, "/9999" serves today's page with the send area, and
  // "/9999/classic" still serves the classic page.
  auto today = client.Get("/9999");
  ASSERT_TRUE(today);
  EXPECT_NE(today->body.find("ChatSend-txt"), std::string::npos);
  EXPECT_NE(today->body.find("is-noble"), std::string::npos);
  auto classic = client.Get("/9999/classic");
  ASSERT_TRUE(classic);
  EXPECT_NE(classic->body.find("js-chat-cont"), std::string::npos);
  // Asking for today's markup lists the one noble entry. The same feed without markup=today lists
  // no items at all.
  auto feed = client.Get("/room/feed?markup=today&after=0");
  ASSERT_TRUE(feed);
  EXPECT_EQ(Json::parse(feed->body)["items"].size(), 1u);
  EXPECT_EQ(Json::parse(client.Get("/room/feed?after=0")->body)["items"].size(), 0u);

  // The posts are recorded in the order sent. Each check below uses the index of its post.
  ASSERT_TRUE(client.Post("/room/send?input=1&at=1500", "甲", "text/plain;charset=UTF-8"));
  ASSERT_TRUE(client.Post("/room/send?input=0", "乙", "text/plain;charset=UTF-8"));
  ASSERT_TRUE(client.Post("/room/send?at=-3", "丙", "text/plain;charset=UTF-8"));
  ASSERT_TRUE(client.Post("/room/send?at=12x", "丁", "text/plain;charset=UTF-8"));
  const Json posts = Json::parse(client.Get("/room/posts")->body);
  ASSERT_EQ(posts.size(), 4u);
  EXPECT_EQ(posts[0]["input"], true);
  EXPECT_EQ(posts[1]["input"], false);
  // The page's clock at the click, when it gave a whole number of ms.
  EXPECT_EQ(posts[0].value("pageMs", -1), 1500);
  for (size_t i = 1; i < 4; ++i) EXPECT_FALSE(posts[i].contains("pageMs")) << posts[i].dump();
  server.Stop();
}

// ---- Gift lines: the gift's name and count on both pages ----

struct GiftLineCase {
  // The case's name, used by CaseName for the test's name.
  const char* name;
  mv::rehearsal::RoomMarkup markup;
  std::string gift;
  int count;
  std::string readGift;  // as the program's reader takes it (UTF-8)
  // The count as read back, in UTF-8. It is empty when the page writes no count.
  std::string readCount;
};
MV_PRINT_CASE(GiftLineCase)

// The gift entries the program's reader for that page takes from the room's items.
std::vector<mv::ChatEntry> ReadGifts(const Room& room, mv::rehearsal::RoomMarkup markup) {
  const auto view = room.PageView(markup);
  if (markup == mv::rehearsal::RoomMarkup::kToday) {
    return mv::RunBarrageListPass(mv::Utf8ToGbk(WithIds(view.items)), mv::BarrageListState())
        .entries;
  }
  // The classic items are wrapped with a clear link before the list and a new-messages notice
  // after it. These are the surroundings the monitor pass is fed here.
  std::string container = "<a>清屏</a><ul>";
  for (const std::string& item : view.items) container += item;
  container += "</ul><div><span>1条新消息</span></div>";
  // The monitor pass gets an empty first argument, the GBK container and a fresh state.
  return mv::RunMonitorPass("", mv::Utf8ToGbk(container), mv::MonitorState()).entries;
}

class RoomGiftLineTest : public ::testing::TestWithParam<GiftLineCase> {};

TEST_P(RoomGiftLineTest, ReaderTakesTheGiftAndCountTheRoomShows) {
  const GiftLineCase& c = GetParam();
  Room room(Room::Options{});
  // The giver's level, 22, is fixed. Only the gift name, count and markup change from case to
  // case.
  room.Add(EntryKind::kGift, "送礼的人", 22, c.gift, "form", c.count);
  const std::vector<mv::ChatEntry> read = ReadGifts(room, c.markup);
  // Exactly one entry must come back, so the gift line is neither lost nor split into two entries.
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(mv::GbkToUtf8(read[0].kind), "礼物");
  EXPECT_EQ(mv::GbkToUtf8(read[0].nickname), "送礼的人");
  EXPECT_EQ(mv::GbkToUtf8(read[0].gift), c.readGift);
  EXPECT_EQ(mv::GbkToUtf8(read[0].count), c.readCount);
}

using mv::rehearsal::RoomMarkup;
// Markup characters and a literal "&amp;" in the name come back unchanged on both pages. The
// room's escaping and the reader's unescaping therefore cancel out exactly once. An empty name
// still gives its count.
const GiftLineCase kGiftLineCases[] = {
    {"ClassicOne", RoomMarkup::kClassic, "火箭", 1, "火箭", "1"},
    {"ClassicTen", RoomMarkup::kClassic, "荧光棒", 10, "荧光棒", "10"},
    {"ClassicMarkupInTheName", RoomMarkup::kClassic, "火箭\"<x>&amp;", 2, "火箭\"<x>&amp;", "2"},
    {"ClassicNoName", RoomMarkup::kClassic, "", 3, "", "3"},
    // Today's page writes the count only for more than one.
    {"TodayOne", RoomMarkup::kToday, "火箭", 1, "火箭", ""},
    {"TodayTen", RoomMarkup::kToday, "荧光棒", 10, "荧光棒", "10"},
    {"TodayMarkupInTheName", RoomMarkup::kToday, "火箭\"<x>&amp;", 2, "火箭\"<x>&amp;", "2"},
    {"TodayNoName", RoomMarkup::kToday, "", 3, "", "3"},
};
INSTANTIATE_TEST_SUITE_P(Table, RoomGiftLineTest, ::testing::ValuesIn(kGiftLineCases),
                         mvtest::CaseName());

TEST(TodayRoomServer, AddTakesAGiftsNameAndCount) {
  Room room(Room::Options{});
  mv::rehearsal::RoomServer server(room, mv::rehearsal::ServerOptions{});
  ASSERT_TRUE(server.Start());
  httplib::Client client("127.0.0.1", server.port());
  const char* form = "application/x-www-form-urlencoded";
  auto named = client.Post("/room/add",
                           "kind=gift&nickname=a&level=5&gift=%E7%81%AB%E7%AE%AD&count=10", form);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->status, 200);
  auto byText =
      client.Post("/room/add", "kind=gift&nickname=b&level=5&text=%E9%B1%BC%E4%B8%B8", form);
  ASSERT_TRUE(byText);
  EXPECT_EQ(byText->status, 200);
  // Count on an entry that is not a gift: not taken.
  ASSERT_TRUE(client.Post("/room/add", "kind=enter&nickname=c&level=5&count=abc", form));
  // Zero, a negative number, one past 999999, a trailing letter and a word are each refused with
  // status 400 and the same message.
  for (const char* bad : {"0", "-1", "1000000", "2x", "abc"}) {
    auto refused =
        client.Post("/room/add", std::string("kind=gift&nickname=d&level=5&count=") + bad, form);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400) << bad;
    EXPECT_NE(refused->body.find("count must be a whole number from 1 to 999999"),
              std::string::npos);
  }
  const Json emitted = Json::parse(client.Get("/room/emitted")->body);
  // Three entries were emitted: the two gifts and the enter entry. None of the refused posts added
  // an entry.
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[0]["text"], "火箭");
  EXPECT_EQ(emitted[0]["count"], 10);
  EXPECT_EQ(emitted[1]["text"], "鱼丸");
  EXPECT_EQ(emitted[1]["count"], 1);
  EXPECT_FALSE(emitted[2].contains("count"));
  server.Stop();
}

}  // namespace
