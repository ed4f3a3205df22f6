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

namespace {

using mv::rehearsal::EntryKind;
using mv::rehearsal::Room;
using mv::rehearsal::RoomEntry;
using Json = nlohmann::json;

// Items as the page's script shows them: each with an id of its own.
std::string WithIds(const std::vector<std::string>& items) {
  std::string html;
  int n = 0;
  for (const std::string& item : items) {
    html += "<li id=\"00000000-0000-4000-8000-" + std::to_string(100000000000 + n++) + "\"" +
            item.substr(3);
  }
  return html;
}

std::vector<std::string> Read(const std::string& listHtml) {
  std::vector<std::string> out;
  const mv::BarrageListOutcome o =
      mv::RunBarrageListPass(mv::Utf8ToGbk(listHtml), mv::BarrageListState());
  for (const mv::ChatEntry& e : o.entries) {
    std::string line = mv::GbkToUtf8(e.kind) + "|" + e.level + "|" + mv::GbkToUtf8(e.nickname);
    if (e.kind == mv::kKindChat) line += "|" + mv::GbkToUtf8(e.text);
    out.push_back(line);
  }
  return out;
}

TEST(TodayRoomMarkup, ReaderFindsEachKindAsTheRoomWroteIt) {
  for (const std::string& name : mv::rehearsal::HostileNicknames()) {
    Room room(Room::Options{});
    room.Add(EntryKind::kEnter, name, 21, "", "form");
    room.Add(EntryKind::kGift, name, 22, "火箭\"<x>", "form");
    room.Add(EntryKind::kChat, name, 23,
             "@vu " + name +
                 " a<b & \"c\"\xC2\xA0"
                 "d",
             "form");
    room.Add(EntryKind::kNoble, name, 100, "", "form");
    room.Send("主播的话");
    const auto view = room.PageView(mv::rehearsal::RoomMarkup::kToday);
    EXPECT_EQ(Read(WithIds(view.items)),
              (std::vector<std::string>{"欢迎|21|" + name, "礼物|22|" + name,
                                        "弹幕|23|" + name + "|@vu " + name + " a<b & \"c\" d",
                                        "欢迎|100|" + name}))
        << name;
  }
}

TEST(TodayRoomMarkup, PageHasTheSendAreaAsChosen) {
  mv::rehearsal::RoomPageView view;
  mv::rehearsal::SendAreaOptions send;
  send.box = mv::rehearsal::RoomSendBox::kTextarea;
  send.cooldownSeconds = 5;
  std::string page = mv::rehearsal::RenderTodayRoomPage(view, send);
  EXPECT_NE(page.find("<textarea class=\"ChatSend-txt\" maxlength=\"50\""), std::string::npos);
  EXPECT_NE(page.find("<div class=\"ChatSend-button\" data-cooldown=\"5\">发送</div>"),
            std::string::npos);
  EXPECT_NE(page.find("id=\"js-barrage-list\""), std::string::npos);
  EXPECT_NE(page.find("Barrage-toolbarClear"), std::string::npos);
  EXPECT_EQ(page.find("js-chat-cont"), std::string::npos);

  send.box = mv::rehearsal::RoomSendBox::kEditable;
  send.barred = true;
  page = mv::rehearsal::RenderTodayRoomPage(view, send);
  EXPECT_NE(page.find("<div class=\"ChatSend-txt\" contenteditable=\"true\""), std::string::npos);
  EXPECT_NE(
      page.find("<button class=\"ChatSend-button is-gray\" data-cooldown=\"0\">发送</button>"),
      std::string::npos);
}

TEST(TodayRoomServer, ServesBothPagesAndRecordsInputEvents) {
  Room::Options options;
  options.markup = mv::rehearsal::RoomMarkup::kToday;
  Room room(options);
  mv::rehearsal::RoomServer server(room, mv::rehearsal::ServerOptions{});
  ASSERT_TRUE(server.Start());
  httplib::Client client("127.0.0.1", server.port());
  room.Add(EntryKind::kNoble, "贵族", 100, "", "form");
  auto today = client.Get("/9999");
  ASSERT_TRUE(today);
  EXPECT_NE(today->body.find("ChatSend-txt"), std::string::npos);
  EXPECT_NE(today->body.find("is-noble"), std::string::npos);
  auto classic = client.Get("/9999/classic");
  ASSERT_TRUE(classic);
  EXPECT_NE(classic->body.find("js-chat-cont"), std::string::npos);
  auto feed = client.Get("/room/feed?markup=today&after=0");
  ASSERT_TRUE(feed);
  EXPECT_EQ(Json::parse(feed->body)["items"].size(), 1u);
  EXPECT_EQ(Json::parse(client.Get("/room/feed?after=0")->body)["items"].size(), 0u);

  ASSERT_TRUE(client.Post("/room/send?input=1", "甲", "text/plain;charset=UTF-8"));
  ASSERT_TRUE(client.Post("/room/send?input=0", "乙", "text/plain;charset=UTF-8"));
  const Json posts = Json::parse(client.Get("/room/posts")->body);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["input"], true);
  EXPECT_EQ(posts[1]["input"], false);
  server.Stop();
}

}  // namespace
