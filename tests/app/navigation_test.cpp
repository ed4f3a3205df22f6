/*
 * Tests mv::Navigation against a fake view and a fake UI that write every call into one CallLog,
 * so each test compares the ordered log lines with what it expects. The fixture builds the
 * navigation lazily from hooks: an anchor reset that logs, an icon fetch that logs and answers
 * "ICON", and a background runner that by default runs each job at once. A test that wants another
 * fetch, runner or real threads must set fetch_, runner_ or realThreads_ before its first Nav()
 * call. Tables cover address changes, delete-link numbers, the history-navigation flag and site
 * answers for the icon.
 */
#include "app/shell/navigation.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include "app/shell/favorites.h"
#include "app/shell/shell_state.h"
#include "app/shell_fakes.h"
#include "app/temp_dir.h"
#include "base/codepage.h"
#include "support/case_name.h"
#include "support/recording_server.h"

namespace {

using mvtest::CallLog;
using mvtest::FakeUi;
using mvtest::FakeView;
using Lines = std::vector<std::string>;

// The current view id set in SetUp, which is why loads appear as "load 7:<address>" in the
// expected lines.
constexpr int32_t kView = 7;

// Turns a UTF-8 literal into GBK bytes, so a test can feed the navigation multi-byte addresses as
// the program sees them.
std::string G(const char* utf8) { return mv::Utf8ToGbk(utf8); }

using mvtest::TempDir;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty string, because
// the stream iterators then form an empty range.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Truncates and rewrites the file in binary mode, so "\r\n" endings reach the disk unchanged.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The navigation over fakes; icon fetches answer "ICON<url>" on the calling thread unless a
// test sets its own fetch or runner.
class NavigationTest : public ::testing::Test {
 protected:
  // The environment host makes ParseServicePrefix() equal kParse for every test, and view 7
  // becomes the target of Go, Back, Forward and the favorites load.
  void SetUp() override {
    ::setenv("MARLINVIEW_PARSE_HOST", "jx.example.test", 1);
    state_.SetCurrentViewId(kView);
  }
  // Removes the host again so that it does not reach later tests;
  // ParseServiceHostComesFromTheEnvironment unsets it too, which is harmless here.
  void TearDown() override { ::unsetenv("MARLINVIEW_PARSE_HOST"); }

  // Builds the navigation once, copying fetch_, runner_ and realThreads_ as they stand at that
  // moment, so changing them after the first call has no effect.
  mv::Navigation& Nav() {
    if (!nav_) {
      mv::NavigationHooks hooks;
      // Every address change starts with this hook, which is why each address-table row begins
      // with "reset anchor".
      hooks.resetChatAnchor = [this] { log_.Add("reset anchor"); };
      // The default fetch logs the URL it was given and answers "ICON", which the UI then records
      // as "icon:ICON".
      hooks.fetchIcon = fetch_ ? fetch_ : [this](const std::string& url) {
        log_.Add("fetch " + url);
        return "ICON";
      };
      // With realThreads_ false the runner is either the test's own runner_ or runs the job
      // inline, so icon lines are logged before OnAddressChanged returns. With realThreads_ true
      // the hook stays empty and fetches leave the calling thread, as
      // IconFetchRunsAwayFromTheEventThread checks.
      if (!realThreads_)
        hooks.runInBackground = runner_ ? runner_ : [](std::function<void()> job) { job(); };
      nav_ = std::make_unique<mv::Navigation>(state_, view_, ui_, hooks);
    }
    return *nav_;
  }

  // Favorites in a folder of their own, loaded from `lines` (each without "\r\n").
  std::shared_ptr<mv::Favorites> UseFavorites(const std::vector<std::string>& lines) {
    // Each line gets "\r\n" appended, so the file matches the format that the delete test later
    // reads back.
    std::string text;
    for (const std::string& l : lines) text += l + "\r\n";
    WriteFile(dir_.path() + "/Collection.ini", text);
    // The icon fetcher handed to Favorites returns one empty Bytes per URL, so loading the list
    // never touches the network.
    auto favorites = std::make_shared<mv::Favorites>(
        dir_.path(),
        [](const std::vector<std::string>& urls) { return std::vector<mv::Bytes>(urls.size()); });
    favorites->Load();
    // The program dir is where ShowFavorites writes sc.html; without a Favorites object in the
    // state, Home does nothing.
    state_.SetProgramDir(dir_.path());
    state_.SetFavorites(favorites);
    return favorites;
  }

  // Declared first and so destroyed last, after everything that writes into the folder.
  TempDir dir_;
  // Declared before view_ and ui_, because members are constructed in declaration order and both
  // take this log.
  CallLog log_;
  mv::ShellState state_;
  FakeView view_{log_};
  std::shared_ptr<FakeUi> ui_ = std::make_shared<FakeUi>(log_);
  // Left empty, Nav() uses the logging fetch that answers "ICON".
  mv::FetchBytesFn fetch_;
  std::function<void(std::function<void()>)> runner_;
  bool realThreads_ = false;  // icon fetches on threads of their own, as in the program
  // Declared last and so destroyed first, before the state, view and UI it was built from.
  std::unique_ptr<mv::Navigation> nav_;
};

// ---- Address changes, as a table ----

struct AddressCase {
  const char* name;
  std::string address;
  Lines expected;  // the calls, in order
};
MV_PRINT_CASE(AddressCase)

const std::string kParse = "https://jx.example.test/?url=";

const AddressCase kAddressCases[] = {
    {"web_address",
     "https://www.example.com/room/1",
     {"reset anchor", "address:https://www.example.com/room/1", "free watch:hidden",
      "fetch http://www.example.com/favicon.ico", "icon:ICON"}},
    {"icon_always_over_plain_http_with_port",
     "https://127.0.0.1:8443/a/b?c=d",
     {"reset anchor", "address:https://127.0.0.1:8443/a/b?c=d", "free watch:hidden",
      "fetch http://127.0.0.1:8443/favicon.ico", "icon:ICON"}},
    {"local_page",
     "file:///home/me/sc.html",
     {"reset anchor", "address:file:///home/me/sc.html", "address:", "icon cleared",
      "free watch:hidden"}},
    {"about_blank",
     "about:blank",
     {"reset anchor", "address:about:blank", "address:", "icon cleared", "free watch:hidden"}},
    // An empty host is never asked for ("http:///favicon.ico" would look up "favicon.ico"):
    // the icon slot gets no bytes, which shows the program's default icon.
    {"http_anywhere_is_a_web_address",
     "file:///srv/httpdocs/dddddd.html3i",
     {"reset anchor", "address:file:///srv/httpdocs/dddddd.html3i", "free watch:hidden", "icon:"}},
    {"host_without_a_slash_after_it_gives_an_empty_host",
     "https://www.example.com",
     {"reset anchor", "address:https://www.example.com", "free watch:hidden", "icon:"}},
    {"empty_host_before_the_path",
     "http:///favicon.ico",
     {"reset anchor", "address:http:///favicon.ico", "free watch:hidden", "icon:"}},
    {"video_page_with_htm",
     "https://v.qq.com/x/cover/abc.html",
     {"reset anchor", "address:https://v.qq.com/x/cover/abc.html", "free watch:shown",
      "address:https://v.qq.com/x/cover/abc.html", "fetch http://v.qq.com/favicon.ico",
      "icon:ICON"}},
    {"video_site_without_htm",
     "https://www.bilibili.com/video/BV1xx",
     {"reset anchor", "address:https://www.bilibili.com/video/BV1xx", "free watch:hidden",
      "fetch http://www.bilibili.com/favicon.ico", "icon:ICON"}},
    {"video_host_inside_a_longer_host",
     "http://m.v.qq.com.example.org/page.htm",
     {"reset anchor", "address:http://m.v.qq.com.example.org/page.htm", "free watch:shown",
      "address:http://m.v.qq.com.example.org/page.htm",
      "fetch http://m.v.qq.com.example.org/favicon.ico", "icon:ICON"}},
    {"video_host_in_the_query_of_another_site",
     "https://search.example.com/q?site=www.iqiyi.com&f=htm",
     {"reset anchor", "address:https://search.example.com/q?site=www.iqiyi.com&f=htm",
      "free watch:shown", "address:https://search.example.com/q?site=www.iqiyi.com&f=htm",
      "fetch http://search.example.com/favicon.ico", "icon:ICON"}},
    {"parsing_service_prefix_removed",
     kParse + "https://v.youku.com/v_show/id_x.html",
     {"reset anchor", "address:" + kParse + "https://v.youku.com/v_show/id_x.html",
      "free watch:shown", "address:https://v.youku.com/v_show/id_x.html",
      "fetch http://v.youku.com/favicon.ico", "icon:ICON"}},
    {"every_prefix_removed_in_one_pass",
     kParse + kParse + "https://www.mgtv.com/b/1.html" + kParse,
     {"reset anchor", "address:" + kParse + kParse + "https://www.mgtv.com/b/1.html" + kParse,
      "free watch:shown", "address:https://www.mgtv.com/b/1.html",
      "fetch http://www.mgtv.com/favicon.ico", "icon:ICON"}},
    {"prefix_kept_on_a_page_that_is_not_a_video",
     kParse + "https://www.example.com/a.html",
     {"reset anchor", "address:" + kParse + "https://www.example.com/a.html", "free watch:hidden",
      "fetch http://jx.example.test/favicon.ico", "icon:ICON"}},
    {"search_is_case_sensitive",
     "HTTPS://V.QQ.COM/X.HTML",
     {"reset anchor", "address:HTTPS://V.QQ.COM/X.HTML", "address:", "icon cleared",
      "free watch:hidden"}},
};

// Runs each address case on a fresh fixture, so the log holds only that case's calls.
class AddressTable : public NavigationTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(AddressTable, BarLabelAndIcon) {
  const AddressCase& c = GetParam();
  Nav().OnAddressChanged(c.address);
  EXPECT_EQ(log_.Lines(), c.expected);
}

// CaseName takes each row's name field as the test name.
INSTANTIATE_TEST_SUITE_P(Table, AddressTable, ::testing::ValuesIn(kAddressCases),
                         mvtest::CaseName());

// The GBK address holds neither "http" nor a video host, so it must take exactly the local-page
// path, as an ASCII file address would.
TEST_F(NavigationTest, GbkAddressIsSearchedCharacterByCharacter) {
  const std::string address = G("file:///文件夹/页面.html");
  Nav().OnAddressChanged(address);
  EXPECT_EQ(log_.Lines(), (Lines{"reset anchor", "address:" + address, "address:", "icon cleared",
                                 "free watch:hidden"}));
}

// Because hosts are matched as substrings anywhere in the address, each must be a bare name with a
// dot; a host that occurred inside an ordinary search address would show free watch there.
TEST_F(NavigationTest, SevenVideoHostsEachABareHostName) {
  const auto& hosts = mv::VideoSiteHosts();
  ASSERT_EQ(hosts.size(), 7u);
  for (const mv::Text& h : hosts) {
    EXPECT_EQ(h.find('/'), std::string::npos) << h;
    EXPECT_EQ(h.find(':'), std::string::npos) << h;
    EXPECT_NE(h.find('.'), std::string::npos) << h;
    // A common site must not pass for a video site.
    EXPECT_EQ(std::string("https://www.google.com/").find(h), std::string::npos) << h;
  }
}

TEST_F(NavigationTest, ParseServiceHostComesFromTheEnvironment) {
  EXPECT_EQ(mv::ParseServicePrefix(), "https://jx.example.test/?url=");
  ::unsetenv("MARLINVIEW_PARSE_HOST");
  EXPECT_EQ(mv::ParseServicePrefix(), "https://jx.marlinview.net/?url=");
}

// ---- The buttons ----

TEST_F(NavigationTest, GoPassesTheTypedTextUnchanged) {
  // Go neither trims nor rejects its input: blanks are kept and an empty string is still loaded.
  Nav().Go("www.example.com");
  Nav().Go("  spaced text ");
  Nav().Go("");
  EXPECT_EQ(log_.Lines(), (Lines{"load 7:www.example.com", "load 7:  spaced text ", "load 7:"}));
}

// Each history button sets the flag, and each take here must find it set. Refresh reloads whatever
// view is current at the moment of the call, so after switching to view 0 the log shows "reload
// 0".
TEST_F(NavigationTest, HistoryButtonsSetTheFlagFirst) {
  Nav().Back();
  EXPECT_TRUE(state_.TakeHistoryNavFlag());
  Nav().Forward();
  EXPECT_TRUE(state_.TakeHistoryNavFlag());
  state_.SetCurrentViewId(0);
  Nav().Refresh();
  EXPECT_TRUE(state_.TakeHistoryNavFlag());
  EXPECT_EQ(log_.Lines(), (Lines{"go back 7", "go forward 7", "reload 0"}));
}

TEST_F(NavigationTest, FreeWatchLoadsTheAddressBehindTheServicePrefix) {
  // The page address, query included, is appended to the prefix as it stands, with no escaping.
  Nav().WatchThroughParsingService("https://v.qq.com/x/1.html?a=b&c=d");
  EXPECT_EQ(log_.Lines(), (Lines{"load 7:" + kParse + "https://v.qq.com/x/1.html?a=b&c=d"}));
}

TEST_F(NavigationTest, HomeShowsTheFavoritesPage) {
  UseFavorites({"One|http://one.example/"});
  Nav().ShowFavorites();
  EXPECT_EQ(log_.Lines(), (Lines{"load 7:" + dir_.path() + "/sc.html"}));
  EXPECT_NE(ReadFile(dir_.path() + "/sc.html").find("http://one.example/"), std::string::npos);
}

TEST_F(NavigationTest, HomeBeforeTheFavoritesExistDoesNothing) {
  Nav().ShowFavorites();
  EXPECT_TRUE(log_.Lines().empty());
}

// ---- The favorites page ----

TEST_F(NavigationTest, DeleteLinkThreeRemovesTheThirdEntryAndReloadsThePage) {
  auto favorites = UseFavorites({"One|http://one.example/", "Two|http://two.example/",
                                 "Three|http://three.example/", "Four|http://four.example/"});
  const std::string link = "file://" + dir_.path() + "/dddddd.html3i";
  Nav().OnAddressChanged(link);
  EXPECT_EQ(log_.Lines(),
            (Lines{"reset anchor", "address:" + link, "load 7:" + dir_.path() + "/sc.html",
                   "address:", "icon cleared", "free watch:hidden"}));
  EXPECT_EQ(ReadFile(dir_.path() + "/Collection.ini"),
            "One|http://one.example/\r\nTwo|http://two.example/\r\nFour|http://four.example/\r\n");
  ASSERT_EQ(favorites->Entries().size(), 3u);
  EXPECT_EQ(favorites->Entries()[2].title, "Four");
  const std::string page = ReadFile(dir_.path() + "/sc.html");
  EXPECT_EQ(page.find("three.example"), std::string::npos);
  EXPECT_NE(page.find("four.example"), std::string::npos);

  // The reload brings the page's own address: that pass ends with the bar empty.
  log_.Clear();
  // No history flag is pending here, so the page's own address takes the local-page path and does
  // not start another reload.
  Nav().OnAddressChanged("file://" + dir_.path() + "/sc.html");
  EXPECT_EQ(log_.Lines(), (Lines{"reset anchor", "address:file://" + dir_.path() + "/sc.html",
                                 "address:", "icon cleared", "free watch:hidden"}));
}

struct DeleteNumberCase {
  const char* name;
  const char* address;
  int number;
};
MV_PRINT_CASE(DeleteNumberCase)

const DeleteNumberCase kDeleteNumbers[] = {
    {"plain", "file:///p/dddddd.html3i", 3},
    {"two_digits", "file:///p/dddddd.html12i", 12},
    {"blanks_and_sign", "file:///p/dddddd.html +2i", 2},
    {"negative", "file:///p/dddddd.html-1i", -1},
    {"no_number", "file:///p/dddddd.htmlxi", 0},
    {"digits_then_letters", "file:///p/dddddd.html4xyzi", 4},
    {"fraction_truncated", "file:///p/dddddd.html2.9i", 2},
    {"no_closing_i", "file:///p/dddddd.html3", 0},
    {"i_of_a_later_word", "file:///p/dddddd.html5/index", 5},
    {"only_the_first_marker", "file:///dddddd.html1i/dddddd.html2i", 1},
};

class DeleteNumberTable : public ::testing::TestWithParam<DeleteNumberCase> {};

TEST_P(DeleteNumberTable, NumberOfTheLink) {
  // DeleteLinkNumber is a free function, so this table needs no navigation or favorites.
  EXPECT_EQ(mv::DeleteLinkNumber(GetParam().address), GetParam().number);
}

INSTANTIATE_TEST_SUITE_P(Table, DeleteNumberTable, ::testing::ValuesIn(kDeleteNumbers),
                         mvtest::CaseName());

// With two entries, 0, 3, -1 and "x" (read as 0) all fall outside 1..2. The page is still
// reloaded, and it is the third log line, after the anchor reset and the raw address.
TEST_F(NavigationTest, DeleteLinkOutsideTheListDeletesNothingButReloads) {
  auto favorites = UseFavorites({"One|http://one.example/", "Two|http://two.example/"});
  const std::string before = ReadFile(dir_.path() + "/Collection.ini");
  for (const char* n : {"0", "3", "-1", "x"}) {
    log_.Clear();
    Nav().OnAddressChanged("file://" + dir_.path() + "/dddddd.html" + n + "i");
    EXPECT_EQ(log_.Lines().at(2), "load 7:" + dir_.path() + "/sc.html") << n;
  }
  EXPECT_EQ(ReadFile(dir_.path() + "/Collection.ini"), before);
  EXPECT_EQ(favorites->Entries().size(), 2u);
}

// ---- HistoryNavFlag: spent by the load that back, forward or refresh started ----

// One step of a scenario on the favorites page, as the user and the browser view make them.
enum class Step {
  kBack,         // 图形按钮后退
  kRefresh,      // 图形按钮刷新
  kGoFile,       // Enter in the bar holding "file://<dir>/other.html"
  kHome,         // 图形按钮主页
  kStart,        // the view: a main-frame load started
  kFinish,       // the view: a main-frame load ended
  kWebAddress,   // the view: address change to a web page
  kPageAddress,  // the view: address change to the favorites page itself
  kFileAddress,  // the view: address change to "file://<dir>/other.html"
  kDeleteClick,  // the view: address change to the delete link of entry 1 (a click on ×)
};

struct FlagCase {
  const char* name;
  std::vector<Step> steps;
  bool deleted;      // entry 1 is gone after the steps
  int pageReloads;   // loads of the favorites page the address changes asked for
  bool otherOpened;  // other.html's address change ended with the bar cleared, no reload
};
MV_PRINT_CASE(FlagCase)

using S = Step;
// Back, Forward and Refresh set the flag. The flag is spent by the next address change or by the
// end of a load started after the button, whichever comes first; Go drops it. An address change of
// a local page made while the flag is pending reloads the favorites page and deletes nothing. A
// load that was already running when the button was pressed does not spend the flag when it ends.
const FlagCase kFlagCases[] = {
    // Refresh on the favorites page keeps its address: the view reports no address change,
    // so the reload's end consumes the flag and the first × deletes.
    {"refresh_on_the_favorites_page_then_delete",
     {S::kRefresh, S::kStart, S::kFinish, S::kDeleteClick},
     true,
     1,
     false},
    // Back to a web page spends the flag there; the typed file address opens that file.
    {"back_to_a_web_page_then_a_typed_file_address",
     {S::kBack, S::kStart, S::kWebAddress, S::kFinish, S::kGoFile, S::kStart, S::kFileAddress,
      S::kFinish},
     false,
     0,
     true},
    {"back_to_a_web_page_without_load_events_then_a_typed_file_address",
     {S::kBack, S::kWebAddress, S::kGoFile, S::kFileAddress},
     false,
     0,
     true},
    // Back with nowhere to go starts no load: typing an address drops the waiting flag.
    {"back_without_a_load_then_a_typed_file_address",
     {S::kBack, S::kGoFile, S::kStart, S::kFileAddress, S::kFinish},
     false,
     0,
     true},
    {"refresh_on_a_web_page_then_delete_on_the_favorites_page",
     {S::kRefresh, S::kStart, S::kWebAddress, S::kFinish, S::kHome, S::kStart, S::kPageAddress,
      S::kFinish, S::kDeleteClick},
     true,
     2,
     false},
    // What the flag is for: back or refresh onto a delete link reloads the page, deletes
    // nothing.
    {"back_onto_a_delete_link",
     {S::kBack, S::kStart, S::kDeleteClick, S::kFinish},
     false,
     1,
     false},
    {"back_onto_a_delete_link_reported_before_its_load_started",
     {S::kBack, S::kDeleteClick, S::kStart, S::kFinish},
     false,
     1,
     false},
    // A load already under way when back is pressed ends without taking the flag along.
    {"back_while_an_earlier_load_ends",
     {S::kStart, S::kBack, S::kFinish, S::kStart, S::kDeleteClick, S::kFinish},
     false,
     1,
     false},
    {"back_onto_the_favorites_page_reloads_it",
     {S::kBack, S::kStart, S::kPageAddress, S::kFinish, S::kDeleteClick},
     true,
     2,
     false},
    {"delete_without_history_buttons", {S::kDeleteClick}, true, 1, false},
};

class FlagTable : public NavigationTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(FlagTable, TheFlagActsOnlyOnTheLoadItWasSetFor) {
  const FlagCase& c = GetParam();
  // Two entries, so deleting entry 1 leaves one and removes the "One|" line from the file.
  auto favorites = UseFavorites({"One|http://one.example/", "Two|http://two.example/"});
  const std::string page = "file://" + dir_.path() + "/sc.html";
  const std::string other = "file://" + dir_.path() + "/other.html";
  for (Step step : c.steps) {
    switch (step) {
      case Step::kBack:
        Nav().Back();
        break;
      case Step::kRefresh:
        Nav().Refresh();
        break;
      case Step::kGoFile:
        Nav().Go(other);
        break;
      case Step::kHome:
        Nav().ShowFavorites();
        break;
      case Step::kStart:
        Nav().OnMainFrameLoadStarted();
        break;
      case Step::kFinish:
        Nav().OnMainFrameLoadFinished();
        break;
      case Step::kWebAddress:
        Nav().OnAddressChanged("https://www.example.com/");
        break;
      case Step::kPageAddress:
        Nav().OnAddressChanged(page);
        break;
      case Step::kFileAddress:
        // The log is cleared so that only other.html's own calls are compared; this also discards
        // earlier reloads, which is why the reload count below is skipped for those cases.
        log_.Clear();
        Nav().OnAddressChanged(other);
        if (c.otherOpened) {
          EXPECT_EQ(log_.Lines(), (Lines{"reset anchor", "address:" + other,
                                         "address:", "icon cleared", "free watch:hidden"}));
        }
        break;
      case Step::kDeleteClick:
        // The link names entry 1, the "One" line.
        Nav().OnAddressChanged("file://" + dir_.path() + "/dddddd.html1i");
        break;
    }
  }
  EXPECT_EQ(favorites->Entries().size(), c.deleted ? 1u : 2u);
  EXPECT_EQ(ReadFile(dir_.path() + "/Collection.ini").find("One|") == std::string::npos, c.deleted);
  int reloads = 0;
  // The comparison is a bool, which adds 0 or 1. Home's own load of the page has the same text and
  // is counted as well.
  for (const std::string& l : log_.Lines()) reloads += l == "load 7:" + dir_.path() + "/sc.html";
  if (!c.otherOpened) EXPECT_EQ(reloads, c.pageReloads);
  // Every scenario must end with the flag spent, so that no later address change is misread as a
  // history load.
  EXPECT_FALSE(state_.HistoryNavFlag());
}

INSTANTIATE_TEST_SUITE_P(Table, FlagTable, ::testing::ValuesIn(kFlagCases), mvtest::CaseName());

TEST_F(NavigationTest, BackOntoTheFavoritesPageReloadsItOnce) {
  UseFavorites({"One|http://one.example/"});
  // Back sets the flag, so the first page address reloads the page and spends the flag; the second
  // change then needs no reload.
  Nav().Back();
  const std::string page = "file://" + dir_.path() + "/sc.html";
  Nav().OnAddressChanged(page);
  Nav().OnAddressChanged(page);  // the reload's own address change
  int loads = 0;
  // The rfind call with position 0 tests for a prefix, counting every load of any address.
  for (const std::string& l : log_.Lines()) loads += l.rfind("load ", 0) == 0;
  EXPECT_EQ(loads, 1);
}

// ---- The icon fetch ----

TEST_F(NavigationTest, IconComesFromALocalServer) {
  // A real local server that answers 200 only to the favicon request and 404 to anything else.
  mvtest::RecordingServer server([](const mvtest::RecordedRequest& r) {
    return r.requestLine.rfind("GET /favicon.ico ", 0) == 0 ? mvtest::Reply::Ok("PNGDATA")
                                                            : mvtest::Reply::Make(404, {}, "");
  });
  fetch_ = [](const std::string& url) { return mv::FetchUrlBytesWithin(url); };
  realThreads_ = true;
  // The icon is asked for at the host root and not under /room/1, as one HTTP/1.0 GET request.
  Nav().OnAddressChanged(server.Url("/room/1"));
  // With real threads the icon line comes later, so the test waits for it before reading the log.
  ASSERT_TRUE(log_.WaitFor("icon"));
  EXPECT_EQ(log_.Lines().back(), "icon:PNGDATA");
  EXPECT_EQ(server.LastRequest().requestLine, "GET /favicon.ico HTTP/1.0");
}

// What the site answers for /favicon.ico, through the program's own icon fetch: only a
// successful picture reaches the icon slot, anything else gives no bytes (the default icon).
struct SiteAnswerCase {
  const char* name;
  int status;
  std::string body;
  std::string shown;
};
MV_PRINT_CASE(SiteAnswerCase)

const SiteAnswerCase kSiteAnswerCases[] = {
    {"picture", 200, "\x89PNG\r\n\x1A\nDATA", "\x89PNG\r\n\x1A\nDATA"},
    {"not_found_page", 404, "<html>Not Found</html>", ""},
    {"not_found_with_a_picture_body", 404, "\x89PNG\r\n\x1A\nDATA", ""},
    {"page_in_place_of_the_icon", 200, "<html>home</html>", ""},
};

class SiteAnswerTable : public NavigationTest,
                        public ::testing::WithParamInterface<SiteAnswerCase> {};

TEST_P(SiteAnswerTable, OnlyASuccessfulPictureIsShown) {
  const SiteAnswerCase& c = GetParam();
  // The case is captured by reference, which holds because the parameter outlives the server in
  // this test.
  mvtest::RecordingServer server(
      [&c](const mvtest::RecordedRequest&) { return mvtest::Reply::Make(c.status, {}, c.body); });
  fetch_ = mv::FetchSiteIcon;
  realThreads_ = true;
  Nav().OnAddressChanged(server.Url("/room/1"));
  ASSERT_TRUE(log_.WaitFor("icon"));
  EXPECT_EQ(log_.Lines().back(), "icon:" + c.shown);
}

INSTANTIATE_TEST_SUITE_P(Icons, SiteAnswerTable, ::testing::ValuesIn(kSiteAnswerCases),
                         mvtest::CaseName());

TEST_F(NavigationTest, MissingIconClearsThePicture) {
  // Nothing listens on this port, so the fetch fails and the icon slot gets empty bytes.
  const int port = mvtest::UnusedPort();
  fetch_ = [](const std::string& url) { return mv::FetchUrlBytesWithin(url); };
  realThreads_ = true;
  Nav().OnAddressChanged("http://127.0.0.1:" + std::to_string(port) + "/");
  ASSERT_TRUE(log_.WaitFor("icon"));
  EXPECT_EQ(log_.Lines().back(), "icon:");
}

TEST_F(NavigationTest, SlowIconServerNeverHoldsTheAddressChange) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Each request blocks until the promise is set, and the handler holds a copy of the shared
  // future so that any number of requests can wait on it.
  mvtest::RecordingServer server([released](const mvtest::RecordedRequest&) {
    released.wait();
    return mvtest::Reply::Ok("LATE");
  });
  // The long limit keeps the fetch from giving up while the server holds it, so only staleness can
  // decide what is shown.
  fetch_ = [](const std::string& url) { return mv::FetchUrlBytesWithin(url, 60000); };
  realThreads_ = true;
  // Both changes return while the server still holds the first request.
  Nav().OnAddressChanged(server.Url("/first"));
  Nav().OnAddressChanged(server.Url("/second"));
  const Lines lines = log_.Lines();
  // Finding the second address already logged proves that neither change waited for the blocked
  // fetch.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "address:" + server.Url("/second")), lines.end());
  release.set_value();
  // Only the icon of the last address is shown; the first one arrives stale.
  ASSERT_TRUE(log_.WaitFor("icon:"));
  // Both fetches then answer "LATE": the one for the current address is applied and the other is
  // dropped, so exactly one "icon:LATE" line appears.
  ASSERT_TRUE(log_.WaitFor("icon dropped:"));
  int shown = 0;
  for (const std::string& l : log_.Lines()) shown += l == "icon:LATE";
  EXPECT_EQ(shown, 1);
}

TEST_F(NavigationTest, IconFetchRunsAwayFromTheEventThread) {
  std::thread::id fetchThread;
  // Records which thread ran the fetch; the test thread waits for the icon line before comparing.
  fetch_ = [&](const std::string&) {
    fetchThread = std::this_thread::get_id();
    return mv::Bytes("I");
  };
  realThreads_ = true;
  Nav().OnAddressChanged("https://www.example.com/");
  ASSERT_TRUE(log_.WaitFor("icon:"));
  EXPECT_NE(fetchThread, std::this_thread::get_id());
}

TEST_F(NavigationTest, IconArrivingAfterALocalPageIsDropped) {
  std::function<void()> pending;
  // The runner only stores the job, so the second address change happens before the first fetch
  // finishes.
  runner_ = [&](std::function<void()> job) { pending = std::move(job); };
  Nav().OnAddressChanged("https://www.example.com/");
  Nav().OnAddressChanged("file:///x/page.html");
  // The job runs after the local page has become current, so its icon belongs to an old address
  // and is dropped.
  pending();
  EXPECT_EQ(log_.Lines().back(), "icon dropped:ICON");
}

TEST_F(NavigationTest, IconFinishingBeforeTheNextChangeIsAppliedThenReplaced) {
  std::vector<std::function<void()>> pending;
  // Each job runs before the next change, so neither icon is stale and both are applied.
  runner_ = [&](std::function<void()> job) { pending.push_back(std::move(job)); };
  Nav().OnAddressChanged("https://a.example/");
  pending[0]();
  Nav().OnAddressChanged("https://b.example/");
  pending[1]();
  Lines icons;
  for (const std::string& l : log_.Lines())
    if (l.rfind("icon", 0) == 0) icons.push_back(l);
  EXPECT_EQ(icons, (Lines{"icon:ICON", "icon:ICON"}));
}

TEST_F(NavigationTest, StalenessIsJudgedWhenTheIconIsApplied) {
  // The fetch finishes and hands its picture over; before the window applies it, a new
  // address change happens.  The picture must not land on the new page.
  std::function<void()> pending;
  runner_ = [&](std::function<void()> job) { pending = std::move(job); };
  Nav().OnAddressChanged("https://a.example/");
  // The hook runs before the UI applies the icon; it clears itself first so it fires just once,
  // then makes a newer address change, so the staleness check after it sees that address.
  ui_->beforeIcon = [&] {
    ui_->beforeIcon = nullptr;
    Nav().OnAddressChanged("file:///local.html");
  };
  pending();
  EXPECT_EQ(log_.Lines().back(), "icon dropped:ICON");
}

}  // namespace
