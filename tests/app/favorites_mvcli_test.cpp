// `mvcli favorites` and `mvcli announcement` as a person runs them: the built probe against a
// program folder of the test's own and servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/mvcli_run.h"
#include "support/recording_server.h"
#include "support/temp_dir.h"

namespace {

using mvtest::RecordedRequest;
using mvtest::RecordingServer;
using mvtest::Reply;

using CliRun = mvtest::MvcliRun;

// Runs mvcli with `args` and its log lines off; `prefix` goes before the program (another
// user to run as).
CliRun Mvcli(const std::vector<std::string>& args, const std::string& prefix = "") {
  return mvtest::RunMvcli(args, "", "mv.*=false", prefix);
}

// Reads the whole file as bytes. A missing or unreadable file gives an empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MvcliFavorites : public ::testing::Test {
 protected:
  // Adds "favorites --dir <folder>" in front, so each test lists only its operations. They run in
  // order in one process and work on one list.
  CliRun Favorites(std::vector<std::string> ops) {
    ops.insert(ops.begin(), {"favorites", "--dir", dir_});
    return Mvcli(ops);
  }
  mvtest::TempDir folder_;
  const std::string dir_ = folder_.path();
  // Every request gets a successful answer, so an entry whose address has this server as its host
  // shows the site's icon.
  RecordingServer icons_{
      [](const RecordedRequest&) { return Reply::Ok(std::string("\0\0\1\0icon", 8)); }};
};

// ---- An add that cannot store the page ----

struct AddFailureCase {
  const char* name;
  void (*prepare)(const std::string& dir);
  bool asOrdinaryUser;  // root reads whatever the permissions say
  std::string said;     // on standard error
  bool loads;           // the load before the add reads the two favorites
};
MV_PRINT_CASE(AddFailureCase)

// Addresses without a host: no icon is asked for.
constexpr char kTwoFavorites[] = "a|u1\r\nb|u2\r\n";

const AddFailureCase kAddFailureCases[] = {
    {"unreadable_file",
     [](const std::string& dir) {
       // The file exists with two entries but mode 0 stops an ordinary user from reading it.
       std::ofstream(dir + "/Collection.ini", std::ios::binary) << kTwoFavorites;
       ::chmod((dir + "/Collection.ini").c_str(), 0);
     },
     true, "cannot read", false},
    {"collection_that_is_a_folder",
     [](const std::string& dir) { std::filesystem::create_directory(dir + "/Collection.ini"); },
     false, "cannot read", false},
    {"read_only_program_folder",
     [](const std::string& dir) {
       // A 0555 folder lets the file be read, so the load works, but nothing new can be created in
       // the folder, so the add cannot write.
       std::ofstream(dir + "/Collection.ini", std::ios::binary) << kTwoFavorites;
       ::chmod(dir.c_str(), 0555);
     },
     true, "cannot write", true},
};

class MvcliFavoritesFailure : public MvcliFavorites,
                              public ::testing::WithParamInterface<AddFailureCase> {};

TEST_P(MvcliFavoritesFailure, SaysFalseExitsOneAndWritesNothing) {
  const AddFailureCase& c = GetParam();
  std::string prefix;
  // Root ignores permission bits, so as root the probe is run through setpriv as the ids the
  // folder is handed to. The test is skipped when setpriv or that user is missing.
  if (c.asOrdinaryUser && ::geteuid() == 0) {
    if (std::system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "no setpriv";
    if (::chown(dir_.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "no user nobody";
    prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
  }
  c.prepare(dir_);
  const std::string site = "http://" + icons_.HostPort();
  const CliRun r =
      Mvcli({"favorites", "--dir", dir_, "load", "add", "new", site + "/n", "page"}, prefix);
  ::chmod(dir_.c_str(), 0700);
  const std::string& err = r.err;
  // When the probe cannot start at all under the lower ids, there is no status 1 and no output.
  // That case is skipped rather than counted as a failure.
  if (!prefix.empty() && r.status != 1 && r.out.empty())
    GTEST_SKIP() << "mvcli cannot run as nobody here: " << err;
  EXPECT_EQ(r.status, 1);
  // The add says false, the list is what the load gave, and the run stops there.
  const std::string list = c.loads ? "entry\t1\ta\tu1\t" + dir_ +
                                         "/favicon.ico\nentry\t2\tb\tu2\t" + dir_ + "/favicon.ico\n"
                                   : "";
  // After "added false" the list printed is the one the load gave, and "page" never runs, so no
  // sc.html appears.
  EXPECT_EQ(r.out, "op\tload\n" + list + "op\tadd\nadded\tfalse\n" + list);
  EXPECT_NE(err.find("mvcli favorites: " + c.said + " " + dir_ + "/Collection.ini"),
            std::string::npos)
      << err;
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/sc.html"));
  // Checked only when Collection.ini is a file (not the folder case). It is made readable first
  // because one case set its mode to 0.
  if (std::filesystem::is_regular_file(dir_ + "/Collection.ini")) {
    ::chmod((dir_ + "/Collection.ini").c_str(), 0600);
    EXPECT_EQ(ReadAll(dir_ + "/Collection.ini"), kTwoFavorites);
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, MvcliFavoritesFailure, ::testing::ValuesIn(kAddFailureCases),
                         mvtest::CaseName());

TEST_F(MvcliFavorites, OperationsCarryOneList) {
  const std::string site = "http://" + icons_.HostPort();
  // A port nothing listens on, so this entry's icon fetch fails and it shows the folder's own
  // favicon.
  const std::string old = "http://127.0.0.1:" + std::to_string(mvtest::UnusedPort()) + "/";
  std::ofstream(dir_ + "/Collection.ini", std::ios::binary) << "old|" << old << "\r\n";
  const CliRun r = Favorites({"add", "标题|一", site + "/a", "load", "add", "标题一", site + "/a",
                              "add", "t", "ftp://x/", "delete", "1", "page", "delete", "5"});
  EXPECT_EQ(r.status, 0);
  const std::string oldEntry = "\told\t" + old + "\t" + dir_ + "/favicon.ico\n";
  // The new entry's icon is its site's favicon URL, because the recording server answers every
  // request.
  const std::string added = "\t标题一\t" + site + "/a\t" + site + "/favicon.ico\n";
  const std::string both = "entry\t1" + oldEntry + "entry\t2" + added;
  EXPECT_EQ(r.out, "op\tadd\nadded\ttrue\n" + both +       // "|" left the title
                       "op\tload\n" + both +               // the same list again
                       "op\tadd\nadded\tfalse\n" + both +  // already there
                       "op\tadd\nadded\tfalse\n" + both +  // no "http"
                       "op\tdelete\nentry\t1" + added +    // the old line went
                       "op\tpage\npage\t" + dir_ + "/sc.html\nentry\t1" + added +
                       "op\tdelete\nentry\t1" + added);  // out of range
  // The file is GBK: 标题一 is B1EA CCE2 D2BB.
  EXPECT_EQ(ReadAll(dir_ + "/Collection.ini"), "\xB1\xEA\xCC\xE2\xD2\xBB|" + site + "/a\r\n");
  // The written page holds the item marker for entry 1.
  EXPECT_NE(ReadAll(dir_ + "/sc.html").find("dddddd.html1i"), std::string::npos);
}

TEST_F(MvcliFavorites, ListStartsEmptyUntilALoad) {
  std::ofstream(dir_ + "/Collection.ini", std::ios::binary) << "a|u1\r\nb|u2\r\n";
  // Before any load the in-memory list is empty, so "delete 1" prints no entries and leaves the
  // file untouched, while "page" still writes sc.html.
  EXPECT_EQ(Favorites({"delete", "1", "page"}).out,
            "op\tdelete\nop\tpage\npage\t" + dir_ + "/sc.html\n");
  EXPECT_EQ(ReadAll(dir_ + "/Collection.ini"), "a|u1\r\nb|u2\r\n");
  // After a load, "delete 2" removes b from both the file and the printed list.
  EXPECT_EQ(Favorites({"load", "delete", "2"}).out,
            "op\tload\n"
            "entry\t1\ta\tu1\t" +
                dir_ +
                "/favicon.ico\n"
                "entry\t2\tb\tu2\t" +
                dir_ +
                "/favicon.ico\n"
                "op\tdelete\n"
                "entry\t1\ta\tu1\t" +
                dir_ + "/favicon.ico\n");
}

TEST_F(MvcliFavorites, FieldsAreEscaped) {
  // A tab in the title prints as \t and a backslash in the address prints as \\, so the
  // tab-separated output fields stay apart.
  std::ofstream(dir_ + "/Collection.ini", std::ios::binary) << "a\tb|u\\1\r\n";
  EXPECT_EQ(Favorites({"load"}).out,
            "op\tload\nentry\t1\ta\\tb\tu\\\\1\t" + dir_ + "/favicon.ico\n");
}

struct UsageCase {
  const char* name;
  std::vector<std::string> args;
};
MV_PRINT_CASE(UsageCase)

const UsageCase kUsageCases[] = {
    {"no_arguments", {"favorites"}},
    {"no_operation", {"favorites", "--dir", "/tmp"}},
    {"no_dir_option", {"favorites", "load"}},
    {"unknown_operation", {"favorites", "--dir", "/tmp", "load", "show"}},
    {"add_missing_address", {"favorites", "--dir", "/tmp", "add", "t"}},
    {"delete_missing_number", {"favorites", "--dir", "/tmp", "load", "delete"}},
    {"announcement_two_hosts", {"announcement", "a", "b"}},
};

class MvcliUsage : public ::testing::TestWithParam<UsageCase> {};

// A usage error exits with status 2 and prints nothing on standard output.
TEST_P(MvcliUsage, ExitsWithStatusTwoAndNoOutput) {
  const CliRun r = Mvcli(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Args, MvcliUsage, ::testing::ValuesIn(kUsageCases), mvtest::CaseName());

// The announcement file as the host serves it, and the three fields `mvcli announcement`
// prints for it.
struct AnnouncementCase {
  const char* name;
  std::string body;
  std::string title, link, version;
};
MV_PRINT_CASE(AnnouncementCase)

const AnnouncementCase kAnnouncementCases[] = {
    {"three_fields", "标题【新版】链接【http://a/】版本【1.5】", "新版", "http://a/", "1.5"},
    {"whole_number", "版本【2.0abc】", "", "", "2"},
    {"letters", "版本【abc】", "", "", "0"},
};

class MvcliAnnouncement : public ::testing::TestWithParam<AnnouncementCase> {};

TEST_P(MvcliAnnouncement, PrintsTheThreeFields) {
  // Only /lol/lntr.txt is answered and every other path gets 404, so the expected fields also
  // prove the probe asked for that path.
  RecordingServer server([body = GetParam().body](const RecordedRequest& req) {
    return req.target == "/lol/lntr.txt" ? Reply::Ok(body) : Reply::Make(404);
  });
  const CliRun r = Mvcli({"announcement", server.HostPort()});
  const AnnouncementCase& c = GetParam();
  EXPECT_EQ(r.status, 0);
  // The version prints as a number: "1.5" stays, "2.0abc" prints 2 and letters print 0. A missing
  // title or link prints empty.
  EXPECT_EQ(r.out, "title\t" + c.title + "\nlink\t" + c.link + "\nversion\t" + c.version + "\n");
}

INSTANTIATE_TEST_SUITE_P(Server, MvcliAnnouncement, ::testing::ValuesIn(kAnnouncementCases),
                         mvtest::CaseName());

TEST(MvcliAnnouncementHost, UnreachableGivesEmptyFields) {
  // An unreachable host is not an error: the exit status is still 0, the fields are empty and the
  // version is 0.
  const CliRun r = Mvcli({"announcement", "127.0.0.1:" + std::to_string(mvtest::UnusedPort())});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "title\t\nlink\t\nversion\t0\n");
}

TEST(MvcliAnnouncementHost, DefaultHostFromTheEnvironment) {
  RecordingServer server([](const RecordedRequest&) { return Reply::Ok("标题【环境】"); });
  ::setenv("MARLINVIEW_ANNOUNCE_HOST", server.HostPort().c_str(), 1);
  const CliRun r = Mvcli({"announcement"});
  ::unsetenv("MARLINVIEW_ANNOUNCE_HOST");
  EXPECT_EQ(r.out, "title\t环境\nlink\t\nversion\t0\n");
}

}  // namespace
