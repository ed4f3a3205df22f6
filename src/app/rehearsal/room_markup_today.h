// The rehearsal room's page as the site has laid out a live room since about 2019: a list of
// li.Barrage-listItem entries (ids made by the page's script in the browser), badges before
// the nickname, the nickname in a title, and the send area .ChatSend-txt / .ChatSend-button
// with its cooldown.  Written from the shared description of that page; all texts UTF-8.
#pragma once

#include <string>

#include "app/rehearsal/room_markup.h"

namespace mv::rehearsal {

enum class RoomMarkup { kClassic, kToday };
enum class RoomSendBox { kTextarea, kEditable };

// The page's send area.
struct SendAreaOptions {
  RoomSendBox box = RoomSendBox::kEditable;
  int cooldownSeconds = 3;  // the button stays gray this long after a post it took
  bool barred = false;      // the button is gray without a number for good (a muted reader)
};

// "classic"/"today", "textarea"/"editable"; false for another word.
bool MarkupFromName(std::string_view name, RoomMarkup& markup);
bool SendBoxFromName(std::string_view name, RoomSendBox& box);

// One "<li>" of today's list (without its id: the page's script gives every entry a random
// UUID when it shows it).  A noble entering is an entry of the list on this page.
std::string RenderTodayItem(const RoomEntry& entry);

std::string RenderTodayRoomPage(const RoomPageView& view, const SendAreaOptions& send);

}  // namespace mv::rehearsal
