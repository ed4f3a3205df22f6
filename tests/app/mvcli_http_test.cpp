// The wininet, httprequest and fetch subcommands of the mvcli probe.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "support/mvcli_run.h"
#include "support/recording_server.h"

namespace {

using mvtest::RecordedRequest;
using mvtest::RecordingServer;
using mvtest::Reply;
using ::testing::HasSubstr;

// exitCode stays -1 unless a run fills it in. keys keeps every key in output order, duplicates
// included, while values holds only the last value for each key.
struct CliRun {
  int exitCode = -1;
  std::map<std::string, std::string> values;  // key -> escaped value
  std::vector<std::string> keys;
};

// Runs mvcli and reads its key<TAB>value lines.
CliRun Mvcli(const std::vector<std::string>& args) {
  // Output lines without a tab are skipped, so they appear in neither keys nor values.
  const mvtest::MvcliRun result = mvtest::RunMvcli(args);
  CliRun run;
  run.exitCode = result.status;
  std::istringstream lines(result.out);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    run.keys.push_back(line.substr(0, tab));
    run.values[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return run;
}

// /moved answers with a 302 back to /. Every other path gets 200 with the cookie s=2 and the
// five-byte body "hello".
Reply CookieReply(const RecordedRequest& req) {
  if (req.target == "/moved") return Reply::Redirect(302, "/");
  return Reply::Make(200, {"set-cookie: s=2; path=/"}, "hello");
}

TEST(MvcliHttp, WinInetPrintsBodyLengthAndOutArguments) {
  RecordingServer server(CookieReply);
  // A name of this process's own: other runs of the suite may share the folder.
  const std::string out = mvtest::MvcliTempFile("wininet_body", "");
  // The \r\n in the --headers argument is literal backslash text, not control characters. It comes
  // back in that same form in the headers value.
  CliRun run = Mvcli({"wininet", server.Url("/q"), "--method", "1", "--body", "x=1", "--headers",
                      "X-A: 1\\r\\nX-B: 2", "--cookies", "k=1", "--out", out});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.keys, (std::vector<std::string>{"body-bytes", "headers", "response-headers",
                                                "response-cookies", "cookies"}));
  EXPECT_EQ(run.values["body-bytes"], "5");
  // After the caller's own headers, mvcli adds Accept, a Referer equal to the request URL,
  // Accept-Language, Content-Type and a Cookie header built from --cookies.
  EXPECT_EQ(run.values["headers"],
            "X-A: 1\\r\\nX-B: 2\\r\\nAccept: */*\\r\\nReferer: " + server.Url("/q") +
                "\\r\\nAccept-Language: zh-cn\\r\\nContent-Type: "
                "application/x-www-form-urlencoded\\r\\nCookie: k=1");
  EXPECT_EQ(run.values["response-headers"].rfind("HTTP/1.1 200 OK\\r\\nSet-Cookie: s=2", 0), 0u);
  // The server's new cookie s=2 comes first, followed by the caller's k=1.
  EXPECT_EQ(run.values["response-cookies"], "s=2; k=1");
  EXPECT_EQ(run.values["cookies"], "s=2; k=1");
  EXPECT_EQ(server.LastRequest().body, "x=1");
  EXPECT_EQ(server.LastRequest().Header("X-B"), "2");
  std::ifstream file(out, std::ios::binary);
  std::stringstream body;
  body << file.rdbuf();
  EXPECT_EQ(body.str(), "hello");
  std::remove(out.c_str());
}

// With --no-redirect the 302 is not followed, so no body arrives and the 302 status line is what
// shows. With --no-merge the cookies value stays exactly k=1 and nothing is merged into
// response-cookies.
TEST(MvcliHttp, WinInetSwitches) {
  RecordingServer server(CookieReply);
  CliRun run =
      Mvcli({"wininet", server.Url("/moved"), "--no-redirect", "--cookies", "k=1", "--no-merge"});
  EXPECT_EQ(run.values["body-bytes"], "0");
  EXPECT_EQ(run.values["cookies"], "k=1");
  EXPECT_EQ(run.values["response-cookies"], "");
  EXPECT_THAT(run.values["response-headers"], HasSubstr("302 Found"));
}

// httprequest prints the same keys as wininet plus a trailing status. A 404 still exits 0, and
// body-bytes 7 is the length of "missing".
TEST(MvcliHttp, HttpRequestAddsStatus) {
  RecordingServer server([](const RecordedRequest&) {
    return Reply::Make(404, {"Set-Cookie: a=1; path=/"}, "missing");
  });
  CliRun run = Mvcli({"httprequest", server.Url("/x"), "--timeout", "5"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.keys, (std::vector<std::string>{"body-bytes", "headers", "response-headers",
                                                "response-cookies", "cookies", "status"}));
  EXPECT_EQ(run.values["body-bytes"], "7");
  EXPECT_EQ(run.values["status"], "404");
  EXPECT_EQ(run.values["response-cookies"], "a=1");
  EXPECT_THAT(run.values["headers"],
              HasSubstr("User-Agent: Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1)"));
}

// The #frag fragment is not sent, so the server sees the target /a. The only key printed is the
// body length, 1234.
TEST(MvcliHttp, FetchPrintsBodyLength) {
  RecordingServer server([](const RecordedRequest&) { return Reply::Ok(std::string(1234, 'f')); });
  CliRun run = Mvcli({"fetch", server.Url("/a#frag")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.keys, (std::vector<std::string>{"body-bytes"}));
  EXPECT_EQ(run.values["body-bytes"], "1234");
  EXPECT_EQ(server.LastRequest().target, "/a");
}

TEST(MvcliHttp, WrongArgumentsExitWithTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {"wininet"},
      {"wininet", "http://127.0.0.1/", "--method", "x"},
      {"wininet", "http://127.0.0.1/", "--bogus"},
      {"httprequest", "http://127.0.0.1/", "--timeout"},
      {"httprequest"},
      {"fetch"},
      {"fetch", "http://a/", "http://b/"},
  };
  // Every case must fail with status 2; the argument count in the message tells which case failed.
  for (const auto& args : cases) EXPECT_EQ(Mvcli(args).exitCode, 2) << args.size();
}

}  // namespace
