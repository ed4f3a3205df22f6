/*
 * Fetches the announcement file over plain http from a host, either through a given fetch function
 * or the default fetcher. The body is cut at its first NUL and converted from UTF-8 to GBK. Title,
 * link and version are then taken from between GBK markers. Before a link is opened, it is
 * converted back to UTF-8 and must start with an http or https scheme.
 */
#include "app/shell/announcement.h"

#include <cctype>

#include "base/codepage.h"
#include "base/log.h"
#include "net/fetch.h"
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
  // The markers are built on the first call and never destroyed.
  static const Markers* markers = new Markers;
  return *markers;
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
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
  // Anything after a NUL byte is ignored before the GBK conversion.
  if (zero != std::string_view::npos) body = body.substr(0, zero);
  return ParseAnnouncement(Utf8TextToGbk(body));
}

std::string AnnouncementUrl(std::string_view host) {
  return "http://" + std::string(host) + "/lol/lntr.txt";
}

Announcement FetchAnnouncement(std::string_view host, const FetchBytesFn& fetch) {
  const std::string url = AnnouncementUrl(host);
  // With no fetch function given, the default fetcher is used.
  return DecodeAnnouncement(fetch ? fetch(url) : FetchUrlBytesWithin(url));
}

Announcement FetchAnnouncement() { return FetchAnnouncement(AnnounceHost()); }

std::string AnnouncementLinkToOpen(const Text& link) {
  const std::string utf8 = GbkToUtf8(link);
  for (std::string_view scheme : {"http://", "https://"}) {
    if (utf8.size() > scheme.size() && StartsWithIgnoringCase(utf8, scheme)) return utf8;
  }
  MV_LOG_INFO(log::kApp) << "announcement link not opened (not an http or https address): \""
                         << utf8 << "\"";
  return std::string();
}

void OpenAnnouncementLink(const Text& link, const std::function<void(std::string_view)>& open) {
  const std::string url = AnnouncementLinkToOpen(link);
  if (url.empty()) return;
  if (open) {
    open(url);
  } else {
    OpenUrlWithSystem(url);
  }
}

}  // namespace mv
