/*
 * Tests RunBarrageListPass, which reads the chat list's HTML one pass at a time and returns the
 * viewer entries it recognises together with a BarrageListState for the next pass. RunPasses
 * chains passes the way the monitor does, handing each outcome's state to the following call, and
 * flattens every entry into a "pass: kind level nickname [text]" line so a table case can state a
 * whole sequence of page snapshots and the lines expected from them. Separate tests pin the
 * seen-id bookkeeping, its size bound, nickname cutting, broken input and how a gift entry's name
 * and count are read.
 */
#include "chat/barrage_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "barrage_fixtures.h"
#include "chat_fixtures.h"
#include "support/case_name.h"

namespace {

using barragetest::ChatLi;
using barragetest::EnterLi;
using barragetest::GiftLi;
using barragetest::GiftLiShowing;
using barragetest::Li;
using barragetest::NobleChatLi;
using barragetest::NobleEnterLi;
using barragetest::Page;
using barragetest::SystemLi;
using chattest::G;
using chattest::U;
using mv::BarrageListState;
using mv::RunBarrageListPass;

// Entries as readable lines: "pass: kind level nickname [text]".
std::vector<std::string> RunPasses(const std::vector<std::string>& passes,
                                   BarrageListState* last = nullptr) {
  // A default state has seen no ids, so the first pass reads the whole list;
  // NextPassParsesOnlyFromTheLastSeenEntry checks this through wholeList.
  BarrageListState state;
  std::vector<std::string> out;
  for (size_t p = 0; p < passes.size(); ++p) {
    // Each pass gets the state left by the one before, so an entry counts as new only if its id is
    // not already in that state.
    const mv::BarrageListOutcome o = RunBarrageListPass(G(passes[p]), state);
    for (const mv::ChatEntry& e : o.entries) {
      // Pass numbers are 1-based, so an entry first reported by the second snapshot reads, for
      // example, "2: 弹幕 21 夜航船 [在吗]".
      std::string line =
          std::to_string(p + 1) + ": " + U(e.kind) + " " + U(e.level) + " " + U(e.nickname);
      // Only chat entries carry text, so welcome and gift lines end after the nickname with no
      // brackets.
      if (e.kind == mv::kKindChat) line += " [" + U(e.text) + "]";
      out.push_back(line);
    }
    // Without this hand-over every pass would start from scratch and report again the entries of
    // earlier snapshots.
    state = o.state;
  }
  // When given, receives the state after the last pass.
  if (last) *last = state;
  return out;
}

// Entries are told apart by their li id, not their content: the same id on a later pass is taken
// as seen, and a new id with the same nickname and level is reported again, as
// ReloadTakesWhatTheListHolds shows.
const std::string kA = "5d0c2a9e-7b41-4c3f-8e62-19a4f0b7c3d1";
const std::string kB = "a81f3e55-02c6-4d9b-b7e4-6f2d8c1a0e93";
const std::string kC = "0c7e9b14-3a52-4e81-a6f9-d2b84c51e706";
const std::string kD = "e2b6d419-85fa-4c07-9d13-7a0c5f28b4e6";
const std::string kE = "7f40c8a3-1e96-4b2d-8c75-b3e9a06d2f18";

struct ListCase {
  const char* name;
  // Each string is one snapshot; an empty Page("") stands for a cleared screen.
  std::vector<std::string> passes;  // the list's HTML on each pass
  // Expected lines of all passes together, in the order RunPasses produces them.
  std::vector<std::string> lines;
};
MV_PRINT_CASE(ListCase)

const ListCase kListCases[] = {
    {"EachKindOnTheFirstPass",
     {Page(ChatLi(kA, "夜航船", "21", "这波团战打得好") + EnterLi(kB, "晚风", "33") +
           GiftLi(kC, "糖醋排骨", "29") + NobleChatLi(kD, "公爵大人", "52", "主播加油"))},
     {"1: 弹幕 21 夜航船 [这波团战打得好]", "1: 欢迎 33 晚风", "1: 礼物 29 糖醋排骨",
      "1: 弹幕 52 公爵大人 [主播加油]"}},
    {"NobleEnteringGetsLevel100",
     {Page(NobleEnterLi(kA, "北城以北", "66"))},
     {"1: 欢迎 100 北城以北"}},
    {"ListInnerHtmlWithoutThePageAround",
     {EnterLi(kA, "晚风", "33") + ChatLi(kB, "夜航船", "21", "hi")},
     {"1: 欢迎 33 晚风", "1: 弹幕 21 夜航船 [hi]"}},
    {"SameListAgainFindsNothingNew",
     {Page(EnterLi(kA, "晚风", "33")), Page(EnterLi(kA, "晚风", "33"))},
     {"1: 欢迎 33 晚风"}},
    {"NewEntriesAtTheBottomOnTheNextPass",
     {Page(EnterLi(kA, "晚风", "33")),
      Page(EnterLi(kA, "晚风", "33") + ChatLi(kB, "夜航船", "21", "在吗") +
           GiftLi(kC, "路人", "3"))},
     {"1: 欢迎 33 晚风", "2: 弹幕 21 夜航船 [在吗]", "2: 礼物 3 路人"}},
    {"NicknameInAnotherViewersTextDoesNotHideTheViewer",
     {Page(ChatLi(kA, "阿杰", "10", "第一句")),
      Page(ChatLi(kA, "阿杰", "10", "第一句") + ChatLi(kB, "小王", "11", "阿杰 你好") +
           ChatLi(kC, "阿杰", "10", "第二句"))},
     {"1: 弹幕 10 阿杰 [第一句]", "2: 弹幕 11 小王 [阿杰 你好]", "2: 弹幕 10 阿杰 [第二句]"}},
    {"SameViewerTwice",
     {Page(EnterLi(kA, "晚风", "33") + ChatLi(kB, "晚风", "33", "一") +
           ChatLi(kC, "晚风", "33", "一"))},
     {"1: 欢迎 33 晚风", "1: 弹幕 33 晚风 [一]", "1: 弹幕 33 晚风 [一]"}},
    {"ClearScreenThenNewEntries",
     {Page(EnterLi(kA, "晚风", "33") + EnterLi(kB, "夜航船", "21")), Page(""),
      Page(ChatLi(kC, "路人", "3", "又来了"))},
     {"1: 欢迎 33 晚风", "1: 欢迎 21 夜航船", "3: 弹幕 3 路人 [又来了]"}},
    {"ClearScreenAndNewEntriesBetweenTwoPasses",
     {Page(EnterLi(kA, "晚风", "33") + EnterLi(kB, "夜航船", "21")),
      Page(ChatLi(kC, "路人", "3", "又来了"))},
     {"1: 欢迎 33 晚风", "1: 欢迎 21 夜航船", "2: 弹幕 3 路人 [又来了]"}},
    {"ListThatDroppedItsOldestEntries",
     {Page(EnterLi(kA, "甲", "1") + EnterLi(kB, "乙", "2") + EnterLi(kC, "丙", "3")),
      Page(EnterLi(kB, "乙", "2") + EnterLi(kC, "丙", "3") + EnterLi(kD, "丁", "4") +
           EnterLi(kE, "戊", "5"))},
     {"1: 欢迎 1 甲", "1: 欢迎 2 乙", "1: 欢迎 3 丙", "2: 欢迎 4 丁", "2: 欢迎 5 戊"}},
    {"ListThatDroppedEverySeenEntry",
     {Page(EnterLi(kA, "甲", "1") + EnterLi(kB, "乙", "2")),
      Page(EnterLi(kC, "丙", "3") + EnterLi(kD, "丁", "4"))},
     {"1: 欢迎 1 甲", "1: 欢迎 2 乙", "2: 欢迎 3 丙", "2: 欢迎 4 丁"}},
    {"ReloadTakesWhatTheListHolds",
     {Page(EnterLi(kA, "甲", "1")), Page(EnterLi(kB, "甲", "1"))},
     {"1: 欢迎 1 甲", "2: 欢迎 1 甲"}},
    {"AttributesInAnotherOrder",
     {Page(
         "<li id=\"" + kA +
         "\"   class=\"x Barrage-listItem\" >"
         "<div data-x=\"1\" class=\"Barrage-notice--normalBarrage foo\">"
         "<span title=\"用户等级：7\" class=\"UserLevel UserLevel--7\"></span>"
         "<span title=\"反过来\" data-uid=\"1\" class=\"js-nick Barrage-nickName\">反过来：</span>"
         "<span data-chatid=\"aa\" class=\"Barrage-content--color2 Barrage-content\">ok</span>"
         "</div></li>")},
     {"1: 弹幕 7 反过来 [ok]"}},
    {"LevelFromTheClassWhenTheTitleHasNone",
     {Page("<li class=\"Barrage-listItem\" id=\"" + kA +
           "\"><div class=\"Barrage-userEnter\"><span class=\"UserLevel UserLevel--12\"></span>"
           "<span class=\"Barrage-nickName\" title=\"无题\">无题</span></div></li>")},
     {"1: 欢迎 12 无题"}},
    {"UnknownBadgesAreSkipped",
     {Page("<li class=\"Barrage-listItem\" id=\"" + kA +
           "\"><div class=\"Barrage-notice--normalBarrage\">" + barragetest::Level("9") +
           "<span class=\"Barrage-icon Barrage-icon--roomAdmin\"></span><span class=\"Motor\">"
           "<span class=\"Motor-flag\">车</span></span><span class=\"RoomLevel RoomLevel--3\">"
           "</span><i class=\"NewBadge-2031\" title=\"成就\">成就</i>" +
           barragetest::Nick("徽章多", "：", "is-admin ") +
           "<span class=\"Barrage-content\" data-chatid=\"ab\">正文</span></div></li>")},
     {"1: 弹幕 9 徽章多 [正文]"}},
    {"SystemNoticeNamingAViewerIsSkipped",
     {Page(SystemLi(kA, "夜航船") + EnterLi(kB, "晚风", "33"))},
     {"1: 欢迎 33 晚风"}},
    {"ReadersOwnLineIsSkipped",
     {Page(NobleChatLi(kA, "我自己", "52", "主播加油", "is-self ") +
           ChatLi(kB, "别人", "2", "嗯"))},
     {"1: 弹幕 2 别人 [嗯]"}},
    {"HostileNicknameAndTextAsThePageShowsThem",
     {Page(
         ChatLi(kA, "\"><li id='x'>&amp;<b>", "5",
                barragetest::Html("</span>&nbsp;'\"<img>") +
                    "&nbsp;&#x1F600;<img class=\"Emot-image\" rel=\"憨憨\" src=\"//e/x.png\"/>"))},
     {"1: 弹幕 5 \"><li id='x'>&amp;<b> [</span>&nbsp;'\"<img> \xF0\x9F\x98\x80[憨憨]]"}},
    {"GiftsFollowTheTenSenderRule",
     {Page(GiftLi(kA, "土豪", "40") + GiftLi(kB, "土豪", "40") + GiftLi(kC, "路人", "3")),
      Page(GiftLi(kA, "土豪", "40") + GiftLi(kB, "土豪", "40") + GiftLi(kC, "路人", "3") +
           GiftLi(kD, "土豪", "40"))},
     {"1: 礼物 40 土豪", "1: 礼物 3 路人"}},
    {"EntryWithoutTheGiftTextIsNotAGift",
     {Page(Li(kA, "<div class=\"Barrage-message\">" + barragetest::Level("3") +
                      barragetest::Nick("谁", "") +
                      "<span class=\"Barrage-text\">点亮了粉丝牌</span></div>"))},
     {}},
    {"EnteringNoticesInTheSecondList",
     {Page(ChatLi(kA, "夜航船", "21", "一")) + "<div id=\"js-barrage-extendList\">" +
          EnterLi(kB, "晚风", "33") + "</div>",
      Page(ChatLi(kA, "夜航船", "21", "一") + ChatLi(kC, "路人", "3", "二")) +
          "<div id=\"js-barrage-extendList\">" + EnterLi(kB, "晚风", "33") +
          EnterLi(kD, "北城", "4") + "</div>"},
     {"1: 弹幕 21 夜航船 [一]", "1: 欢迎 33 晚风", "2: 弹幕 3 路人 [二]", "2: 欢迎 4 北城"}},
    // The page appends at the bottom; the shortcut from the last seen entry does not look
    // above it.
    {"EntryAboveTheLastSeenOneIsTakenAsSeen",
     {Page(EnterLi(kA, "甲", "1") + EnterLi(kB, "乙", "2")),
      Page(EnterLi(kA, "甲", "1") + EnterLi(kC, "插队", "3") + EnterLi(kB, "乙", "2"))},
     {"1: 欢迎 1 甲", "1: 欢迎 2 乙"}},
};

class BarrageListTable : public ::testing::TestWithParam<ListCase> {};

TEST_P(BarrageListTable, QueuesTheViewersEntriesInPageOrder) {
  // The whole vector is compared, so both the pass each entry appears in and the order within a
  // pass are checked.
  EXPECT_EQ(RunPasses(GetParam().passes), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Table, BarrageListTable, ::testing::ValuesIn(kListCases),
                         mvtest::CaseName());

// Two snapshots where the second only appends kC at the bottom.
TEST(RunBarrageListPass, NextPassParsesOnlyFromTheLastSeenEntry) {
  const std::string first = Page(EnterLi(kA, "甲", "1") + EnterLi(kB, "乙", "2"));
  const mv::BarrageListOutcome one = RunBarrageListPass(G(first), BarrageListState());
  // With no prior state the pass reports that it read the whole list.
  EXPECT_TRUE(one.wholeList);
  // Seen ids are kept in page order, top to bottom.
  EXPECT_EQ(one.state.seenIds, (std::vector<std::string>{kA, kB}));

  const std::string next =
      Page(EnterLi(kA, "甲", "1") + EnterLi(kB, "乙", "2") + EnterLi(kC, "丙", "3"));
  // Given the first pass's state, the pass starts after kB, reports only the appended entry and no
  // longer reads the whole list.
  const mv::BarrageListOutcome two = RunBarrageListPass(G(next), one.state);
  EXPECT_FALSE(two.wholeList);
  ASSERT_EQ(two.entries.size(), 1u);
  EXPECT_EQ(U(two.entries[0].nickname), "丙");
  // The new id is appended after the ones already held.
  EXPECT_EQ(two.state.seenIds, (std::vector<std::string>{kA, kB, kC}));
}

// Six passes over a growing list: each adds 100 entries with distinct ids, so 600 ids are seen in
// all.
TEST(RunBarrageListPass, SeenIdsStayBounded) {
  BarrageListState state;
  std::string items;
  for (int round = 0; round < 6; ++round) {
    for (int i = 0; i < 100; ++i) {
      items += EnterLi("id-" + std::to_string(round) + "-" + std::to_string(i), "甲", "1");
    }
    // Only the state is kept; the entries are not checked here.
    state = RunBarrageListPass(G(Page(items)), state).state;
  }
  // The list stays at kSeenIdsLimit rather than growing with every id seen, which holds only for a
  // limit of at most 600.
  EXPECT_EQ(state.seenIds.size(), mv::kSeenIdsLimit);
  // The newest id sits at the back, so when trimming, the bound removes ids from the oldest end.
  EXPECT_EQ(state.seenIds.back(), "id-5-99");
}

// Sixty copies of a three-byte UTF-8 character make a 180-byte nickname.
TEST(RunBarrageListPass, LongNicknameIsCutToFiftyCharacters) {
  std::string nick;
  for (int i = 0; i < 60; ++i) nick += "长";
  const mv::BarrageListOutcome out =
      RunBarrageListPass(G(Page(EnterLi(kA, nick, "1"))), BarrageListState());
  ASSERT_EQ(out.entries.size(), 1u);
  // The cut counts characters, not bytes: 50 characters times 3 bytes gives the 150-byte prefix
  // expected.
  EXPECT_EQ(U(out.entries[0].nickname), nick.substr(0, 50 * 3));
}

// Empty text, an unfinished tag, stray markup characters and an li with no id or end tag must all
// yield no entries.
TEST(RunBarrageListPass, EmptyOrBrokenTextGivesNothing) {
  for (const std::string& html : {std::string(), std::string("<li"), std::string("<<<>>>&&&"),
                                  std::string("<li class=\"Barrage-listItem\">")}) {
    const mv::BarrageListOutcome out = RunBarrageListPass(G(html), BarrageListState());
    // The failing input is printed with the assertion so the case can be told apart.
    EXPECT_TRUE(out.entries.empty()) << html;
  }
}

// ---- A gift's name and count ----

struct GiftCase {
  const char* name;
  // Passed to GiftLiShowing, which runs it through Attr() and Html(), so markup characters in it
  // reach the page escaped.
  std::string nick;    // UTF-8; the markup escapes it
  std::string inText;  // markup after "赠送给主播" inside span.Barrage-text
  std::string after;   // markup after that span, inside the entry
  // Expected gift name; empty when the entry shows only a picture address or nothing at all.
  std::string gift;
  // Expected count as digits only, without the "x" or "×"; empty when the entry shows none.
  std::string count;
};
MV_PRINT_CASE(GiftCase)

class TodayGiftTest : public ::testing::TestWithParam<GiftCase> {};

// Each case builds one gift entry from the fixture, at level 29, and reads it in a single fresh
// pass.
TEST_P(TodayGiftTest, NameAndCountAreReadWhereTheLineShowsThem) {
  const GiftCase& c = GetParam();
  const mv::BarrageListOutcome out =
      RunBarrageListPass(G(Page(GiftLiShowing(kA, c.nick, c.inText, c.after))), BarrageListState());
  ASSERT_EQ(out.entries.size(), 1u);
  const mv::ChatEntry& e = out.entries[0];
  EXPECT_EQ(U(e.kind), "礼物");
  // The nickname comes back as given, even when it holds markup or looks like a gift and count.
  EXPECT_EQ(U(e.nickname), c.nick);
  EXPECT_EQ(U(e.gift), c.gift);
  EXPECT_EQ(U(e.count), c.count);
  // Gift entries never carry chat text.
  EXPECT_EQ(e.text, "");
}

// The cases fix the lookup order: alt before title, nothing taken from a picture address alone, a
// count after "x" or "×" with blanks and no-break spaces trimmed, one round of character-reference
// decoding (so "&amp;lt;" becomes "&lt;"), and never a gift word or count taken from the nickname.
const GiftCase kTodayGiftCases[] = {
    // The page as the site serves it: the gift known only by its picture's address.
    {"ImageByAddressOnlyAndCount", "糖醋排骨",
     "<img width=\"22\" height=\"22\" src=\"//example.invalid/dygift/2021/08/13/abcdef.png\"/>"
     "<span style=\"margin-right:6px\">x20</span>",
     "", "", "20"},
    {"ImageAltAndCount", "糖醋排骨",
     "<img src=\"//example.invalid/a.png\" alt=\"荧光棒\"/><span>x20</span>", "", "荧光棒", "20"},
    {"ImageTitleWhenNoAlt", "糖醋排骨", "<img src=\"/a.png\" title=\"办卡\"/><span>x2</span>", "",
     "办卡", "2"},
    {"OneGiftShowsNoCount", "糖醋排骨", "<img src=\"/a.png\" alt=\"飞机\"/>", "", "飞机", ""},
    {"NothingAfterTheGiftWord", "糖醋排骨", "", "", "", ""},
    {"MultiplicationSign", "糖醋排骨", "<img alt=\"鱼丸\" src=\"/a.png\"><span>×10</span>", "",
     "鱼丸", "10"},
    {"CountInTheSameTextAsTheGiftWord", "糖醋排骨", " x3", "", "", "3"},
    {"CountAfterTheTextSpan", "糖醋排骨", "<img alt=\"火箭\" src=\"/a.png\">",
     "<span class=\"Barrage-num\">x5</span>", "火箭", "5"},
    {"BlanksAndNoBreakSpaces", "糖醋排骨",
     "<img alt=\" 小心心 \" src=\"/a.png\">&nbsp;<span> x 9 </span>", "", "小心心", "9"},
    {"CharacterReferencesDecodedOnce", "糖醋排骨",
     "<img alt=\"&amp;lt;心&amp;gt;&quot;\" src=\"/a.png\"><span>x2</span>", "", "&lt;心&gt;\"",
     "2"},
    {"NicknameThatLooksLikeAGiftAndCount", "荧光棒x10", "<img alt=\"鱼丸\" src=\"/a.png\">", "",
     "鱼丸", ""},
    {"NicknameHoldingTheGiftWord", "赠送给主播x9", "<img src=\"/a.png\">", "", "", ""},
    {"NicknameWithMarkup", "<b>赠送给主播</b>x1",
     "<img alt=\"火箭\" src=\"/a.png\"><span>x4</span>", "", "火箭", "4"},
    {"TextAfterTheCountIgnored", "糖醋排骨",
     "<img alt=\"火箭\" src=\"/a.png\"><span>x3</span><span>连击</span>", "", "火箭", "3"},
};
INSTANTIATE_TEST_SUITE_P(Table, TodayGiftTest, ::testing::ValuesIn(kTodayGiftCases),
                         mvtest::CaseName());

// A chat line whose text reads like a gift with a count, and a welcome whose nickname ends in
// "x2", must both leave gift and count empty.
TEST(RunBarrageListPass, OnlyGiftEntriesCarryAGiftAndACount) {
  const mv::BarrageListOutcome out = RunBarrageListPass(
      G(Page(ChatLi(kA, "夜航船", "21", "赠送给主播 火箭 x10") + EnterLi(kB, "晚风x2", "33"))),
      BarrageListState());
  ASSERT_EQ(out.entries.size(), 2u);
  for (const mv::ChatEntry& e : out.entries) {
    // Gift and count are filled only for gift entries, whatever the text or nickname holds.
    EXPECT_EQ(e.gift, "");
    EXPECT_EQ(e.count, "");
  }
}

}  // namespace
