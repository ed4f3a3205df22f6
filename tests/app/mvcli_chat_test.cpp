// Black-box tests of `mvcli chat-scan --markup today` and `mvcli post-script --markup today`:
// today's room page read from saved list files, and the scripts posting runs there.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat/barrage_fixtures.h"
#include "support/mvcli_run.h"

namespace {

using barragetest::ChatLi;
using barragetest::EnterLi;
using barragetest::GiftLi;
using barragetest::Page;
using barragetest::SystemLi;
using mvtest::MvcliTempFile;
using mvtest::RunMvcli;
using Result = mvtest::MvcliRun;

const std::string kA = "5d0c2a9e-7b41-4c3f-8e62-19a4f0b7c3d1";
const std::string kB = "a81f3e55-02c6-4d9b-b7e4-6f2d8c1a0e93";
const std::string kC = "0c7e9b14-3a52-4e81-a6f9-d2b84c51e706";
const std::string kD = "e2b6d419-85fa-4c07-9d13-7a0c5f28b4e6";

class MvcliToday : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mvtest::MvcliPath().empty()) GTEST_SKIP() << "mvcli is not built";
  }
};

// Both files hold the same first three items, so the second pass skips ids kA to kC and prints
// only the gift kD. The chat line is printed from the first file, and the second file's text "x"
// never appears. The system item kB prints no line but still counts, so seen is 4. The nickname's
// quote, angle brackets and ampersand print as given. The text's &lt;, &amp; and &nbsp; print as
// <, & and a space. The tab inside the gift name prints as \t, so it cannot split the
// tab-separated fields.
TEST_F(MvcliToday, ChatScanCarriesTheSeenIdsFromFileToFile) {
  const std::string one =
      MvcliTempFile("today1.html", Page(EnterLi(kA, "晚风", "33") + SystemLi(kB, "晚风") +
                                        ChatLi(kC, "a\"b<c>&d", "21", "x&lt;y&amp;&nbsp;z")));
  const std::string two = MvcliTempFile(
      "today2.html", Page(EnterLi(kA, "晚风", "33") + SystemLi(kB, "晚风") +
                          ChatLi(kC, "a\"b<c>&d", "21", "x") + GiftLi(kD, "糖醋\t排骨", "29")));
  const Result r =
      RunMvcli({"chat-scan", "--markup", "today", "--container", one, "--container", two});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "welcome\t33\t晚风\n"
            "chat\t21\ta\"b<c>&d\tx<y& z\n"
            "gift\t29\t糖醋\\t排骨\n"
            "seen\t4\n");
}

TEST_F(MvcliToday, ChatScanStartsFromTheGivenSeenIds) {
  // The list file holds bare items with no Page wrapper around them.
  const std::string list = MvcliTempFile(
      "today3.html", EnterLi(kA, "甲", "1") + EnterLi(kB, "乙", "2") + EnterLi(kC, "丙", "3"));
  // The ids given with --seen are treated as already shown, so only kC prints. The final seen
  // count of 3 includes those preloaded ids as well as the new one.
  const Result r =
      RunMvcli({"chat-scan", "--markup", "today", "--seen", kA + "," + kB, "--container", list});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "welcome\t3\t丙\nseen\t3\n");
}

// Each call must exit with status 2: --anchor is not accepted with today markup, "newest" is an
// unknown markup, and a scan needs at least one --container.
TEST_F(MvcliToday, ChatScanRefusesClassicOptionsAndUnknownMarkup) {
  const std::string list = MvcliTempFile("today4.html", EnterLi(kA, "甲", "1"));
  EXPECT_EQ(
      RunMvcli({"chat-scan", "--markup", "today", "--anchor", "x", "--container", list}).status, 2);
  EXPECT_EQ(RunMvcli({"chat-scan", "--markup", "newest", "--container", list}).status, 2);
  EXPECT_EQ(RunMvcli({"chat-scan", "--markup", "today"}).status, 2);
}

// The lines of a key<TAB>value output, by key.
std::vector<std::string> Keys(const std::string& out) {
  // Each line yields the text before its first tab. An empty output gives no keys. A trailing
  // newline ends the loop at out.size(), so no empty key is added after it.
  std::vector<std::string> keys;
  size_t at = 0;
  while (at < out.size()) {
    const size_t end = out.find('\n', at);
    // If no tab is found, npos - at is a huge length, and substr keeps the rest of out.
    keys.push_back(out.substr(at, out.find('\t', at) - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return keys;
}

TEST_F(MvcliToday, PostScriptPrintsTheScriptsInTheOrderTheyRun) {
  const Result r = RunMvcli({"post-script", "--markup", "today", "--send-box", "textarea", "hi"});
  EXPECT_EQ(r.status, 0) << r.err;
  // With today markup there are four scripts, and they print in this order: look, fill, click,
  // check.
  EXPECT_EQ(Keys(r.out), (std::vector<std::string>{"look", "fill", "click", "check"}));
  // The textarea is filled through the prototype's value setter, followed by a bubbling input
  // event, rather than by assigning value directly.
  EXPECT_NE(r.out.find("var v='hi';Object.getOwnPropertyDescriptor(Object.getPrototypeOf(t),"
                       "\"value\").set.call(t,v);t.dispatchEvent(new InputEvent(\"input\","
                       "{bubbles:true"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("b.click();"), std::string::npos);
}

TEST_F(MvcliToday, PostScriptForTheEditableBoxSetsItsText) {
  // No --send-box is given, so the expected output below shows the editable box, set with
  // textContent.
  const Result r = RunMvcli({"post-script", "--markup", "today", "'<b>\"\\"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Every character that could end the literal or open markup is an escape; the text goes in
  // as text, never as markup.
  EXPECT_NE(r.out.find("var v='\\\\u0027\\\\u003cb\\\\u003e\\\\u0022\\\\u005c';t.focus();"
                       "t.textContent=v;"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("innerHTML"), std::string::npos);
}

// Forty-nine a's fill units 1 to 49. The emoji takes two UTF-16 units, the 50th and 51st, so it
// would cross the limit. The whole emoji is dropped, the zz after it goes too, and v holds exactly
// the 49 a's.
TEST_F(MvcliToday, PostScriptCutsTheMessageToWhatTheBoxTakes) {
  std::string message;
  for (int i = 0; i < 49; ++i) message += "a";
  message += "\xF0\x9F\x98\x80zz";  // an emoji across the 50th unit
  const Result r = RunMvcli({"post-script", "--markup", "today", message});
  std::string kept;
  for (int i = 0; i < 49; ++i) kept += "a";
  EXPECT_NE(r.out.find("var v='" + kept + "';"), std::string::npos) << r.out;
}

// Classic markup prints only fill and click. The `||{}` and `?.` make each script a no-op when its
// element is absent.
TEST_F(MvcliToday, ClassicPostScriptNeverThrowsWithoutTheElements) {
  const std::string classic =
      "fill\t(document.querySelector(\"#js-send-msg > textarea\")||{})['value']='hi';\n"
      "click\tdocument.querySelector(\"#js-send-msg > div.b-btn\")?.click();\n";
  // Leaving out --markup gives the same output as --markup classic.
  EXPECT_EQ(RunMvcli({"post-script", "hi"}).out, classic);
  EXPECT_EQ(RunMvcli({"post-script", "--markup", "classic", "hi"}).out, classic);
  // A lone --markup with no value after it is taken as the message text itself.
  EXPECT_EQ(RunMvcli({"post-script", "--markup"}).out,
            "fill\t(document.querySelector(\"#js-send-msg > textarea\")||{})['value']='--markup';\n"
            "click\tdocument.querySelector(\"#js-send-msg > div.b-btn\")?.click();\n");
  // An unknown --send-box value is a usage error, status 2.
  EXPECT_EQ(RunMvcli({"post-script", "--send-box", "plain", "hi"}).status, 2);
}

}  // namespace
