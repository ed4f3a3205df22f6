#include <gtest/gtest.h>

#include "support/case_name.h"
#include "web/wininet_request.h"

namespace {

struct UrlCase {
  const char* name;
  const char* url;
  const char* host;
  const char* hostWithPort;
  int port;
  const char* path;
};
MV_PRINT_CASE(UrlCase)

// Host lower-cased, port from the host part or the scheme, path from the first "/" after
// the host with query and fragment; URLs without a scheme are plain HTTP.
const UrlCase kUrlCases[] = {
    {"MixedCaseHostWithQueryAndFragment", "http://www.Example.com/a/B?x=1#f", "www.example.com",
     "www.example.com", 80, "/a/B?x=1#f"},
    {"HostWithoutPath", "http://a.com", "a.com", "a.com", 80, "/"},
    {"UpperCaseScheme", "HTTP://A.COM/", "a.com", "a.com", 80, "/"},
    {"Https", "https://a.com/x", "a.com", "a.com", 443, "/x"},
    {"UpperCaseHttps", "HTTPS://A.com/x", "a.com", "a.com", 443, "/x"},
    {"HttpsWithPort", "https://a.com:8443/p?q", "a.com", "a.com:8443", 8443, "/p?q"},
    {"IpWithPortAndQuery", "http://127.0.0.1:8080/robot.php?msg=hi", "127.0.0.1", "127.0.0.1:8080",
     8080, "/robot.php?msg=hi"},
    {"PortWithoutPath", "http://Host.com:81", "host.com", "host.com:81", 81, "/"},
    {"NoScheme", "a.com", "a.com", "a.com", 80, "/"},
    {"NoSchemeWithPath", "a.com/x/y", "a.com", "a.com", 80, "/x/y"},
    {"NoSchemeWithPort", "a.com:81/x", "a.com", "a.com:81", 81, "/x"},
    {"QueryRightAfterHost", "http://a.com?x=1", "a.com?x=1", "a.com?x=1", 80, "/"},
    // A host whose name also occurs in the scheme ("t" in "http") is looked for after the
    // scheme, not inside it.
    {"HostNamedLikeASchemeLetter", "http://t/abc", "t", "t", 80, "/abc"},
    {"HostNamedLikeASchemeLetterWithPort", "http://h:81/x", "h", "h:81", 81, "/x"},
    {"HostNamedLikeAnHttpsLetter", "https://s/q?a=1", "s", "s", 443, "/q?a=1"},
    {"HostNamedLikeAnUpperCaseSchemeLetter", "HTTP://T/Y", "t", "t", 80, "/Y"},
    {"HostNamedLikeASchemeLetterWithoutPath", "http://p", "p", "p", 80, "/"},
};

class UrlSplitTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlSplitTest, SplitsHostPortAndPath) {
  const UrlCase& c = GetParam();
  EXPECT_EQ(mv::UrlHost(c.url), c.host);
  EXPECT_EQ(mv::UrlHost(c.url, true), c.hostWithPort);
  EXPECT_EQ(mv::UrlPort(c.url), c.port);
  EXPECT_EQ(mv::UrlPath(c.url), c.path);
}

INSTANTIATE_TEST_SUITE_P(Table, UrlSplitTest, ::testing::ValuesIn(kUrlCases), mvtest::CaseName());

TEST(UrlSplit, PathKeepsTheUrlsOwnLetterCase) {
  EXPECT_EQ(mv::UrlPath("http://WWW.A.COM/Path/File.HTML"), "/Path/File.HTML");
}

TEST(UrlSplit, DoubleByteCharactersSurviveLowerCasing) {
  // "\xB0\xA1" is a GBK character; its trail byte must not be folded.
  EXPECT_EQ(mv::UrlHost("http://\xB0\xA1.A.com/x"), "\xB0\xA1.a.com");
}

}  // namespace
