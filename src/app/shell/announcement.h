// The announcement fetched at start-up: a UTF-8 text file "/lol/lntr.txt" on the announcement
// server holding three fields, each a marker, the value and "】":
//   标题【title】  链接【link】  版本【1.5】
// anywhere in the text, in any order.  Only the first marker of each kind counts; its value
// ends at the first "】" after it and is taken as it is.  A missing field stays empty (0).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/shell/favorites.h"
#include "base/text.h"

namespace mv {

struct Announcement {
  Text title;
  Text link;
  double version = 0;
};

// The three fields of the announcement text (GBK).  version is the leading decimal number of
// its value (0 when the value does not start with one).
Announcement ParseAnnouncement(std::string_view gbkText);

// The body taken up to its first zero byte and decoded from UTF-8 to GBK, then parsed.
Announcement DecodeAnnouncement(std::string_view body);

// "http://" + host + "/lol/lntr.txt"; host is host[:port].
std::string AnnouncementUrl(std::string_view host);

// Fetches and parses the announcement from host (AnnounceHost() by default, see
// net/service_hosts.h).  An unreachable host, an error or an empty body gives the empty
// announcement; the fetch gives up after kShellFetchLimitMs.  fetch replaces the real fetch
// (tests).
Announcement FetchAnnouncement(std::string_view host, const FetchBytesFn& fetch = {});
Announcement FetchAnnouncement();

// What pressing 标签5 hands to the system's URL opener for the announcement's link (GBK): the
// link in UTF-8 when it is an http or https address (scheme in any case, something after
// it), else the empty
// text (a refusal is an info line in mv.app).
std::string AnnouncementLinkToOpen(const Text& link);

// Opens the announcement's link with `open` (the system's URL opener by default) when
// AnnouncementLinkToOpen allows it; nothing happens otherwise.
void OpenAnnouncementLink(const Text& link, const std::function<void(std::string_view)>& open = {});

}  // namespace mv
