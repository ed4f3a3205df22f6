// `mvcli favorites` and `mvcli announcement` as a person runs them: the built probe against a
// program folder of the test's own and servers on 127.0.0.1.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/case_name.h"
#include "support/recording_server.h"

namespace {

using mvtest::RecordedRequest;
using mvtest::RecordingServer;
using mvtest::Reply;

std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct CliRun {
  int status = -1;
  std::string out;
};

CliRun Mvcli(const std::vector<std::string>& args) {
  std::string command = "QT_LOGGING_RULES='mv.*=false' " + Quote(MV_MVCLI_PATH);
  for (const std::string& a : args) command += " " + Quote(a);
  command += " 2>/dev/null";
  CliRun r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) r.out.append(buffer, n);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class MvcliFavorites : public ::testing::Test {
 protected:
  MvcliFavorites() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mv-cli-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~MvcliFavorites() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  CliRun Favorites(std::vector<std::string> ops) {
    ops.insert(ops.begin(), {"favorites", "--dir", dir_});
    return Mvcli(ops);
  }
  std::string dir_;
  RecordingServer icons_{[](const RecordedRequest&) { return Reply::Ok("icon"); }};
};

TEST_F(MvcliFavorites, OperationsCarryOneList) {
  const std::string site = "http://" + icons_.HostPort();
  const std::string old = "http://127.0.0.1:" + std::to_string(mvtest::UnusedPort()) + "/";
  std::ofstream(dir_ + "/Collection.ini", std::ios::binary) << "old|" << old << "\r\n";
  const CliRun r = Favorites({"add", "标题|一", site + "/a", "load", "add", "标题一", site + "/a",
                              "add", "t", "ftp://x/", "delete", "1", "page", "delete", "5"});
  EXPECT_EQ(r.status, 0);
  const std::string oldEntry = "\told\t" + old + "\t" + dir_ + "/favicon.ico\n";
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
  EXPECT_NE(ReadAll(dir_ + "/sc.html").find("dddddd.html1i"), std::string::npos);
}

TEST_F(MvcliFavorites, ListStartsEmptyUntilALoad) {
  std::ofstream(dir_ + "/Collection.ini", std::ios::binary) << "a|u1\r\nb|u2\r\n";
  EXPECT_EQ(Favorites({"delete", "1", "page"}).out,
            "op\tdelete\nop\tpage\npage\t" + dir_ + "/sc.html\n");
  EXPECT_EQ(ReadAll(dir_ + "/Collection.ini"), "a|u1\r\nb|u2\r\n");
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

TEST_P(MvcliUsage, ExitsWithStatusTwoAndNoOutput) {
  const CliRun r = Mvcli(GetParam().args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Args, MvcliUsage, ::testing::ValuesIn(kUsageCases), mvtest::CaseName());

struct AnnouncementCase {
  const char* name;
  std::string body;
  std::string expected;
};
MV_PRINT_CASE(AnnouncementCase)

const AnnouncementCase kAnnouncementCases[] = {
    {"three_fields", "标题【新版】链接【http://a/】版本【1.5】",
     "title\t新版\nlink\thttp://a/\nversion\t1.5\n"},
    {"whole_number", "版本【2.0abc】", "title\t\nlink\t\nversion\t2\n"},
    {"letters", "版本【abc】", "title\t\nlink\t\nversion\t0\n"},
};

class MvcliAnnouncement : public ::testing::TestWithParam<AnnouncementCase> {};

TEST_P(MvcliAnnouncement, PrintsTheThreeFields) {
  RecordingServer server([body = GetParam().body](const RecordedRequest& req) {
    return req.target == "/lol/lntr.txt" ? Reply::Ok(body) : Reply::Make(404);
  });
  const CliRun r = Mvcli({"announcement", server.HostPort()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Server, MvcliAnnouncement, ::testing::ValuesIn(kAnnouncementCases),
                         mvtest::CaseName());

TEST(MvcliAnnouncementHost, UnreachableGivesEmptyFields) {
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
