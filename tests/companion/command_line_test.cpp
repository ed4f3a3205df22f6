/*
 * Tests the companion's command-line and text helpers with fixed inputs and expected results. They
 * cover parsing launcher arguments into a CommandLine, whether the arguments come already split or
 * as one raw line with quotes, and decoding argument bytes as UTF-8 or GBK. They also cover
 * resolving cache paths, adding Chromium flags, preparing the engine's environment, and turning
 * script results into text or a reply block. EnvironmentForTheEngine sets process environment
 * variables, so what it expects depends on the effective user and on HaveGpuDevice.
 */
#include "command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/view_protocol.h"
#include "chromium_flags.h"
#include "script_text.h"

namespace cefview {
namespace {

// Option names in mixed case, a negative handler and quoted values holding blanks are all read,
// and an unknown option such as --lang goes to extra unchanged.
TEST(CommandLine, RawLineAsTheControlBuildsIt) {
  const CommandLine cl = ParseCommandLine(
      {QStringLiteral(" --Open-Ver=1.0 --Open-Handler=-17 --Open-View=4194305 "
                      "--open-cache-path=\"/srv/mv/User Data\" --open-user-agent=\"Mozilla/5.0 "
                      "(X11) Test\" --lang=zh-CN")});
  EXPECT_EQ(cl.version, u"1.0");
  EXPECT_EQ(cl.handler, -17);
  EXPECT_TRUE(cl.hasView);
  EXPECT_EQ(cl.view, 4194305);
  EXPECT_EQ(cl.cachePath, u"/srv/mv/User Data");
  EXPECT_EQ(cl.userAgent, u"Mozilla/5.0 (X11) Test");
  EXPECT_EQ(cl.extra, QStringList{QStringLiteral("--lang=zh-CN")});
}

// Each case gives the arguments in one form the launcher may use, with the cache path, user agent
// and view they must yield; "--OPEN-VIEW=5" shows that option names match in any case.
TEST(CommandLine, SplitArgumentsAndQuotedValues) {
  struct Case {
    QStringList args;
    QString cache, agent;
    std::int64_t view;
  } cases[] = {
      // already split, quotes removed by the launcher; blanks inside values stay
      {{"--Open-Ver=1.0", "--Open-Handler=3", "--Open-View=77", "--open-cache-path=/a b/User Data",
        "--open-user-agent=UA 1"},
       "/a b/User Data",
       "UA 1",
       77},
      // split at blanks outside quotes, quotes kept by the launcher
      {{"--open-cache-path=\"/c/User Data\"", "--open-user-agent=\"\"", "--OPEN-VIEW=5"},
       "/c/User Data",
       "",
       5},
      // already split: a value holding " --" is not split again
      {{"--Open-View=6", "--open-cache-path=/x --y/User Data", "--open-user-agent="},
       "/x --y/User Data",
       "",
       6},
      // the whole line as the only argument, without a leading blank
      {{"--Open-View=8 --open-cache-path=\"/d e\" --open-user-agent=\"A B\""}, "/d e", "A B", 8},
      // empty quotes as the control writes them for empty properties
      {{" --Open-View=9 --open-cache-path=\"\" --open-user-agent=\"\" "}, "", "", 9},
  };
  // Every failure message prints the arguments joined with '|', so the failing case can be told
  // apart.
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.cachePath, c.cache) << c.args.join(u'|').toStdString();
    EXPECT_EQ(cl.userAgent, c.agent) << c.args.join(u'|').toStdString();
    EXPECT_EQ(cl.view, c.view) << c.args.join(u'|').toStdString();
  }
}

// Without --Open-View, hasView stays false and handler stays 0, and both the unknown option and
// the positional word land in extra, giving 2.
TEST(CommandLine, UnknownAndMissingOptions) {
  const CommandLine cl =
      ParseCommandLine({QStringLiteral("--single-process"), QStringLiteral("positional")});
  EXPECT_FALSE(cl.hasView);
  EXPECT_EQ(cl.handler, 0);
  EXPECT_TRUE(cl.cachePath.isEmpty());
  EXPECT_EQ(cl.extra.size(), 2);
}

// Quotes group blanks and are dropped, so "" keeps an empty piece and d"e f"g joins into "de fg".
TEST(CommandLine, SplitKeepsEmptyQuotedPieces) {
  EXPECT_EQ(mv::viewproto::SplitCommandLine("  a \"b c\" \"\" d\"e f\"g "),
            (std::vector<std::string>{"a", "b c", "", "de fg"}));
  // The raw line inside one argument is split the same way.
  EXPECT_EQ(ParseCommandLine({QStringLiteral(" --Open-View=3 \"x y\"\tz")}).extra,
            (QStringList{"x y", "z"}));
}

// The UTF-8 bytes and the GBK bytes must decode to the same text, and plain ASCII passes
// unchanged.
TEST(CommandLine, ArgumentsDecodeUtf8OrGbk) {
  EXPECT_EQ(DecodeArgument("\xE4\xB8\xAD\xE6\x96\x87"), QString::fromUtf8("中文"));  // UTF-8
  EXPECT_EQ(DecodeArgument("\xD6\xD0\xCE\xC4"), QString::fromUtf8("中文"));          // GBK
  EXPECT_EQ(DecodeArgument("plain"), u"plain");
}

// Backslashes become slashes and a relative path is resolved against the second argument, so
// "..\\User Data" under "/w/Runtime" gives "/w/User Data"; an empty path stays empty.
TEST(CommandLine, CachePathResolution) {
  EXPECT_EQ(ResolveCachePath("", "/w"), u"");
  EXPECT_EQ(ResolveCachePath("/opt/mv\\User Data", "/w"), u"/opt/mv/User Data");
  EXPECT_EQ(ResolveCachePath("..\\User Data", "/w/Runtime"), u"/w/User Data");
}

// With a true second argument --no-sandbox is added, and with a false third argument --disable-gpu
// is added; existing flags keep their order, doubled blanks collapse to one, and a flag already
// present is not repeated.
TEST(ChromiumFlags, AddsOnlyWhatIsMissing) {
  EXPECT_EQ(AdjustChromiumFlags("", true, false), u"--no-sandbox --disable-gpu");
  EXPECT_EQ(AdjustChromiumFlags("", false, true), u"");
  EXPECT_EQ(AdjustChromiumFlags("--foo  --disable-gpu", true, false),
            u"--foo --disable-gpu --no-sandbox");
  EXPECT_EQ(AdjustChromiumFlags("--no-sandbox --bar=1", true, true), u"--no-sandbox --bar=1");
}

// An unset session bus address is pointed at /dev/null. The preset --lang flag must stay first,
// --no-sandbox is expected only when euid is 0, and --disable-gpu only when no GPU device is
// found.
TEST(ChromiumFlags, EnvironmentForTheEngine) {
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--lang=zh-CN");
  PrepareEngineEnvironment();
  EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/dev/null");
  const QString flags = qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS");
  EXPECT_TRUE(flags.startsWith(u"--lang=zh-CN")) << flags.toStdString();
  EXPECT_EQ(flags.contains(u"--no-sandbox"), ::geteuid() == 0);
  EXPECT_EQ(flags.contains(u"--disable-gpu"), !HaveGpuDevice());
  // A session bus that is there is kept.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1/bus");
  PrepareEngineEnvironment();
  EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/run/user/1/bus");
}

// Numbers print as JavaScript prints them: 3.0 gives "3", -0 gives "0", and 1e21 and 1.5e-7 use
// exponents while 0.000001 does not. Lists flatten with commas, and a null item gives an empty
// piece.
TEST(ScriptText, ValuesAsJavaScriptWritesThem) {
  struct Case {
    QVariant value;
    const char* text;
  } cases[] = {
      {QVariant(QStringLiteral("abc")), "abc"},
      {QVariant(QString()), ""},
      {QVariant(true), "true"},
      {QVariant(false), "false"},
      {QVariant(3.0), "3"},
      {QVariant(-0.0), "0"},
      {QVariant(0.1), "0.1"},
      {QVariant(-2.5), "-2.5"},
      {QVariant(123456789012.0), "123456789012"},
      {QVariant(1e21), "1e+21"},
      {QVariant(1.5e-7), "1.5e-7"},
      {QVariant(0.000001), "0.000001"},
      {QVariant(qInf()), "Infinity"},
      {QVariant(qQNaN()), "NaN"},
      {QVariant(42), "42"},
      {QVariant(QVariantList{1.0, QStringLiteral("a"), QVariant(), QVariantList{2.0, 3.0}}),
       "1,a,,2,3"},
      {QVariant(QVariantMap{{"a", 1.0}, {"b", QStringLiteral("x")}}), "{\"a\":1,\"b\":\"x\"}"},
  };
  for (const Case& c : cases) {
    const auto text = ScriptResultToText(c.value);
    // ASSERT ends the case on a missing value, so *text is never read from an empty optional.
    ASSERT_TRUE(text.has_value()) << c.text;
    EXPECT_EQ(*text, QString::fromUtf8(c.text));
  }
}

// An invalid QVariant and a null pointer give no text at all, unlike an empty QString, which gives
// "".
TEST(ScriptText, UndefinedAndNullGiveNoText) {
  EXPECT_FALSE(ScriptResultToText(QVariant()).has_value());
  EXPECT_FALSE(ScriptResultToText(QVariant::fromValue(nullptr)).has_value());
}

}  // namespace
}  // namespace cefview

namespace cefview {
namespace {

// ReplyBlock must equal the protocol's EncodeText of the UTF-16 form, checked with empty text, a
// tab and multi-byte UTF-8 input.
TEST(ScriptText, ReplyBlockIsTheProtocolsTextBlock) {
  for (const char* utf8 : {"", "a", "中文 text\t\xF0\x9F\x98\x80", "x\xC3\xA9y"}) {
    const QString text = QString::fromUtf8(utf8);
    EXPECT_EQ(ReplyBlock(text), mv::viewproto::EncodeText(text.toStdU16String())) << utf8;
  }
}

}  // namespace
}  // namespace cefview
