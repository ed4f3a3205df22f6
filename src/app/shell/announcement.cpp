#include "app/shell/announcement.h"

#include "base/codepage.h"
#include "net/service_hosts.h"
#include "web/encodings.h"

namespace mv {
namespace {

// The markers in GBK.
struct Markers {
  Text title = Utf8ToGbk("标题【");
  Text link = Utf8ToGbk("链接【");
  Text version = Utf8ToGbk("版本【");
  Text close = Utf8ToGbk("】");
};

const Markers& AnnouncementMarkers() {
  static const Markers* markers = new Markers;
  return *markers;
}

}  // namespace

Announcement ParseAnnouncement(std::string_view gbkText) {
  const Markers& m = AnnouncementMarkers();
  Announcement a;
  a.title = TextBetween(gbkText, m.title, m.close);
  a.link = TextBetween(gbkText, m.link, m.close);
  a.version = TextToNumber(TextBetween(gbkText, m.version, m.close));
  return a;
}

Announcement DecodeAnnouncement(std::string_view body) {
  const size_t zero = body.find('\0');
  if (zero != std::string_view::npos) body = body.substr(0, zero);
  return ParseAnnouncement(Utf8TextToGbk(body));
}

std::string AnnouncementUrl(std::string_view host) {
  return "http://" + std::string(host) + "/lol/lntr.txt";
}

Announcement FetchAnnouncement(std::string_view host, const FetchBytesFn& fetch) {
  const std::string url = AnnouncementUrl(host);
  return DecodeAnnouncement(fetch ? fetch(url) : FetchUrlBytesWithin(url));
}

Announcement FetchAnnouncement() { return FetchAnnouncement(AnnounceHost()); }

}  // namespace mv
