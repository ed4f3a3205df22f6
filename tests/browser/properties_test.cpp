// Stored property block of the browser view and the record helpers of the companion protocol.
#include <gtest/gtest.h>

#include <string>

#include "base/view_protocol.h"
#include "browser/browser_view.h"

namespace mv {
namespace {

namespace vp = viewproto;

// Builds a byte string from integers; each value goes through char, so 0xFE and 0xFF stand for
// those single bytes.
std::string Raw(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s += char(c);
  return s;
}

TEST(BrowserViewProperties, WritesLengthPrefixedStrings) {
  // The block starts with version 1 as four little-endian bytes, then each text as a length prefix
  // and its bytes: "ab" is 2,'a','b' and the empty user agent is the single length byte 0.
  EXPECT_EQ(WriteBrowserViewProperties({"ab", ""}), Raw({1, 0, 0, 0, 2, 'a', 'b', 0}));
  // Each case pairs a text length with its prefix: up to 0xFE fits one byte, a first byte 0xFF
  // means a 16-bit little-endian length follows, and 0xFFFF there means a 32-bit length follows,
  // so 0xFFFE already takes seven bytes and 70000 (0x11170) becomes FF FF FF 70 11 01 00.
  struct Case {
    size_t length;
    std::string prefix;
  } cases[] = {
      {0xFE, Raw({0xFE})},
      {0xFF, Raw({0xFF, 0xFF, 0x00})},
      {0xFFFD, Raw({0xFF, 0xFD, 0xFF})},
      {0xFFFE, Raw({0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00})},
      {70000, Raw({0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    BrowserViewProperties p{std::string(c.length, 'c'), "\xD6\xD0"};
    std::string block = WriteBrowserViewProperties(p);
    EXPECT_EQ(block.substr(4, c.prefix.size()), c.prefix);
    // Four version bytes, the cache prefix and text, then 3 bytes for the two-byte user agent and
    // its one-byte prefix.
    EXPECT_EQ(block.size(), 4 + c.prefix.size() + c.length + 3);
    auto back = ReadBrowserViewProperties(block);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->cache, p.cache);
    EXPECT_EQ(back->userAgent, p.userAgent);
  }
}

TEST(BrowserViewProperties, ReadRefusesNewerVersionsAndCutBlocks) {
  // An empty block is no error: it reads as both texts empty.
  auto empty = ReadBrowserViewProperties("");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->cache, "");
  EXPECT_EQ(empty->userAgent, "");
  // Version 2 is refused, and so are blocks cut inside the version, inside a five-byte text, and
  // inside the 16-bit length after the 0xFF marker.
  EXPECT_FALSE(ReadBrowserViewProperties(Raw({2, 0, 0, 0, 0, 0})));
  EXPECT_FALSE(ReadBrowserViewProperties(Raw({1, 0})));
  EXPECT_FALSE(ReadBrowserViewProperties(Raw({1, 0, 0, 0, 5, 'a'})));
  EXPECT_FALSE(ReadBrowserViewProperties(Raw({1, 0, 0, 0, 0})));  // second text missing
  EXPECT_FALSE(ReadBrowserViewProperties(Raw({1, 0, 0, 0, 0xFF, 0x10})));
}

TEST(ViewProtocol, PackedParameters) {
  auto s = vp::UnpackLoadState(0x00010100);
  EXPECT_FALSE(s.loading);
  EXPECT_TRUE(s.canGoBack);
  EXPECT_TRUE(s.canGoForward);
  // Keys carry the code in the high 16 bits, the type in bits 8 to 15 and the state in the low
  // byte; 0xFFFF0000 shows the code is read unsigned.
  auto k = vp::UnpackKey(65u << 16 | 3u << 8 | 0x02);
  EXPECT_EQ(k.type, 3);
  EXPECT_EQ(k.state, 2);
  EXPECT_EQ(k.code, 65);
  EXPECT_EQ(vp::UnpackKey(0xFFFF0000u).code, 65535);
  // Editable sits in the low 16 bits and the menu flag in the high 16 bits, read signed, so 0xFFFB
  // is -5; packing gives back the same word.
  auto m = vp::UnpackContextMenu(0xFFFB0001u);
  EXPECT_TRUE(m.editable);
  EXPECT_EQ(m.menuFlag, -5);
  EXPECT_EQ(vp::PackContextMenu(true, -5), 0xFFFB0001u);
}

TEST(ViewProtocol, ScriptRequestLayout) {
  std::string block = vp::EncodeScriptRequest({7, 1, 1, u"", u"x()"});
  // Three 32-bit little-endian fields make 12 bytes, then frame and script follow as UTF-16 texts
  // each ending in a two-byte NUL: 12 + 2 for the empty frame + 8 for "x()" is 22.
  ASSERT_EQ(block.size(), 2u * 0 + 2 * 3 + 16);
  EXPECT_EQ(block.substr(0, 14), Raw({7, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(block.substr(14), Raw({'x', 0, '(', 0, ')', 0, 0, 0}));
  // With a one-unit frame and script the block is 12 + 4 + 4 = 20 bytes.
  block = vp::EncodeScriptRequest({7, 0, 0, u"f", u"y"});
  EXPECT_EQ(block.size(), 2u + 2 + 16);
  auto back = vp::DecodeScriptRequest(block);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->frame, u"f");
  EXPECT_EQ(back->script, u"y");
  EXPECT_FALSE(vp::DecodeScriptRequest("short"));
}

TEST(ViewProtocol, NotificationRecordsAndTexts) {
  auto nw = vp::DecodeNewWindow(vp::EncodeNewWindow({5, 3, u"fr", u"http://u/"}));
  ASSERT_TRUE(nw);
  EXPECT_EQ(nw->view, 5u);
  EXPECT_EQ(nw->disposition, 3);
  EXPECT_EQ(nw->frame, u"fr");
  EXPECT_EQ(nw->url, u"http://u/");
  // A text without its NUL runs to the end of the block; an odd last byte is dropped.
  EXPECT_EQ(vp::GetText(Raw({'a', 0, 'b', 0, 'c'}), 0), u"ab");
  EXPECT_EQ(vp::GetText("", 4), u"");
  // The NUL found at every position, units with one zero byte are not NUL.
  const std::u16string units = u"\u0100\u0001a\u4E2D\u8000\u00FFbcdefgh";
  for (size_t len = 0; len <= units.size(); ++len) {
    SCOPED_TRACE(len);
    std::u16string text = units.substr(0, len);
    // The "xx" prefix puts the text at offset 2, and "tail" after it checks that next lands just
    // past the first NUL: for len 3, next is 2 + 6 + 2 = 10.
    std::string block = "xx" + vp::EncodeText(text) + vp::EncodeText(u"tail");
    size_t next = 0;
    EXPECT_EQ(vp::GetText(block, 2, &next), text);
    EXPECT_EQ(next, 2 + 2 * len + 2);
    EXPECT_EQ(vp::GetText(block, next), u"tail");
  }
  EXPECT_FALSE(vp::DecodeViewText("abc"));
  EXPECT_FALSE(vp::DecodeLoadFinished(Raw({1, 0, 0, 0})));
}

TEST(ViewProtocol, CommandLine) {
  // The line starts and ends with a space, quotes the cache path and user agent even when empty,
  // and appends the extra arguments after the trailing space.
  EXPECT_EQ(vp::BuildCommandLine(12, -3, "", "", ""),
            " --Open-Ver=1.0 --Open-Handler=12 --Open-View=-3 --open-cache-path=\"\" "
            "--open-user-agent=\"\" ");
  EXPECT_EQ(vp::BuildCommandLine(1, 2, "C:\\a b", "UA/1", "--x"),
            " --Open-Ver=1.0 --Open-Handler=1 --Open-View=2 --open-cache-path=\"C:\\a b\" "
            "--open-user-agent=\"UA/1\" --x");
  std::vector<std::string> want = {"--a=1", "--open-cache-path=/x y", "--ua=", "tail"};
  // Splitting drops runs of spaces and the quotes, keeps the space inside a quoted value, and
  // leaves "--ua=" for an empty pair of quotes.
  EXPECT_EQ(vp::SplitCommandLine(" --a=1  --open-cache-path=\"/x y\" --ua=\"\" tail"), want);
}

TEST(BrowserView, WideTextToText) {
  // A null pointer and an empty text both give an empty string; U+4E2D becomes the two bytes D6
  // D0.
  EXPECT_EQ(BrowserView::WideTextToText(nullptr), "");
  EXPECT_EQ(BrowserView::WideTextToText(u""), "");
  EXPECT_EQ(BrowserView::WideTextToText(u"a\u4E2D"), "a\xD6\xD0");
  // Not in GBK (Thai, an emoji): the GB18030 four-byte code; a lone surrogate: "?".
  EXPECT_EQ(BrowserView::WideTextToText(u"\u0E01x"), "\x81\x32\xCE\x39x");
  EXPECT_EQ(BrowserView::WideTextToText(u"\U0001F600"), "\x94\x39\xFC\x36");
  const char16_t lone[] = {0xD800, u'x', 0};
  EXPECT_EQ(BrowserView::WideTextToText(lone), "?x");
}

}  // namespace
}  // namespace mv
