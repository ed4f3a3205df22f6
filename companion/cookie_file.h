// The companion's own copy of the profile's cookies.
//
// The engine writes its cookie database in batches, up to half a minute after a change, and
// finishes the last batch only when its profile is torn down in an orderly way.  A companion
// that is killed, or whose shutdown is cut short, would lose a login made just before.  So
// the companion also keeps every cookie in a small file of its own beside the engine's data:
// written as soon as cookies change and once more when the companion ends, read back into
// the profile at start.
//
// File: the line "cefview-cookies 1", then one line per cookie: the origin URL the cookie
// belongs to, a tab, and the cookie in Set-Cookie form.  A host-only cookie is written
// without a domain attribute and its origin names the host; a domain cookie keeps its domain
// attribute (with the leading dot).  Lines that cannot be read are skipped.
#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkCookie>
#include <QString>
#include <QUrl>

namespace cefview {

inline constexpr char kCookieFileName[] = "cefview-cookies";

struct StoredCookie {
  QUrl origin;
  QNetworkCookie cookie;
};

// The origin a cookie is set for, and the cookie as it is written (host-only cookies lose
// their domain: the origin carries it).
StoredCookie ToStored(const QNetworkCookie& cookie);

// The whole file for these cookies.
QByteArray EncodeCookieFile(const QList<QNetworkCookie>& cookies);

// The cookies of a file; expired cookies (as of `now`) are left out.
QList<StoredCookie> DecodeCookieFile(const QByteArray& file, const QDateTime& now);

// The cookies of a file as the engine reports them (domain restored), for comparisons.
QNetworkCookie FromStored(const StoredCookie& stored);

}  // namespace cefview
