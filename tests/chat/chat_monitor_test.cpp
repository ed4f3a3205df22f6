/*
 * Tests the reader that turns one poll of a room page into chat entries. RunMonitorPass takes the
 * noble banner's markup, the chat container's markup (both GBK) and the state the previous pass
 * returned. It gives back the new entries, the next state (anchor nickname, anchor item, recent
 * gift senders), a reanchored flag and the noble names in dumpNames. Tests chain passes by feeding
 * each outcome's state into the next call. They also test the helpers the pass relies on:
 * DecodeCharacterReferences, ClassifyItem and TailAfterAnchor. Markup is written in UTF-8 with the
 * fixtures, converted to GBK with G(), and results are read back with U().
 */
#include "chat/chat_monitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chat_fixtures.h"
#include "support/case_name.h"

namespace {

using chattest::ChatLi;
using chattest::Container;
using chattest::EnterLi;
using chattest::G;
using chattest::GiftLi;
using chattest::GiftLiShowing;
using chattest::U;
using mv::ChatEntry;
using mv::MonitorState;
using mv::RunMonitorPass;

// Entries as readable UTF-8 lines: "kind level nickname [text]".
std::vector<std::string> Lines(const std::vector<ChatEntry>& entries) {
  std::vector<std::string> out;
  for (const ChatEntry& e : entries) {
    std::string line = U(e.kind) + " " + U(e.level) + " " + U(e.nickname);
    // The bracketed text is added only when it is non-empty, so welcome and gift entries print as
    // three fields.
    if (!e.text.empty()) line += " [" + U(e.text) + "]";
    out.push_back(line);
  }
  return out;
}

// Builds a state that knows only the anchor's nickname and leaves anchorItem at its default, like
// a caller that starts from a name alone.
MonitorState After(const std::string& anchorUtf8) {
  MonitorState s;
  s.anchor = G(anchorUtf8);
  return s;
}

// On a first pass the anchor is empty, so the cut starts after the clear-screen button. Every item
// up to the new-messages notice is an entry, and the anchor becomes the last entry's nickname.
TEST(RunMonitorPass, FirstPassTakesEveryEntryAfterTheClearScreenButton) {
  const std::string html = Container(EnterLi("小明同学", "25") + GiftLi("天才的白云", "12") +
                                     ChatLi("爱看直播的人", "30", "vu 你好呀"));
  // An empty banner string means no noble banner on this pass.
  const mv::MonitorOutcome out = RunMonitorPass("", G(html), MonitorState());
  EXPECT_EQ(Lines(out.entries), (std::vector<std::string>{"欢迎 25 小明同学", "礼物 12 天才的白云",
                                                          "弹幕 30 爱看直播的人 [vu 你好呀]"}));
  EXPECT_EQ(U(out.state.anchor), "爱看直播的人");
  EXPECT_EQ(out.state.recentGiftSenders, std::vector<std::string>{G("天才的白云")});
  EXPECT_FALSE(out.reanchored);
}

// Shows the pass is idempotent on an unchanged list: the state comes back equal. Items appended
// later are reported in page order.
TEST(RunMonitorPass, NextPassOverTheSameListFindsNothingNew) {
  const std::string items = EnterLi("小明同学", "25") + ChatLi("爱看直播的人", "30", "在吗");
  const mv::MonitorOutcome first = RunMonitorPass("", G(Container(items)), MonitorState());
  const mv::MonitorOutcome again = RunMonitorPass("", G(Container(items)), first.state);
  EXPECT_TRUE(again.entries.empty());
  EXPECT_EQ(again.state, first.state);

  const std::string more = items + ChatLi("路人甲", "3", "主播好") + EnterLi("小红", "40");
  const mv::MonitorOutcome next = RunMonitorPass("", G(Container(more)), again.state);
  EXPECT_EQ(Lines(next.entries),
            (std::vector<std::string>{"弹幕 3 路人甲 [主播好]", "欢迎 40 小红"}));
  EXPECT_EQ(U(next.state.anchor), "小红");
}

// The tail ends at the new-messages notice. Without it nothing is cut out, and the state stays at
// its default.
TEST(RunMonitorPass, WithoutTheNewMessagesMarkerNothingIsRecognised) {
  const std::string html = Container(EnterLi("小明同学", "25"), /*marker=*/false);
  const mv::MonitorOutcome out = RunMonitorPass("", G(html), MonitorState());
  EXPECT_TRUE(out.entries.empty());
  EXPECT_EQ(out.state, MonitorState());
}

TEST(RunMonitorPass, AnchorRepeatedInALaterChatTextMovesTheCutThere) {
  // Given only the anchor's nickname (as mvcli's --anchor does): "阿杰" posts, then someone
  // quotes "阿杰" in a chat text, then a third line follows: the cut moves to the quote, so
  // only the entry after it is new.
  MonitorState state = After("阿杰");
  const std::string items = ChatLi("阿杰", "10", "第一句") + ChatLi("小王", "11", "阿杰 你好") +
                            ChatLi("小李", "12", "大家好");
  // The last "阿杰" before the notice lies in 小王's text, so the cut falls inside that item. Only
  // 小李's line follows it.
  const mv::MonitorOutcome out = RunMonitorPass("", G(Container(items)), state);
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"弹幕 12 小李 [大家好]"});
}

TEST(RunMonitorPass, LaterLinesOfTheAnchorsNicknameHideNoLineBeforeThem) {
  // The moderator's account ("主播") posts between viewers' lines, and a viewer quotes it: in
  // one read, every line after the last one seen is new.
  const std::string seen = ChatLi("小王", "11", "第一句") + ChatLi("主播", "60", "欢迎 ※小王※");
  const mv::MonitorOutcome first = RunMonitorPass("", G(Container(seen)), MonitorState());
  EXPECT_EQ(U(first.state.anchor), "主播");
  const std::string items =
      seen + ChatLi("路人", "5", "在吗") + ChatLi("主播", "60", "@ ※路人※ 你好") +
      ChatLi("小李", "12", "主播 好") + ChatLi("主播", "60", "关注主播不迷路");
  // Unlike the nickname-only state above, first.state came from a real pass. The cut therefore
  // lands after the item last seen, not after the last "主播", and all four later lines are new.
  const mv::MonitorOutcome out = RunMonitorPass("", G(Container(items)), first.state);
  EXPECT_EQ(Lines(out.entries),
            (std::vector<std::string>{"弹幕 5 路人 [在吗]", "弹幕 60 主播 [@ ※路人※ 你好]",
                                      "弹幕 12 小李 [主播 好]", "弹幕 60 主播 [关注主播不迷路]"}));
  EXPECT_EQ(U(out.state.anchor), "主播");
  // After the last "主播" item becomes the anchor, the same list gives nothing new.
  EXPECT_TRUE(RunMonitorPass("", G(Container(items)), out.state).entries.empty());
}

TEST(RunMonitorPass, AnchorsItemGoneFromTheListCutsAtTheNicknameAsBefore) {
  // The page rewrote the anchor's item: the nickname's last occurrence is the cut again.
  MonitorState state = After("阿杰");
  // This anchor item text appears nowhere in the page, so the pass falls back to the nickname's
  // last occurrence. The nickname is still found, so it does not count as reanchoring.
  state.anchorItem = G("阿杰</a><span>：</span>旧的样子");
  const std::string items = ChatLi("阿杰", "10", "第一句") + ChatLi("小王", "11", "阿杰 你好") +
                            ChatLi("小李", "12", "大家好");
  const mv::MonitorOutcome out = RunMonitorPass("", G(Container(items)), state);
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"弹幕 12 小李 [大家好]"});
  EXPECT_FALSE(out.reanchored);
}

TEST(RunMonitorPass, SameViewerEnteringAndChattingGivesTwoEntriesInPageOrder) {
  // Items are never merged by nickname; an entry and a chat line by one viewer stay two entries.
  const std::string items = EnterLi("小明同学", "25") + ChatLi("小明同学", "25", "大家好");
  const mv::MonitorOutcome out = RunMonitorPass("", G(Container(items)), MonitorState());
  EXPECT_EQ(Lines(out.entries),
            (std::vector<std::string>{"欢迎 25 小明同学", "弹幕 25 小明同学 [大家好]"}));
}

TEST(RunMonitorPass, UpperCaseListTagsSplitButUpperCaseSpanTagsStay) {
  // EnterLi's third argument replaces the list tag, and ChatLi's fourth replaces the span around
  // the colon.
  const std::string items = EnterLi("大写标签", "9", "LI") + ChatLi("大写内容", "8", "hi", "SPAN") +
                            ChatLi("小写内容", "7", "yo");
  const mv::MonitorOutcome out = RunMonitorPass("", G(Container(items)), MonitorState());
  // The chat pattern needs no "<>" before the text, so the SPAN chat line is still read.
  EXPECT_EQ(Lines(out.entries), (std::vector<std::string>{"欢迎 9 大写标签", "弹幕 8 大写内容 [hi]",
                                                          "弹幕 7 小写内容 [yo]"}));
}

TEST(RunMonitorPass, UpperCaseSpanAroundTheWelcomeWordsIsNotRecognised) {
  std::string item = EnterLi("大写", "9");
  const std::string from = "<span>欢迎来到本直播间</span>";
  // Only the span around the welcome words is upper-cased; the rest of the item stays as EnterLi
  // wrote it.
  item.replace(item.find(from), from.size(), "<SPAN>欢迎来到本直播间</SPAN>");
  const mv::MonitorOutcome out = RunMonitorPass("", G(Container(item)), MonitorState());
  EXPECT_TRUE(out.entries.empty());
  // No entry is recognised, yet the anchor still moves, to the clear-screen button's text.
  EXPECT_EQ(out.state.anchor, G("清屏"));
}

TEST(RunMonitorPass, EmptyLevelGivesAnEntryWithAnEmptyLevel) {
  const mv::MonitorOutcome out =
      RunMonitorPass("", G(Container(ChatLi("无等级", "", "vu 在吗"))), MonitorState());
  ASSERT_EQ(out.entries.size(), 1u);
  EXPECT_EQ(out.entries[0].level, "");
  EXPECT_EQ(U(out.entries[0].text), "vu 在吗");
}

struct TextCase {
  const char* name;
  std::string page;      // the chat text as the page holds it (UTF-8)
  std::string expected;  // the entry's text (UTF-8)
};
MV_PRINT_CASE(TextCase)

class ChatTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(ChatTextTest, ComesAsThePageShowsIt) {
  const mv::MonitorOutcome out =
      RunMonitorPass("", G(Container(ChatLi("某人", "5", GetParam().page))), MonitorState());
  ASSERT_EQ(out.entries.size(), 1u);
  EXPECT_EQ(U(out.entries[0].text), GetParam().expected);
}

const TextCase kTextCases[] = {
    {"nbsp", "a&nbsp;b&nbsp;&nbsp;c", "a b  c"},
    {"double_question_mark", "好??看", "好看"},
    {"lone_question_mark_stays", "真的?", "真的?"},
    {"three_question_marks_leave_one", "啥???", "啥?"},
    {"emoji_kept", "笑😀了", "笑😀了"},
    {"angle_brackets_and_ampersand", "vu &lt;&amp;&gt;", "vu <&>"},
    {"code_like_text", "a&lt;b &amp;&amp; c&gt;d", "a<b && c>d"},
    {"quote", "说&quot;好&quot;", "说\"好\""},
    {"typed_reference_decoded_once", "&amp;nbsp;", "&nbsp;"},
    {"numeric_reference", "&#38;&#x3C;", "&<"},
    {"word_with_span_inside", "I speak spanish, strongly", "I speak spanish, strongly"},
    {"only_span", "span", "span"},
    {"empty_text", "", ""},
};
INSTANTIATE_TEST_SUITE_P(Table, ChatTextTest, ::testing::ValuesIn(kTextCases), mvtest::CaseName());

struct ReferenceCase {
  const char* name;
  std::string markup;    // UTF-8
  std::string expected;  // UTF-8
};
MV_PRINT_CASE(ReferenceCase)

class CharacterReferenceTest : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(CharacterReferenceTest, DecodesWhatMarkupWritesForANickname) {
  // Round trip: UTF-8 markup to GBK, decode, then back to UTF-8 for the comparison.
  EXPECT_EQ(U(mv::DecodeCharacterReferences(G(GetParam().markup))), GetParam().expected);
}

// Decoded forms are lt, gt, amp, quot, apos, nbsp, decimal numbers and hex numbers, including code
// points outside GBK. Unknown names, a bare "&", a missing ";", a surrogate, anything above
// 0x10FFFF and a signed number stay as written.
const ReferenceCase kReferenceCases[] = {
    {"plain", "小明", "小明"},
    {"ampersand", "单引号'与&amp;符号", "单引号'与&符号"},
    {"angle_brackets_and_quote", "&lt;/script&gt;&quot;x", "</script>\"x"},
    {"apostrophe", "it&apos;s", "it's"},
    {"decoded_once_only", "&amp;lt;", "&lt;"},
    {"decimal", "a&#39;b", "a'b"},
    {"hex_outside_gbk", "&#x1F600;鱼", "😀鱼"},
    {"nbsp_is_a_space", "A&nbsp;B", "A B"},
    {"all_at_once", "&lt;&amp;&gt;&quot;&nbsp;", "<&>\" "},
    {"unknown_name_stays", "&copy;", "&copy;"},
    {"bare_ampersand", "A & B", "A & B"},
    {"unterminated", "&amp", "&amp"},
    {"surrogate_number_stays", "&#xD800;", "&#xD800;"},
    {"beyond_unicode_stays", "&#x110000;", "&#x110000;"},
    {"signed_number_stays", "&#-5;", "&#-5;"},
};
INSTANTIATE_TEST_SUITE_P(Table, CharacterReferenceTest, ::testing::ValuesIn(kReferenceCases),
                         mvtest::CaseName());

TEST(RunMonitorPass, NicknamesComeAsShownWhileTheAnchorKeepsTheMarkup) {
  // innerHTML writes "&" as "&amp;" in text and attributes, and '"' as "&quot;" in attributes.
  const std::string items = EnterLi("糖&amp;盐", "25") + GiftLi("&lt;b&gt;", "12") +
                            ChatLi("说&quot;vu&quot;的人", "30", "你好");
  // Entries carry decoded nicknames, while the anchor keeps the markup form so it can be found
  // again in the page's text.
  const mv::MonitorOutcome first = RunMonitorPass("", G(Container(items)), MonitorState());
  EXPECT_EQ(Lines(first.entries), (std::vector<std::string>{"欢迎 25 糖&盐", "礼物 12 <b>",
                                                            "弹幕 30 说\"vu\"的人 [你好]"}));
  EXPECT_EQ(U(first.state.anchor), "说&quot;vu&quot;的人");
  // Because the anchor kept its markup form, the next pass finds it and reports nothing new
  // without reanchoring.
  const mv::MonitorOutcome again = RunMonitorPass("", G(Container(items)), first.state);
  EXPECT_TRUE(again.entries.empty());
  EXPECT_FALSE(again.reanchored);
}

TEST(RunMonitorPass, GiftSendersAreThankedOnceUntilTenOthersFollow) {
  // Senders "礼A" to "礼K"; no name is a part of another, so each pass cuts after the last.
  auto sender = [](int i) { return "礼" + std::string(1, static_cast<char>('A' + i)); };
  // 礼A twice in one pass yields one entry, because the second is already among the recent senders.
  std::string items = GiftLi(sender(0), "5") + GiftLi(sender(0), "5");
  mv::MonitorOutcome out = RunMonitorPass("", G(Container(items)), MonitorState());
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"礼物 5 礼A"});

  for (int i = 1; i <= 9; ++i) items += GiftLi(sender(i), "5");
  out = RunMonitorPass("", G(Container(items)), out.state);
  EXPECT_EQ(out.entries.size(), 9u);
  // One 礼A plus 礼B to 礼J fills the recent-senders list to ten.
  EXPECT_EQ(out.state.recentGiftSenders.size(), 10u);

  items += GiftLi(sender(0), "5");  // still among the last ten: dropped, but it moves the anchor
  out = RunMonitorPass("", G(Container(items)), out.state);
  EXPECT_TRUE(out.entries.empty());
  EXPECT_EQ(U(out.state.anchor), "礼A");

  items += GiftLi(sender(10), "5");  // the eleventh sender pushes 礼A out
  out = RunMonitorPass("", G(Container(items)), out.state);
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"礼物 5 礼K"});
  // 礼A's repeat did not move it to the back. It stayed oldest, so adding 礼K drops it and 礼B
  // becomes the front.
  EXPECT_EQ(U(out.state.recentGiftSenders.front()), "礼B");

  items += GiftLi(sender(0), "5");
  out = RunMonitorPass("", G(Container(items)), out.state);
  // 礼A is no longer recent, so it is thanked again. The oldest, 礼B, is dropped, and 礼A joins at
  // the back.
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"礼物 5 礼A"});
  EXPECT_EQ(U(out.state.recentGiftSenders.front()), "礼C");
  EXPECT_EQ(U(out.state.recentGiftSenders.back()), "礼A");
}

TEST(RunMonitorPass, NobleBannerQueuesAWelcomeOncePerChange) {
  MonitorState state;
  // A noble in the banner becomes a welcome at level "100" with no text, and its name also goes to
  // dumpNames.
  mv::MonitorOutcome out = RunMonitorPass(G(chattest::Banner({"大贵族"})), "", state);
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"欢迎 100 大贵族"});
  EXPECT_EQ(out.dumpNames, std::vector<std::string>{G("大贵族")});
  // The same banner on the next pass queues nothing and dumps nothing.
  out = RunMonitorPass(G(chattest::Banner({"大贵族"})), "", out.state);
  EXPECT_TRUE(out.entries.empty());
  EXPECT_TRUE(out.dumpNames.empty());
  out = RunMonitorPass(G(chattest::Banner({"小贵族"})), "", out.state);
  // The 小贵族 pass's outcome is not checked; it only changes the banner, so 大贵族 counts as new again.
  out = RunMonitorPass(G(chattest::Banner({"大贵族"})), "", out.state);
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"欢迎 100 大贵族"});
}

// With two nobles the banner queues both on every pass, unlike the single-noble banner above.
TEST(RunMonitorPass, BannerWithTwoNoblesQueuesBothOnEveryPass) {
  MonitorState state;
  for (int pass = 0; pass < 3; ++pass) {
    const mv::MonitorOutcome out =
        RunMonitorPass(G(chattest::Banner({"甲贵族", "乙贵族"})), "", state);
    EXPECT_EQ(Lines(out.entries), (std::vector<std::string>{"欢迎 100 甲贵族", "欢迎 100 乙贵族"}));
    state = out.state;
  }
}

TEST(RunMonitorPass, BannerEntriesComeBeforeTheListEntries) {
  const mv::MonitorOutcome out = RunMonitorPass(
      G(chattest::Banner({"贵族"})), G(Container(ChatLi("某人", "5", "hi"))), MonitorState());
  // The banner's entries precede the list's entries in one outcome.
  EXPECT_EQ(Lines(out.entries), (std::vector<std::string>{"欢迎 100 贵族", "弹幕 5 某人 [hi]"}));
}

TEST(RunMonitorPass, LostAnchorReanchorsAtTheLastRecognisedEntryWithoutQueueing) {
  // The room scrolled "早来的人" out of the list while the monitor waited.
  const std::string items =
      ChatLi("甲", "5", "一") + EnterLi("乙", "6") + "<li class=\"Barrage-listItem\">系统提示</li>";
  // "早来的人" is nowhere in the list. The pass sets the anchor to the last recognised entry, skipping
  // the plain system item after it, reports nothing and flags reanchored.
  mv::MonitorOutcome out = RunMonitorPass("", G(Container(items)), After("早来的人"));
  EXPECT_TRUE(out.entries.empty());
  EXPECT_TRUE(out.reanchored);
  EXPECT_EQ(U(out.state.anchor), "乙");

  // The monitor goes on with what comes after.
  out = RunMonitorPass("", G(Container(items + ChatLi("丙", "7", "vu 早"))), out.state);
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"弹幕 7 丙 [vu 早]"});
  EXPECT_FALSE(out.reanchored);
}

TEST(RunMonitorPass, LostAnchorWithNothingRecognisableLeavesTheAnchor) {
  const std::string items = "<li>系统提示</li>";
  // Nothing is recognisable to reanchor on, so the old anchor is kept and no flag is set.
  const mv::MonitorOutcome out = RunMonitorPass("", G(Container(items)), After("早来的人"));
  EXPECT_TRUE(out.entries.empty());
  EXPECT_FALSE(out.reanchored);
  EXPECT_EQ(U(out.state.anchor), "早来的人");
}

struct SpanNameCase {
  const char* name;
  std::string nickname;  // UTF-8, as the viewer chose it
};
MV_PRINT_CASE(SpanNameCase)

class TagWordNicknameTest : public ::testing::TestWithParam<SpanNameCase> {};

// The tag words "span" and "strong" are cut out for the patterns only: the nickname comes as
// the viewer wrote it, and as the anchor it is found again, so later entries are not lost.
TEST_P(TagWordNicknameTest, StaysTheAnchorAndLosesNoLaterEntry) {
  const std::string nick = GetParam().nickname;
  // The same nickname appears in a chat line, a welcome and a gift, so each pattern must meet the
  // tag word.
  const std::string first = ChatLi(nick, "5", "vu 你好") + EnterLi(nick, "6") + GiftLi(nick, "7");
  mv::MonitorOutcome out = RunMonitorPass("", G(Container(first)), MonitorState());
  EXPECT_EQ(Lines(out.entries), (std::vector<std::string>{"弹幕 5 " + nick + " [vu 你好]",
                                                          "欢迎 6 " + nick, "礼物 7 " + nick}));
  EXPECT_EQ(U(out.state.anchor), nick);

  const std::string later = first + ChatLi("后来的人", "8", "在吗");
  out = RunMonitorPass("", G(Container(later)), out.state);
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"弹幕 8 后来的人 [在吗]"});
  // The anchor written with its tag word is found again, so no reanchor happens.
  EXPECT_FALSE(out.reanchored);

  // Found again after the later viewer's own line, too.
  out = RunMonitorPass("", G(Container(later + ChatLi(nick, "5", "再见"))), out.state);
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"弹幕 5 " + nick + " [再见]"});
  EXPECT_EQ(U(out.state.anchor), nick);
  // The anchor is now the nickname's chat line, and only the welcome after it is new.
  out = RunMonitorPass("", G(Container(later + ChatLi(nick, "5", "再见") + EnterLi("丁", "1"))),
                       out.state);
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"欢迎 1 丁"});
  EXPECT_FALSE(out.reanchored);
}

// Tag words sit inside, first, last, next to Chinese, and in "ststrongrong_span", where cutting
// the inner "strong" out once leaves another "strong".
const SpanNameCase kSpanNameCases[] = {
    {"span_inside", "AspanB"},
    {"strong_inside", "AstrongB"},
    {"span_first", "spanA"},
    {"span_last", "Aspan"},
    {"strong_around_span", "ststrongrong_span"},
    {"chinese_around_span", "小span明"},
};
INSTANTIATE_TEST_SUITE_P(Table, TagWordNicknameTest, ::testing::ValuesIn(kSpanNameCases),
                         mvtest::CaseName());

TEST(RunMonitorPass, LostAnchorReanchorsOnANicknameWithSpanAsWritten) {
  // The welcome's nickname carries the tag word "span" and is the last recognised item.
  const std::string items = ChatLi("甲", "5", "一") + EnterLi("AspanB", "6");
  mv::MonitorOutcome out = RunMonitorPass("", G(Container(items)), After("早来的人"));
  EXPECT_TRUE(out.reanchored);
  // The reanchored nickname keeps "span" as written.
  EXPECT_EQ(U(out.state.anchor), "AspanB");
  out = RunMonitorPass("", G(Container(items + ChatLi("丙", "7", "早"))), out.state);
  EXPECT_EQ(Lines(out.entries), std::vector<std::string>{"弹幕 7 丙 [早]"});
}

TEST(RunMonitorPass, ReferencesInNicknamesAndTextsComeAsShown) {
  // innerHTML writes what viewers type with "&amp;", "&lt;", "&gt;", "&nbsp;" (and "&quot;"
  // in attributes); the entries carry the characters, the anchor the markup.
  const std::string items = EnterLi("A&nbsp;B", "25") + ChatLi("C&amp;D", "30", "vu &lt;&amp;&gt;");
  const mv::MonitorOutcome out = RunMonitorPass("", G(Container(items)), MonitorState());
  EXPECT_EQ(Lines(out.entries), (std::vector<std::string>{"欢迎 25 A B", "弹幕 30 C&D [vu <&>]"}));
  // The anchor is the markup form of the last nickname, as in the test of references above.
  EXPECT_EQ(U(out.state.anchor), "C&amp;D");
  EXPECT_TRUE(RunMonitorPass("", G(Container(items)), out.state).entries.empty());
}

TEST(ClassifyItem, ReadsAnItemAsTheMarkupHoldsIt) {
  ChatEntry entry;
  std::string li = ChatLi("AspanB", "9", "a&lt;b");
  // ChatLi's item starts with "<li" (3 bytes) and ends with "</li>" (5 bytes). Dropping both
  // leaves " class=...>...</div>", the form ClassifyItem is given.
  li = li.substr(3, li.size() - 3 - 5);  // what the list pattern's group holds
  ASSERT_TRUE(mv::ClassifyItem(G(li), entry));
  EXPECT_EQ(U(entry.kind), "弹幕");
  EXPECT_EQ(U(entry.nickname), "AspanB");
  EXPECT_EQ(U(entry.text), "a<b");
  EXPECT_EQ(U(entry.level), "9");
  // An item with none of the welcome, gift or chat parts is rejected with false.
  EXPECT_FALSE(mv::ClassifyItem(G("<li>系统提示"), entry));
}

struct TailCase {
  const char* name;
  std::string text;  // GBK bytes
  std::string anchor;
  std::string expected;
};
MV_PRINT_CASE(TailCase)

class TailAfterAnchorTest : public ::testing::TestWithParam<TailCase> {};

TEST_P(TailAfterAnchorTest, CutsBetweenTheLastAnchorAndTheLastMarker) {
  const TailCase& c = GetParam();
  // TailAfterAnchor gives the bytes from the end of the last anchor before the last marker up to
  // that marker. "#M" is the marker here.
  EXPECT_EQ(std::string(mv::TailAfterAnchor(c.text, c.anchor, "#M")), c.expected);
}

// Traced example: in "xAyAz#M" the last "A" ends at 4 and "#M" starts at 5, giving "z". A missing
// marker, a missing anchor, an empty anchor, or an anchor that reaches into the marker gives "".
// Matches count only on GBK character boundaries.
const TailCase kTailCases[] = {
    {"plain", "xAyAz#M", "A", "z"},
    {"last_marker_counts", "Ab#Mc#M", "A", "b#Mc"},
    {"anchor_after_the_marker_ignored", "AbAc#MA", "A", "c"},
    {"anchor_overlapping_the_marker", "Ab#M", "b#", ""},
    {"no_marker", "AbAc", "A", ""},
    {"no_anchor", "bc#M", "A", ""},
    {"empty_anchor", "bc#M", "", ""},
    // The anchor's bytes D6 D0 inside the characters B0D6 and D0C4: no match there.
    {"anchor_bytes_inside_characters", "A\xB0\xD6\xD0\xC4x#M", "\xD6\xD0", ""},
    {"anchor_on_a_boundary_after_double_byte", "\xB0\xD6\xD6\xD0x#M", "\xD6\xD0", "x"},
    // A trail byte below 0x80 that looks like "#": "\xB0#" is one character.
    {"marker_bytes_inside_a_character", "Ab\xB0#M", "A", ""},
    {"marker_after_a_character", "Ab\xB0\xA1#M", "A", "b\xB0\xA1"},
    // A four-byte character (lead, digit, lead, digit) whose middle looks like the anchor.
    {"anchor_bytes_inside_a_four_byte_character", "\x30\x81\x40k\x81\x30\x81\x30z#M", "\x30\x81",
     "\x40k\x81\x30\x81\x30z"},
};
INSTANTIATE_TEST_SUITE_P(Table, TailAfterAnchorTest, ::testing::ValuesIn(kTailCases),
                         mvtest::CaseName());

// ---- A gift's name and count, classic page ----

struct GiftCase {
  const char* name;
  std::string nick;   // UTF-8, as the markup writes it
  std::string after;  // the markup after "<span>赠送给主播</span>" (UTF-8)
  std::string shownNick;
  std::string gift;
  std::string count;
};
MV_PRINT_CASE(GiftCase)

class ClassicGiftTest : public ::testing::TestWithParam<GiftCase> {};

TEST_P(ClassicGiftTest, NameAndCountAreReadWhereTheLineShowsThem) {
  const GiftCase& c = GetParam();
  // GiftLiShowing writes the level as 12 and the nickname, then puts c.after right after the gift
  // words.
  const mv::MonitorOutcome out =
      RunMonitorPass("", G(Container(GiftLiShowing(c.nick, c.after))), MonitorState());
  ASSERT_EQ(out.entries.size(), 1u);
  const ChatEntry& e = out.entries[0];
  EXPECT_EQ(U(e.kind), "礼物");
  EXPECT_EQ(U(e.nickname), c.shownNick);
  EXPECT_EQ(U(e.gift), c.gift);
  EXPECT_EQ(U(e.count), c.count);
  // A gift entry carries no text, only a gift name and a count.
  EXPECT_EQ(e.text, "");
}

// Traces: the name comes from element text, then an image's alt, then its title, or is empty. The
// count follows "x", "X" or "×". Blanks, line breaks and &nbsp; around both are trimmed. Text
// after the count is ignored. References are decoded once, and tag words in names are kept. 180
// "a"s cut to 50 gives the last case. Gift words or counts inside the nickname are not read.
const GiftCase kClassicGiftCases[] = {
    {"NameInTextThenCount", "白云", "<em class=\"Barrage-gift\">火箭</em><span>x1</span>", "白云",
     "火箭", "1"},
    {"NameOfTheImageThenCount", "白云",
     "<img src=\"https://gfs-op.douyucdn.cn/dygift/g.gif\" alt=\"荧光棒\">"
     "<span class=\"Barrage-num\"><strong>x10</strong></span>",
     "白云", "荧光棒", "10"},
    {"ImageTitleWhenNoAlt", "白云", "<img title=\"办卡\" src=\"/g.gif\"><span>x2</span>", "白云",
     "办卡", "2"},
    {"ImageKnownOnlyByItsAddress", "白云",
     "<img src=\"https://gfs-op.douyucdn.cn/dygift/g.gif\">"
     "<span class=\"Barrage-num\"><strong>x1</strong></span>",
     "白云", "", "1"},
    {"NoCount", "白云", "<em class=\"Barrage-gift\">飞机</em>", "白云", "飞机", ""},
    {"NothingAfterTheGiftWord", "白云", "", "白云", "", ""},
    {"MultiplicationSign", "白云", "<em>鱼丸</em><span>×99</span>", "白云", "鱼丸", "99"},
    {"UpperCaseX", "白云", "<em>鱼丸</em><span>X5</span>", "白云", "鱼丸", "5"},
    {"NameAndCountInOneText", "白云", "<em>办卡 x3</em>", "白云", "办卡", "3"},
    {"BlanksAndLineBreaksAround", "白云", "\n  <em>\n 小心心&nbsp;</em> <span> x 20 </span>",
     "白云", "小心心", "20"},
    {"TextAfterTheCountIgnored", "白云", "<em>火箭</em><span>x3</span><span>连击</span>", "白云",
     "火箭", "3"},
    {"CharacterReferencesDecodedOnce", "白云", "<em>&lt;心&gt;&amp;lt;</em><span>x2</span>", "白云",
     "<心>&lt;", "2"},
    {"ReferencesInTheImageName", "白云", "<img alt=\"A&amp;B&quot;\" src=\"/g.gif\">", "白云",
     "A&B\"", ""},
    {"GiftNameWithTagWordsKept", "白云", "<em>spanstrong</em><span>x1</span>", "白云", "spanstrong",
     "1"},
    {"NicknameThatLooksLikeAGiftAndCount", "荧光棒x10", "<em>鱼丸</em>", "荧光棒x10", "鱼丸", ""},
    {"NicknameHoldingTheGiftWord", "赠送给主播x9", "<em>飞机</em><span>x2</span>", "赠送给主播x9",
     "飞机", "2"},
    {"CountOnlyInTheNameLikeTextIsTheCount", "白云", "<span>x7</span>", "白云", "", "7"},
    {"LongNameCutToFiftyCharacters", "白云", "<em>" + std::string(60 * 3, 'a') + "</em>", "白云",
     std::string(50, 'a'), ""},
};
INSTANTIATE_TEST_SUITE_P(Table, ClassicGiftTest, ::testing::ValuesIn(kClassicGiftCases),
                         mvtest::CaseName());

TEST(ClassifyItem, OnlyGiftEntriesCarryAGiftAndACount) {
  const std::string chat = ChatLi("阿杰", "9", "送你 火箭 x10");
  ChatEntry e;
  // Uses the same "<li"/"</li>" cut as above. A chat text that reads like a gift and count still
  // leaves gift and count empty.
  ASSERT_TRUE(mv::ClassifyItem(G(chat.substr(3, chat.size() - 3 - 5)), e));
  EXPECT_EQ(U(e.kind), "弹幕");
  EXPECT_EQ(e.gift, "");
  EXPECT_EQ(e.count, "");
}

}  // namespace
