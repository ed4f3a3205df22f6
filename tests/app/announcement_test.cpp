#include "app/shell/announcement.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/codepage.h"
#include "net/service_hosts.h"
#include "support/case_name.h"
#include "support/http_test_util.h"
#include "support/recording_server.h"

namespace {

using mvtest::RecordedRequest;
using mvtest::RecordingServer;
using mvtest::Reply;

// Turns a UTF-8 literal into the GBK form the program's texts use, so that expectations compare
// like with like.
std::string G(const char* utf8) { return mv::Utf8ToGbk(utf8); }

struct ParseCase {
  const char* name;
  std::string utf8Body;
  const char* title;  // UTF-8
  const char* link;
  // Compared exactly, so each case's number must be representable as written (1.5, -3.25).
  double version;
};
MV_PRINT_CASE(ParseCase)

const ParseCase kParseCases[] = {
    {"three_fields", "标题【新版本发布】\n链接【http://example.com/dl】\n版本【1.5】\n",
     "新版本发布", "http://example.com/dl", 1.5},
    {"any_order_and_text_around", "前言 版本【2】 链接【x】 说明 标题【t】 后记", "t", "x", 2},
    {"missing_title", "链接【http://l/】版本【1.0】", "", "http://l/", 1},
    {"letters_as_version", "标题【t】版本【abc】", "t", "", 0},
    {"number_followed_by_letters", "版本【2.0abc】", "", "", 2},
    {"blanks_and_sign_before_the_number", "版本【 -3.25x】", "", "", -3.25},
    {"title_holding_its_own_marker", "标题【外标题【内】尾】", "外标题【内", "", 0},
    {"only_the_first_marker_counts", "标题【一】标题【二】", "一", "", 0},
    {"field_without_closing_bracket_runs_to_the_next", "标题【t 链接【l】", "t 链接【l", "l", 0},
    {"no_closing_bracket_at_all", "标题【t", "", "", 0},
    {"values_are_not_trimmed", "标题【 t 】链接【 l 】", " t ", " l ", 0},
    {"empty_values", "标题【】链接【】版本【】", "", "", 0},
    {"empty_body", "", "", "", 0},
    {"byte_order_mark_is_just_text", "\xEF\xBB\xBF标题【t】", "t", "", 0},
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

// Every case shows that a field without its marker comes back as "" or 0, not as an error.
TEST_P(ParseTable, FieldsOfTheBody) {
  const ParseCase& c = GetParam();
  const mv::Announcement a = mv::DecodeAnnouncement(c.utf8Body);
  EXPECT_EQ(a.title, G(c.title));
  EXPECT_EQ(a.link, G(c.link));
  EXPECT_EQ(a.version, c.version);
}

// CaseName names each instance after the case's name field, so a failure names the case.
INSTANTIATE_TEST_SUITE_P(Body, ParseTable, ::testing::ValuesIn(kParseCases), mvtest::CaseName());

// ParseAnnouncement takes text that is already GBK, so nothing is decoded first.
TEST(Announcement, ParsesGbkText) {
  const mv::Announcement a = mv::ParseAnnouncement(G("标题【公告】链接【http://a/】版本【1.25】"));
  EXPECT_EQ(a.title, G("公告"));
  EXPECT_EQ(a.link, "http://a/");
  EXPECT_EQ(a.version, 1.25);
}

// The title field holds an invalid 0xFF byte, which becomes a single "?" while the bytes around it
// survive.
TEST(Announcement, InvalidUtf8BecomesReplacementMarks) {
  const mv::Announcement a = mv::DecodeAnnouncement(
      "\xE6\xA0\x87\xE9\xA2\x98\xE3\x80\x90"
      "a\xFF"
      "b"
      "\xE3\x80\x91");
  EXPECT_EQ(a.title, "a?b");
}

TEST(Announcement, BodyEndsAtAZeroByte) {
  // sizeof kBody - 1 drops only the literal's terminator and keeps the inner zero byte. Decoding
  // stops there, so the link after it is never seen.
  static const char kBody[] = "标题【t】\0链接【l】";
  const mv::Announcement a = mv::DecodeAnnouncement(std::string(kBody, sizeof kBody - 1));
  EXPECT_EQ(a.title, "t");
  EXPECT_EQ(a.link, "");
}

TEST(Announcement, UrlOfAHost) {
  EXPECT_EQ(mv::AnnouncementUrl("127.0.0.1:8080"), "http://127.0.0.1:8080/lol/lntr.txt");
}

TEST(FetchAnnouncement, FromALocalServer) {
  RecordingServer server([](const RecordedRequest& req) {
    // Any other target gets a 404, so a wrong path shows up as empty fields.
    if (req.target != "/lol/lntr.txt") return Reply::Make(404);
    return Reply::Ok("标题【直播助手更新】链接【http://example.com/】版本【1.5】");
  });
  const mv::Announcement a = mv::FetchAnnouncement(server.HostPort());
  EXPECT_EQ(a.title, G("直播助手更新"));
  EXPECT_EQ(a.link, "http://example.com/");
  EXPECT_EQ(a.version, 1.5);
  // The request goes out as a plain GET over HTTP/1.0 to the fixed path.
  EXPECT_EQ(server.LastRequest().requestLine, "GET /lol/lntr.txt HTTP/1.0");
}

TEST(FetchAnnouncement, ErrorPageWithoutFieldsGivesNothing) {
  // The body is parsed whatever the status, and "oops" holds no markers, so nothing is set.
  RecordingServer server([](const RecordedRequest&) { return Reply::Make(500, {}, "oops"); });
  const mv::Announcement a = mv::FetchAnnouncement(server.HostPort());
  EXPECT_EQ(a.title, "");
  EXPECT_EQ(a.version, 0);
}

TEST(FetchAnnouncement, HostFromTheEnvironment) {
  RecordingServer server([](const RecordedRequest&) { return Reply::Ok("标题【env】"); });
  ::setenv("MARLINVIEW_ANNOUNCE_HOST", server.HostPort().c_str(), 1);
  const mv::Announcement a = mv::FetchAnnouncement();
  ::unsetenv("MARLINVIEW_ANNOUNCE_HOST");
  EXPECT_EQ(a.title, "env");
}

TEST(FetchAnnouncement, UnreachableServerFailsAtOnce) {
  httptest::Stopwatch watch;
  const mv::Announcement a =
      mv::FetchAnnouncement("127.0.0.1:" + std::to_string(mvtest::UnusedPort()));
  // A refused connection must fail at once rather than wait out a timeout.
  EXPECT_LT(watch.Seconds(), 1.0);
  EXPECT_EQ(a.title, "");
  EXPECT_EQ(a.link, "");
  EXPECT_EQ(a.version, 0);
}

TEST(FetchAnnouncement, SilentServerIsGivenUpWithinTheBound) {
  RecordingServer silent([](const RecordedRequest&) { return Reply::Stall(); });
  httptest::Stopwatch watch;
  const mv::Announcement a = mv::FetchAnnouncement(silent.HostPort());
  // The server never answers. The fetch must give up near kShellFetchLimitMs, with two seconds of
  // slack.
  EXPECT_LT(watch.Seconds(), mv::kShellFetchLimitMs / 1000.0 + 2.0);
  EXPECT_EQ(a.title, "");
  EXPECT_EQ(a.version, 0);
}

TEST(FetchAnnouncement, InjectedFetchSeesTheUrl) {
  std::string asked;
  // The injected function receives the full URL and returns the body, so no network is used.
  const mv::Announcement a = mv::FetchAnnouncement("h:1", [&](const std::string& url) {
    asked = url;
    return std::string("版本【3】");
  });
  EXPECT_EQ(asked, "http://h:1/lol/lntr.txt");
  EXPECT_EQ(a.version, 3);
}

// ---- Pressing 标签5: what reaches the system's URL opener ----

struct LinkCase {
  const char* name;
  // Written in UTF-8 here and decoded into GBK below, as the file would be.
  const char* link;    // the announcement's link as written in the file (UTF-8)
  const char* opened;  // what the opener receives (UTF-8); nullptr: it is not called
};
MV_PRINT_CASE(LinkCase)

const LinkCase kLinkCases[] = {
    {"http", "http://example.com/dl", "http://example.com/dl"},
    {"https", "https://example.com/a?b=1&c=2", "https://example.com/a?b=1&c=2"},
    {"scheme_in_capitals", "HTTPS://Example.com/", "HTTPS://Example.com/"},
    {"chinese_path_goes_as_utf8", "http://example.com/下载/新版.html",
     "http://example.com/下载/新版.html"},
    {"chinese_host_goes_as_utf8", "https://公告.example/", "https://公告.example/"},
    {"empty", "", nullptr},
    {"scheme_alone", "http://", nullptr},
    {"local_file", "file:///etc/passwd", nullptr},
    {"script", "javascript:alert(1)", nullptr},
    {"mail", "mailto:a@example.com", nullptr},
    {"other_program", "steam://run/1", nullptr},
    {"no_scheme", "example.com/dl", nullptr},
    {"look_alike_scheme", "httpx://example.com/", nullptr},
    {"blank_before_the_scheme", " http://example.com/", nullptr},
    {"http_later_in_the_text", "file:///tmp/http://x", nullptr},
};

class AnnouncementLinkTable : public ::testing::TestWithParam<LinkCase> {};

TEST_P(AnnouncementLinkTable, OnlyWebLinksReachTheOpenerInUtf8) {
  const LinkCase& c = GetParam();
  // The link as the program holds it: decoded from the UTF-8 file into GBK.
  const mv::Announcement a = mv::DecodeAnnouncement(std::string("链接【") + c.link + "】");
  // Makes sure the link reaches the opener in the same form the program holds after decoding.
  ASSERT_EQ(a.link, G(c.link));
  std::vector<std::string> opened;
  mv::OpenAnnouncementLink(a.link, [&](std::string_view url) { opened.emplace_back(url); });
  if (c.opened) {
    EXPECT_EQ(opened, std::vector<std::string>{c.opened});
  } else {
    // The streamed message is only evaluated when the check fails, that is when opened is not
    // empty, so front() is valid there.
    EXPECT_TRUE(opened.empty()) << opened.front();
  }
  // AnnouncementLinkToOpen must agree with the opener: the same URL, or "" where nothing is
  // opened.
  EXPECT_EQ(mv::AnnouncementLinkToOpen(a.link), c.opened ? c.opened : "");
}

INSTANTIATE_TEST_SUITE_P(Link, AnnouncementLinkTable, ::testing::ValuesIn(kLinkCases),
                         mvtest::CaseName());

}  // namespace
