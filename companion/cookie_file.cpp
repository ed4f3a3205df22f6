/*
 * Converts between the profile's cookies and the lines of the companion's cookie file, with no
 * shared state. ToStored splits a cookie into an origin URL and the form that is written, and
 * FromStored joins them back. EncodeCookieFile writes the first line and then one
 * origin-tab-cookie line per cookie through ToStored. DecodeCookieFile checks the first line and
 * reads the rest back, skipping any line that fails.
 */
#include "cookie_file.h"

#include <QDateTime>

namespace cefview {
namespace {

constexpr char kFirstLine[] = "cefview-cookies 1";

// A domain without a leading dot counts as host-only: "example.com" is host-only, while
// ".example.com" is a domain cookie.
bool HostOnly(const QNetworkCookie& cookie) { return !cookie.domain().startsWith(u'.'); }

}  // namespace

StoredCookie ToStored(const QNetworkCookie& cookie) {
  StoredCookie stored{QUrl(), cookie};
  QString host = cookie.domain();
  if (HostOnly(cookie)) {
    stored.cookie.setDomain(QString());
  } else {
    host.remove(0, 1);
  }
  stored.origin.setScheme(cookie.isSecure() ? QStringLiteral("https") : QStringLiteral("http"));
  stored.origin.setHost(host);
  stored.origin.setPath(QStringLiteral("/"));
  return stored;
}

QNetworkCookie FromStored(const StoredCookie& stored) {
  QNetworkCookie cookie = stored.cookie;
  // Only host-only cookies were stored without a domain, so only they take it back from the
  // origin.
  if (cookie.domain().isEmpty()) cookie.setDomain(stored.origin.host());
  return cookie;
}

QByteArray EncodeCookieFile(const QList<QNetworkCookie>& cookies) {
  QByteArray out = QByteArray(kFirstLine) + '\n';
  for (const QNetworkCookie& cookie : cookies) {
    const StoredCookie stored = ToStored(cookie);
    const QByteArray origin = stored.origin.toEncoded();
    const QByteArray raw = stored.cookie.toRawForm(QNetworkCookie::Full);
    // A line break inside the raw form would split the line and corrupt the file, so such a cookie
    // is left out.
    if (origin.isEmpty() || raw.contains('\n') || raw.contains('\r')) continue;
    out += origin + '\t' + raw + '\n';
  }
  return out;
}

QList<StoredCookie> DecodeCookieFile(const QByteArray& file, const QDateTime& now) {
  QList<StoredCookie> out;
  const QList<QByteArray> lines = file.split('\n');
  // A file without exactly this first line, an empty file included, gives no cookies at all.
  if (lines.isEmpty() || lines.front() != kFirstLine) return out;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray& line = lines[i];
    const qsizetype tab = line.indexOf('\t');
    // This skips lines with no tab or with an empty origin, including the empty piece after the
    // final newline.
    if (tab <= 0) continue;
    const QUrl origin = QUrl::fromEncoded(line.left(tab), QUrl::StrictMode);
    const QList<QNetworkCookie> parsed = QNetworkCookie::parseCookies(line.mid(tab + 1));
    if (!origin.isValid() || origin.host().isEmpty() || parsed.size() != 1) continue;
    const QNetworkCookie& cookie = parsed.front();
    // Session cookies are kept whatever `now` is; a persistent cookie expiring at or before `now`
    // is dropped.
    if (!cookie.isSessionCookie() && cookie.expirationDate() <= now) continue;
    out.push_back(StoredCookie{origin, cookie});
  }
  return out;
}

}  // namespace cefview
