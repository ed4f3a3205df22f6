// Black-box tests of `mvcli regex`, `mvcli json`, `mvcli cookies` and `mvcli chat-scan`: the built
// probe is run with UTF-8 input and its key<TAB>value output is compared line for line, its log
// lines on stderr where they matter.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/mvcli_run.h"

namespace {

using mvtest::MvcliTempFile;
using mvtest::RunMvcli;
using Result = mvtest::MvcliRun;

// The path comes from MV_MVCLI_PATH. When it is empty, every test in the suite is skipped rather
// than failed.
class Mvcli : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(MV_MVCLI_PATH).empty()) GTEST_SKIP() << "mvcli is not built";
  }
};

// Positions are 0-based byte offsets in which each Chinese character counts two bytes. 中文 puts the
// first match at 4, and the second match lands at 4 + 11 + 1 + 12 = 28. The tab inside
// <LI>b\tc</LI> stops \S+, so that item never matches. In printed text, backslashes are doubled
// and tab and newline show as \t and \n.
TEST_F(Mvcli, RegexMatchesGroupsAndBytePositions) {
  const Result r = RunMvcli({"regex", "--replace", "[$1]", "<li>(\\S+)</li>"},
                            "中文<li>一</li>\n<LI>b\tc</LI><li>x\\y</li>");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "create\ttrue\n"
            "count\t2\n"
            "match\t1\t4\t<li>一</li>\n"
            "group\t1\t1\t一\n"
            "match\t2\t28\t<li>x\\\\y</li>\n"
            "group\t2\t1\tx\\\\y\n"
            "replace\t中文[一]\\n<LI>b\\tc</LI>[x\\\\y]\n");
}

TEST_F(Mvcli, RegexOptions) {
  // The default ignores case. Here --case-sensitive skips the A at 0, and --no-global stops after
  // the first match, at 1.
  EXPECT_EQ(RunMvcli({"regex", "--case-sensitive", "--no-global", "a"}, "AaAa").out,
            "create\ttrue\ncount\t1\nmatch\t1\t1\ta\n");
  // --no-multiline makes ^ match only at the start of the subject, never after a newline.
  EXPECT_EQ(RunMvcli({"regex", "--no-multiline", "^b"}, "a\nb").out, "create\ttrue\ncount\t0\n");
  // With --quote-placeholder, #引号 in the pattern stands for a double quote.
  EXPECT_EQ(RunMvcli({"regex", "--quote-placeholder", "=#引号(\\w)"}, "k=\"v\"").out,
            "create\ttrue\ncount\t1\nmatch\t1\t1\t=\"v\ngroup\t1\t1\tv\n");
}

TEST_F(Mvcli, RegexBadPattern) {
  // A pattern that fails to compile still exits 0. It prints create false, a zero count and an
  // empty replacement.
  const Result r = RunMvcli({"regex", "--replace", "x", "(a"}, "aaa");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "create\tfalse\ncount\t0\nreplace\t\n");
}

TEST_F(Mvcli, RegexUnsetGroupPrintsEmptyText) {
  // A group that took no part in the match prints as empty text.
  EXPECT_EQ(RunMvcli({"regex", "(x)?b"}, "b").out,
            "create\ttrue\ncount\t1\nmatch\t1\t0\tb\ngroup\t1\t1\t\n");
}

TEST_F(Mvcli, JsonOperations) {
  const std::string doc =
      MvcliTempFile("doc.json",
                    "{\"trans_result\":[{\"src\":\"hi\",\"dst\":\"你好\"}],\"n\":0.5,\"t\":true,"
                    "\"list\":[1,2,3],\"o\":{\"a\":1,\"b\":2}}");
  // `-` stands for the empty path, so member-count counts the root's five members. get-text on the
  // boolean t prints -1. After list[0] is removed the list is [2,3], so item 1 is 3. append joins
  // its words into the one string "x y". The backslash in the set-value text is escaped once by
  // JSON and once more by the printer.
  const Result r = RunMvcli({"json",
                             "--doc",
                             doc,
                             "get-text trans_result[0].dst",
                             "get-text-json trans_result[0]",
                             "get-number n",
                             "get-json list",
                             "type-of list",
                             "type-of missing.x",
                             "member-count -",
                             "member-names o",
                             "exists t",
                             "exists missing",
                             "get-text t",
                             "remove-item-at list[0]",
                             "get-item-text 1 list",
                             "set-value s it's a\\b",
                             "set-object o.c {\"d\":[1]}",
                             "set-number n 2.25",
                             "append list x y",
                             "to-json"});
  std::remove(doc.c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "parse\ttrue\n"
            "get-text\t你好\n"
            "get-text-json\t{\"src\":\"hi\",\"dst\":\"你好\"}\n"
            "get-number\t0.5\n"
            "get-json\t[1,2,3]\n"
            "type-of\t5\n"
            "type-of\t-1\n"
            "member-count\t5\n"
            "member-names\ta,b\n"
            "exists\ttrue\n"
            "exists\tfalse\n"
            "get-text\t-1\n"
            "remove-item-at\t\n"
            "get-item-text\t3\n"
            "set-value\t\n"
            "set-object\t\n"
            "set-number\t\n"
            "append\t\n"
            "to-json\t{\"trans_result\":[{\"src\":\"hi\",\"dst\":\"你好\"}],\"n\":2.25,\"t\":true,"
            "\"list\":[2,3,\"x y\"],\"o\":{\"a\":1,\"b\":2,\"c\":{\"d\":[1]}},"
            "\"s\":\"it's a\\\\\\\\b\"}\n");
}

// A malformed document still exits 0. It prints parse false, and later operations act on a null
// document.
TEST_F(Mvcli, JsonMalformedDocument) {
  const std::string doc = MvcliTempFile("bad.json", "{\"a\":");
  const Result r = RunMvcli({"json", "--doc", doc, "to-json", "get-text a"});
  std::remove(doc.c_str());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "parse\tfalse\nto-json\tnull\nget-text\t\n");
}

// KEPT is the first argument and NEW the second. The NEW value "deleted" drops a, NEW's b=3
// replaces b=2, and the space in "x y" is removed. merged and kept come out equal, and new is
// printed without the space after its semicolon.
TEST_F(Mvcli, CookiesWritesBackBothVariables) {
  const Result r = RunMvcli({"cookies", "a=1; b=2; c=x y", "b=3; a=deleted"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "merged\tb=3; c=xy\nkept\tb=3; c=xy\nnew\tb=3;a=deleted\n");
}

// The euro sign is the single GBK byte 0x80: it prints as itself wherever it stands, also
// in front of another byte.
TEST_F(Mvcli, EuroSignPrintsAsItselfMidText) {
  EXPECT_EQ(RunMvcli({"cookies", "a=€x", "b=€"}).out,
            "merged\tb=€; a=€x\nkept\tb=€; a=€x\nnew\tb=€\n");
  // The euro sign counts as a single character, so "." takes the second euro and the match is €€
  // at 0.
  EXPECT_EQ(RunMvcli({"regex", "€."}, "€€x").out, "create\ttrue\ncount\t1\nmatch\t1\t0\t€€\n");
}

// A body that cannot be saved is still counted, and stderr says why the file is missing.
TEST_F(Mvcli, UnwritableOutFileLeavesAWarning) {
  // No folder of this name is expected to exist, so the body cannot be written.
  const std::string out = "/nonexistent-mvcli-dir/body";
  const Result r = RunMvcli({"fetch", "http://127.0.0.1:1/", "--out", out});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "body-bytes\t0\n");
  EXPECT_NE(r.err.find("mv.app: warning: mvcli: cannot write the body to " + out + "\n"),
            std::string::npos)
      << r.err;
  // The third argument, mv.app=false, switches off the mv.app log lines, so stderr carries no
  // warning.
  const Result quiet = RunMvcli({"fetch", "http://127.0.0.1:1/", "--out", out}, "", "mv.app=false");
  EXPECT_EQ(quiet.err.find("mv.app"), std::string::npos) << quiet.err;
}

// A chat line as a live room's list holds it (UTF-8), with its span tags.
std::string ChatItem(const std::string& nickMarkup, const std::string& level,
                     const std::string& text) {
  // The nickname markup appears twice, once in the data-nn attribute and once as the link text,
  // and the level goes in the icon's title.
  return "<li class=\"Barrage-listItem\"><div class=\"Barrage-content\"><a "
         "class=\"Barrage-icon Barrage-icon--level\" title=\"等级：" +
         level + "\"></a><a class=\"Barrage-nickName\" data-nn=\"" + nickMarkup + "\">" +
         nickMarkup + "</a><span>：</span><div class=\"Barrage-text\" chatid=\"a1\">" + text +
         "</div></div></li>";
}

// The list sits between the clear-screen link and the new-messages notice, as it does in a live
// room.
std::string ChatContainer(const std::string& items) {
  return "<a class=\"Barrage-clear\">清屏</a><ul>" + items +
         "</ul><div class=\"Barrage-newMsg\"><span>3条新消息</span></div>";
}

// The first pass prints AspanB and makes that nickname the anchor. The second pass prints only
// what follows the anchor. The "span" inside the nickname must not be read as a tag, or the anchor
// would be lost.
TEST_F(Mvcli, ChatScanKeepsANicknameWithSpanAsTheAnchor) {
  // The viewer "AspanB" speaks; in the next pass a line follows theirs.
  const std::string first = ChatItem("AspanB", "5", "vu 你好");
  const std::string one = MvcliTempFile("scan1.html", ChatContainer(first));
  const std::string two =
      MvcliTempFile("scan2.html", ChatContainer(first + ChatItem("后来的人", "8", "在吗")));
  const Result r = RunMvcli({"chat-scan", "--container", one, "--container", two});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "chat\t5\tAspanB\tvu 你好\n"
            "chat\t8\t后来的人\t在吗\n"
            "anchor\t后来的人\n"
            "last-noble\t\n"
            "recent\t\n");
  std::remove(one.c_str());
  std::remove(two.c_str());
}

// References are decoded in both the nickname and the text. The anchor, though, keeps the
// nickname's markup C&nbsp;D as it stands in the page.
TEST_F(Mvcli, ChatScanShowsReferencesAsTheirCharacters) {
  const std::string page = MvcliTempFile(
      "refs.html", ChatContainer(ChatItem("A&amp;B", "30", "vu &lt;&amp;&gt;&nbsp;&quot;x&quot;") +
                                 ChatItem("C&nbsp;D", "31", "a&lt;b &amp;&amp; c&gt;d")));
  const Result r = RunMvcli({"chat-scan", "--container", page});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "chat\t30\tA&B\tvu <&> \"x\"\n"
            "chat\t31\tC D\ta<b && c>d\n"
            "anchor\tC&nbsp;D\n"
            "last-noble\t\n"
            "recent\t\n");
  std::remove(page.c_str());
}

TEST_F(Mvcli, WrongArgumentsGiveUsageAndStatusTwo) {
  // Each case must exit 2 with an empty stdout. A json --doc file that cannot be read is a usage
  // error, unlike a malformed one, which exits 0.
  const std::vector<std::vector<std::string>> cases = {
      {"regex"},
      {"regex", "a", "b"},
      {"regex", "--bogus", "a"},
      {"regex", "--replace"},
      {"json"},
      {"json", "--doc"},
      {"json", "--doc", "/nonexistent/file.json", "to-json"},
      {"json", "--doc", "/dev/null", "no-such-op x"},
      {"json", "--doc", "/dev/null", "get-text"},
      {"json", "--doc", "/dev/null", "set-value a"},
      {"cookies", "a=1"},
      {"cookies", "a", "b", "c"},
  };
  for (const auto& args : cases) {
    const Result r = RunMvcli(args);
    EXPECT_EQ(r.status, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_EQ(r.out, "");
  }
}

// The usage lines are part of the probe's contract: scripts that drive it read them.
const std::map<std::string, std::string> kUsageLines = {
    {"announcement", "announcement [HOST[:PORT]]"},
    {"chat-scan",
     "chat-scan [--markup classic] [--anchor TEXT] [--last-noble NAME] [--recent A,B,...] "
     "[--banner FILE] --container FILE [--container FILE ...] | chat-scan --markup today "
     "[--seen ID,ID,...] [--recent A,B,...] --container FILE [--container FILE ...]"},
    {"cookies", "cookies KEPT NEW"},
    {"favorites", "favorites --dir DIR OP...  (OP: load | add TITLE ADDRESS | delete N | page)"},
    {"fetch", "fetch URL [--out FILE]"},
    {"httprequest",
     "httprequest URL [--method N] [--body TEXT] [--cookies TEXT] [--headers TEXT] "
     "[--proxy HOST:PORT] [--no-redirect] [--timeout S] [--out FILE]"},
    {"json",
     "json --doc FILE OP...   (OP: to-json | get-text P | get-text-json P | get-number P | "
     "get-json P | type-of P | member-count P | member-names P | exists P | remove-item-at P | "
     "set-value P V | set-object P V | set-number P N | append P V | get-item-text N P; "
     "an empty P is written -)"},
    {"md5", "md5 TEXT"},
    {"post-script", "post-script [--markup classic|today] [--send-box textarea|editable] MESSAGE"},
    {"regex",
     "regex [--case-sensitive] [--no-multiline] [--no-global] [--quote-placeholder] "
     "[--replace TEXT] PATTERN   (subject on standard input)"},
    {"robot", "robot QUESTION"},
    {"rules",
     "rules check FILE | rules reply FILE [--welcome-level N] [--robot-level N]   (entries on "
     "standard input, one JSON object a line)"},
    {"salt", "salt"},
    {"translate", "translate TEXT TARGET"},
    {"wininet",
     "wininet URL [--method N] [--body TEXT] [--cookies TEXT] [--headers TEXT] "
     "[--proxy HOST:PORT] [--no-redirect] [--no-merge] [--out FILE]"},
};

TEST_F(Mvcli, WrongArgumentsPrintTheCommandsUsageLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"announcement", "a", "b"},
      {"chat-scan"},
      {"cookies", "a"},
      {"favorites"},
      {"fetch"},
      {"httprequest"},
      {"json"},
      {"md5"},
      {"post-script"},
      {"regex"},
      {"robot"},
      {"rules"},
      {"salt", "x"},
      {"translate", "a"},
      {"wininet"},
  };
  // There is one case per command in kUsageLines, so a command added to the table must also get a
  // case here.
  ASSERT_EQ(cases.size(), kUsageLines.size());
  for (const auto& args : cases) {
    const Result r = RunMvcli(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    // stderr holds exactly the command's own usage line, not the full list.
    EXPECT_EQ(r.err, "usage: mvcli " + kUsageLines.at(args[0]) + "\n");
  }
}

TEST_F(Mvcli, AloneOrWithAnUnknownCommandListsTheCommands) {
  std::string list = "usage: mvcli COMMAND [ARGS...]\n";
  // std::map keeps its keys sorted, so the full list prints the commands in name order.
  for (const auto& [name, usage] : kUsageLines) list += "  mvcli " + usage + "\n";
  const Result alone = RunMvcli({});
  EXPECT_EQ(alone.status, 2);
  EXPECT_EQ(alone.err, list);
  const Result unknown = RunMvcli({"burn"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.out, "");
  // An unknown command adds one error line before the full list, and writes nothing to stdout.
  EXPECT_EQ(unknown.err, "mvcli: unknown command 'burn'\n" + list);
}

}  // namespace
