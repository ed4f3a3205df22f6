/*
 * Checks that cookies survive EncodeCookieFile then DecodeCookieFile against a fixed clock, coming
 * back with the origin they go to the engine with and, through FromStored, the same raw form,
 * identifier and session kind. It also checks that expired cookies and bad lines are dropped, and
 * that text not made by EncodeCookieFile decodes to nothing.
 */
#include "cookie_file.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include "support/case_name.h"

namespace cefview {
namespace {

// A fixed "now" keeps expiry checks off the real clock, so kNow.addDays(30) is always in the
// future and kNow.addSecs(-1) has always just expired.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-06-01T12:00:00Z"), Qt::ISODate);

QNetworkCookie Cookie(const char* name, const char* value, const char* domain,
                      const char* path = "/") {
  QNetworkCookie c(name, value);
  c.setDomain(QString::fromLatin1(domain));
  c.setPath(QString::fromLatin1(path));
  return c;
}

struct Case {
  const char* name;
  QNetworkCookie cookie;
  const char* origin;  // as it goes to the engine with the cookie
};
MV_PRINT_CASE(Case)

QNetworkCookie Secure(QNetworkCookie c) {
  c.setSecure(true);
  c.setHttpOnly(true);
  return c;
}
QNetworkCookie Expiring(QNetworkCookie c, const QDateTime& when) {
  c.setExpirationDate(when);
  return c;
}

// In these cases the origin's host drops a domain's leading dot, keeps the cookie's path out, and
// uses https only for the secure cookie.
const Case kCases[] = {
    {"host_only_session", Cookie("session", "logged-in", "127.0.0.1"), "http://127.0.0.1/"},
    {"domain_cookie", Cookie("uid", "42", ".douyu.com", "/room"), "http://douyu.com/"},
    {"secure_http_only", Secure(Cookie("t", "a=b", "www.douyu.com")), "https://www.douyu.com/"},
    {"expires_later", Expiring(Cookie("k", "v", ".douyu.com"), kNow.addDays(30)),
     "http://douyu.com/"},
};

class CookieFileRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(CookieFileRoundTrip, CookieComesBackAsTheEngineReportedIt) {
  const Case& c = GetParam();
  const QList<StoredCookie> back = DecodeCookieFile(EncodeCookieFile({c.cookie}), kNow);
  ASSERT_EQ(back.size(), 1);
  EXPECT_EQ(back[0].origin.toString().toStdString(), c.origin);
  const QNetworkCookie restored = FromStored(back[0]);
  EXPECT_EQ(restored.toRawForm().toStdString(), c.cookie.toRawForm().toStdString());
  EXPECT_TRUE(restored.hasSameIdentifier(c.cookie));
  EXPECT_EQ(restored.isSessionCookie(), c.cookie.isSessionCookie());
  // A host-only cookie goes to the engine without a domain, so it stays host-only.
  EXPECT_EQ(back[0].cookie.domain().isEmpty(), !c.cookie.domain().startsWith(u'.'));
}

INSTANTIATE_TEST_SUITE_P(Cookies, CookieFileRoundTrip, ::testing::ValuesIn(kCases),
                         mvtest::CaseName());

TEST(CookieFile, ExpiredCookiesAndBadLinesAreLeftOut) {
  // Three lines follow the encoded file: one with no tab, one with an empty origin, and one with
  // an origin but no cookie text.
  const QByteArray file =
      EncodeCookieFile({Expiring(Cookie("old", "1", "a.example"), kNow.addSecs(-1)),
                        Cookie("kept", "2", "a.example")}) +
      "not a line\n\tno-origin=1\nhttp://b.example/\t\n";
  const QList<StoredCookie> back = DecodeCookieFile(file, kNow);
  ASSERT_EQ(back.size(), 1);
  EXPECT_EQ(back[0].cookie.name(), "kept");
}

TEST(CookieFile, AFileOfAnotherKindGivesNothing) {
  EXPECT_TRUE(DecodeCookieFile("", kNow).isEmpty());
  // A line shaped like origin, tab and cookie still gives nothing when EncodeCookieFile did not
  // make the text.
  EXPECT_TRUE(DecodeCookieFile("http://a.example/\tx=1\n", kNow).isEmpty());
}

}  // namespace
}  // namespace cefview
