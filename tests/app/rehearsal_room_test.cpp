// The rehearsal room: its markup read the way the chat monitor reads a live room, its feed,
// its record of posts, its stand-in services, and the program as scripts start it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/rehearsal/room.h"
#include "app/rehearsal/room_markup.h"
#include "app/rehearsal/room_server.h"
#include "app/rehearsal/stand_ins.h"
#include "app/rehearsal/viewer_feed.h"
#include "base/codepage.h"
#include "base/text.h"
#include "chat/chat_patterns.h"
#include "support/case_name.h"
#include "support/wait_until.h"
#include "web/encodings.h"
#include "web/json_object.h"
#include "web/regex_object.h"

namespace {

using mv::rehearsal::EntryKind;
using mv::rehearsal::Room;
using mv::rehearsal::RoomEntry;
using mv::rehearsal::RoomServer;
using Json = nlohmann::json;

// Program text is GBK, so expectations written here in UTF-8 are converted before comparing.
std::string G(const std::string& utf8) { return mv::Utf8ToGbk(utf8); }

// An entry as the monitor recognises it, in program text (GBK).
struct Seen {
  // All four fields are text; the level is kept as its digits, as the pattern captures it.
  std::string kind, nickname, level, text;
  bool operator==(const Seen&) const = default;
};

// GBK fields are printed back as UTF-8 so failure messages are readable; the level is plain digits
// and needs no conversion.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << mv::GbkToUtf8(s.kind) << ", " << mv::GbkToUtf8(s.nickname) << ", " << s.level
            << ", " << mv::GbkToUtf8(s.text) << "}";
}

// The chat container's innerHTML as the room page holds it.
std::string ContainerOf(const std::string& page) {
  // Takes what lies between the container's opening tag and the first closing div that is followed
  // directly by the send box; a page missing either gives an empty string.
  const std::string open = "<div id=\"js-chat-cont\" class=\"ChatBarrage\">";
  const size_t from = page.find(open);
  const size_t to = page.find("</div><div id=\"js-send-msg\">");
  if (from == std::string::npos || to == std::string::npos) return {};
  return page.substr(from + open.size(), to - from - open.size());
}

// Reads a container the way the chat monitor does: the part after the anchor's last
// occurrence before the new-messages notice, "strong" and "span" cut out, split into items,
// each classified by the first of the entry patterns that matches.
std::vector<Seen> ReadLikeTheMonitor(const std::string& containerUtf8,
                                     const std::string& anchorUtf8 = "清屏") {
  const std::string html = G(containerUtf8);
  const std::string anchor = G(anchorUtf8);
  // FindTextLast is treated as 1-based, with anything below 1 meaning not found; hence the "- 1"
  // when its result becomes an index.
  const int marker = mv::FindTextLast(html, G("条新消息</span>"));
  if (marker < 1) return {};
  // Only the text before the notice is searched, so an anchor inside or after the notice is not
  // used.
  const int at = mv::FindTextLast(html.substr(0, marker - 1), anchor);
  if (at < 1) return {};
  // Starts just past the anchor and ends just before the notice. With the anchor at 1-based 5, 4
  // bytes long, and the notice at 1-based 20, the tail starts at index 8 and runs 20 - 5 - 4 = 11
  // bytes, up to index 18.
  std::string tail = html.substr(at - 1 + anchor.size(), marker - at - anchor.size());
  // The words are removed wherever they occur, in text as well as in tags; their angle brackets
  // stay for kListPattern to match around.
  tail = mv::ReplaceText(mv::ReplaceText(tail, "strong", ""), "span", "");

  struct Kind {
    const std::string& pattern;
    const char* name;
  };
  // Order matters, because each item takes the first pattern that matches. The noble pattern is
  // not here, so a noble banner never yields a list item.
  const Kind kinds[] = {
      {mv::kEnterPattern, "欢迎"}, {mv::kGiftPattern, "礼物"}, {mv::kChatPattern, "弹幕"}};
  std::vector<Seen> seen;
  mv::RegexObject list;
  list.Create(mv::kListPattern, tail);
  for (int n = 1; n <= list.MatchCount(); ++n) {
    // Matches are numbered from 1; submatch 1 of a list match is the item's own markup.
    const std::string item = list.SubMatchText(n, 1);
    for (const Kind& k : kinds) {
      mv::RegexObject re;
      re.Create(k.pattern, item);
      if (re.MatchCount() < 1) continue;
      // For every kind, submatch 2 is the nickname and submatch 1 the level. Only chat lines have
      // their text captured, so an enter or gift item's text is never compared.
      seen.push_back(Seen{G(k.name), re.SubMatchText(1, 2), re.SubMatchText(1, 1),
                          k.pattern == mv::kChatPattern ? re.SubMatchText(1, 3) : ""});
      break;
    }
  }
  return seen;
}

std::string PageWith(const std::vector<RoomEntry>& entries, size_t maxItems = 200) {
  // The options are the rate, the seed and the list length; a rate of 0 keeps simulated viewers
  // out, so the page holds only these entries. The two leading numbers of each RoomEntry are not
  // passed on.
  Room room({0, 1, maxItems});
  for (const RoomEntry& e : entries) room.Add(e.kind, e.nickname, e.level, e.text, e.source);
  return mv::rehearsal::RenderRoomPage(room.PageView());
}

// ---------------------------------------------------------------------------------------------
// Each kind of entry, with ordinary and hostile nicknames and texts, as the monitor sees it.
// Nicknames come back as the browser writes them in innerHTML: in the chat line's data-nn
// attribute (&quot; &amp;), in the link text of entering and gift entries (&lt; &gt; &amp;).

struct ItemCase {
  const char* name;
  EntryKind kind;
  const char* nickname;
  int level;
  const char* text;
  // Enter and gift nicknames are expected escaped as link text (&lt; &gt; &amp;); chat nicknames
  // only as the data-nn attribute escapes them (&quot; &amp;), so raw angle brackets stay.
  Seen expected;  // UTF-8 here; compared as GBK
};
MV_PRINT_CASE(ItemCase)

const ItemCase kItemCases[] = {
    {"EnterOrdinary",
     EntryKind::kEnter,
     "快乐的猫猫123",
     35,
     "",
     {"欢迎", "快乐的猫猫123", "35", ""}},
    {"EnterLevelZero", EntryKind::kEnter, "萌新101", 0, "", {"欢迎", "萌新101", "0", ""}},
    {"EnterScriptNickname",
     EntryKind::kEnter,
     "</script><b>脚本小子</b>",
     7,
     "",
     {"欢迎", "&lt;/script&gt;&lt;b&gt;脚本小子&lt;/b&gt;", "7", ""}},
    {"GiftOrdinary", EntryKind::kGift, "锦鲤456", 12, "火箭", {"礼物", "锦鲤456", "12", ""}},
    {"GiftQuoteNickname",
     EntryKind::kGift,
     "引号\"先生\"",
     40,
     "鱼丸",
     {"礼物", "引号\"先生\"", "40", ""}},
    {"ChatAddressingRobot",
     EntryKind::kChat,
     "退役锦鲤117",
     63,
     "@vu 你好",
     {"弹幕", "退役锦鲤117", "63", "@vu 你好"}},
    {"ChatQuoteNickname",
     EntryKind::kChat,
     "引号\"先生\"",
     20,
     "vu 在吗",
     {"弹幕", "引号&quot;先生&quot;", "20", "vu 在吗"}},
    {"ChatBackslashNickname",
     EntryKind::kChat,
     "反斜杠\\君\\",
     33,
     "路过\\反斜杠\\",
     {"弹幕", "反斜杠\\君\\", "33", "路过\\反斜杠\\"}},
    {"ChatScriptNickname",
     EntryKind::kChat,
     "</script><b>脚本小子</b>",
     5,
     "hi",
     {"弹幕", "</script><b>脚本小子</b>", "5", "hi"}},
    {"ChatApostropheNickname",
     EntryKind::kChat,
     "小丑'); alert(1); ('",
     9,
     "x",
     {"弹幕", "小丑'); alert(1); ('", "9", "x"}},
    {"ChatMarkupInText",
     EntryKind::kChat,
     "单引号'与&符号",
     50,
     "a<b && c>d \"引号\"",
     {"弹幕", "单引号'与&amp;符号", "50", "a&lt;b &amp;&amp; c&gt;d \"引号\""}},
    {"ChatNoBreakSpace",
     EntryKind::kChat,
     "柠檬精777",
     3,
     "a\xC2\xA0"
     "b",
     {"弹幕", "柠檬精777", "3", "a&nbsp;b"}},
};

class RoomItemTest : public ::testing::TestWithParam<ItemCase> {};

TEST_P(RoomItemTest, MonitorReadsTheEntryAsTheRoomWroteIt) {
  const ItemCase& c = GetParam();
  // One entry per case, so the monitor must find exactly one item.
  const std::string page = PageWith({RoomEntry{0, 0, c.kind, c.nickname, c.level, c.text, "form"}});
  const std::vector<Seen> seen = ReadLikeTheMonitor(ContainerOf(page));
  const Seen expected{G(c.expected.kind), G(c.expected.nickname), c.expected.level,
                      G(c.expected.text)};
  ASSERT_EQ(seen.size(), 1u) << ContainerOf(page);
  EXPECT_EQ(seen[0], expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RoomItemTest, ::testing::ValuesIn(kItemCases), mvtest::CaseName());

TEST(RoomMarkup, EveryKindInPageOrderAfterTheClearScreenControl) {
  // The noble is among the entries but missing from the expected list, since it shows only in the
  // banner.
  const std::string page = PageWith({
      {0, 0, EntryKind::kEnter, "甲111", 21, "", "feed"},
      {0, 0, EntryKind::kNoble, "贵族222", 100, "", "feed"},
      {0, 0, EntryKind::kChat, "乙333", 22, "@vu 你好", "feed"},
      {0, 0, EntryKind::kGift, "丙444", 23, "飞机", "feed"},
      {0, 0, EntryKind::kChat, "甲111", 21, "又来了", "feed"},
  });
  const std::vector<Seen> expected = {
      {G("欢迎"), G("甲111"), "21", ""},
      {G("弹幕"), G("乙333"), "22", G("@vu 你好")},
      {G("礼物"), G("丙444"), "23", ""},
      {G("弹幕"), G("甲111"), "21", G("又来了")},
  };
  EXPECT_EQ(ReadLikeTheMonitor(ContainerOf(page)), expected);
  // From the last entry's nickname on, nothing is new.
  EXPECT_TRUE(ReadLikeTheMonitor(ContainerOf(page), "甲111").empty());
  // From the gift's sender on, only the chat line after it.
  EXPECT_EQ(ReadLikeTheMonitor(ContainerOf(page), "丙444").size(), 1u);
}

TEST(RoomMarkup, NobleBannerNamesTheNobleInItsHeading) {
  // The quote and angle brackets check that the heading escapes the name as text, escaping the
  // brackets and leaving the quote raw.
  const std::string page = PageWith({{0, 0, EntryKind::kNoble, "贵族\"<222>", 100, "", "feed"}});
  const std::string container = ContainerOf(page);
  // The banner is a child of the container, as the monitor's selector needs.
  ASSERT_EQ(container.rfind("<div class=\"giftbatter-noble-enter\"", 0), 0u);
  mv::RegexObject re;
  re.Create(mv::kNoblePattern, G(container));
  ASSERT_EQ(re.MatchCount(), 1);
  // The pattern's first submatch is the name in the banner's heading.
  EXPECT_EQ(re.SubMatchText(1, 1), G("贵族\"&lt;222&gt;"));
  // A noble shows in the banner only, not in the list.
  EXPECT_TRUE(ReadLikeTheMonitor(container).empty());
}

TEST(RoomMarkup, HostileNicknamesStayTextInThePage) {
  // Each hostile nickname goes into all four kinds and is also used as the text, so nickname and
  // text escaping are both exercised.
  std::vector<RoomEntry> entries;
  for (const std::string& name : mv::rehearsal::HostileNicknames()) {
    for (EntryKind k : {EntryKind::kEnter, EntryKind::kGift, EntryKind::kChat, EntryKind::kNoble}) {
      entries.push_back({0, 0, k, name, 10, name, "feed"});
    }
  }
  const std::string page = PageWith(entries);
  // Inside the quoted data-nn value markup is only text; everywhere else, the only
  // "</script>" is the page's own and there is no bold text.
  mv::RegexObject values;
  // Each data-nn value is emptied, leaving only markup outside those quoted values for the checks
  // below.
  values.Create("data-nn=\"[^\"]*\"", G(page), true);
  const std::string outside = mv::GbkToUtf8(values.ReplaceMatches("data-nn=\"\""));
  size_t scripts = 0;
  // Counts every occurrence, stepping one byte past each find.
  for (size_t at = outside.find("</script>"); at != std::string::npos;
       at = outside.find("</script>", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 1u);
  EXPECT_EQ(outside.find("<b>"), std::string::npos);
  // Three readable items per nickname: enter, gift and chat; the noble goes only to the banner.
  EXPECT_EQ(ReadLikeTheMonitor(ContainerOf(page)).size(),
            3 * mv::rehearsal::HostileNicknames().size());
}

TEST(RoomMarkup, EscapesAsTheBrowserWritesInnerHtml) {
  // Text escaping leaves both quotes alone; attribute escaping leaves the angle brackets alone;
  // both turn & into &amp; and the no-break space (C2 A0) into &nbsp;.
  EXPECT_EQ(mv::rehearsal::EscapeHtmlText("a<b>&\"'\xC2\xA0"), "a&lt;b&gt;&amp;\"'&nbsp;");
  EXPECT_EQ(mv::rehearsal::EscapeHtmlAttribute("a<b>&\"'\xC2\xA0"), "a<b>&amp;&quot;'&nbsp;");
}

TEST(RoomMarkup, PageHasTheChatBoxAndSendButtonTheAssistantFills) {
  // Even an empty room has the send box, the send button, the UTF-8 charset and the add form.
  const std::string page = PageWith({});
  EXPECT_NE(page.find("<div id=\"js-send-msg\"><textarea"), std::string::npos);
  EXPECT_NE(page.find("<div class=\"b-btn\">发送</div>"), std::string::npos);
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(page.find("<form id=\"room-add\""), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The room's state.

TEST(RoomState, PostsAreKeptInOrderAndShownAsTheOwnersLines) {
  Room room({});
  room.Send("欢迎 ※甲111※");
  // A blank post is recorded and numbered, but it adds nothing to the room.
  room.Send("");
  room.Send("@ ※乙※ 第一行\n第二行");
  const auto posts = room.Posts();
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].text, "欢迎 ※甲111※");
  EXPECT_EQ(posts[1].text, "");
  // Posts are numbered from 1, blank ones included; Posts(2) returns those after number 2, here
  // only the third.
  EXPECT_EQ(posts[2].n, 3);
  EXPECT_EQ(room.Posts(2).size(), 1u);
  // A blank post shows nothing; the others are the owner's chat lines.
  const auto entries = room.Emitted();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].nickname, mv::rehearsal::kOwnerName);
  EXPECT_EQ(entries[0].source, "owner");
  EXPECT_EQ(entries[1].text, "@ ※乙※ 第一行\n第二行");
  const std::vector<Seen> seen =
      ReadLikeTheMonitor(ContainerOf(mv::rehearsal::RenderRoomPage(room.PageView())));
  ASSERT_EQ(seen.size(), 2u);
  // The owner's lines show at level 60.
  EXPECT_EQ(seen[0], (Seen{G("弹幕"), G(mv::rehearsal::kOwnerName), "60", G("欢迎 ※甲111※")}));
}

TEST(RoomState, ListKeepsTheNewestItemsUpToItsLength) {
  // The list keeps 5 items: after 12 entries it holds the 8th to the 12th, so the first is 观众107
  // (100 + 7).
  Room room({0, 1, 5});
  for (int i = 0; i < 12; ++i)
    room.Add(EntryKind::kChat, "观众" + std::to_string(100 + i), 1, "x", "form");
  const mv::rehearsal::RoomPageView view = room.PageView();
  ASSERT_EQ(view.items.size(), 5u);
  EXPECT_NE(view.items.front().find("观众107"), std::string::npos);
  EXPECT_EQ(view.lastSeq, 12);
  EXPECT_EQ(room.Emitted().size(), 12u);  // the record keeps everything
  // Feed(n) returns items after sequence n that are still in the list: after 10 that is 11 and 12;
  // after 0 it is the whole list of five; after 12 nothing.
  EXPECT_EQ(room.Feed(10).items.size(), 2u);
  EXPECT_EQ(room.Feed(0).items.size(), 5u);
  EXPECT_TRUE(room.Feed(12).items.empty());
}

TEST(RoomState, BannerChangesWithEachNoble) {
  Room room({});
  room.Add(EntryKind::kNoble, "贵族甲", 100, "", "form");
  const auto first = room.Feed(0);
  room.Add(EntryKind::kChat, "乙", 1, "x", "form");
  room.Add(EntryKind::kNoble, "贵族丙", 100, "", "form");
  // Asks only for what came after the first feed, which is the chat line and the second noble.
  const auto second = room.Feed(first.last);
  EXPECT_NE(first.banner.find("<h2>贵族甲</h2>"), std::string::npos);
  EXPECT_NE(second.banner.find("<h2>贵族丙</h2>"), std::string::npos);
  EXPECT_GT(second.bannerSeq, first.bannerSeq);
  // Of those two, only the chat line is an item; the noble changes the banner and raises
  // bannerSeq.
  EXPECT_EQ(second.items.size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// The simulated viewers.

TEST(ViewerFeed, SameSeedSameEntries) {
  // Seed 7 twice must give equal sequences, and seed 8 must differ in at least one nickname within
  // 200 draws.
  mv::rehearsal::ViewerFeed a(7), b(7), c(8);
  bool differs = false;
  for (int i = 0; i < 200; ++i) {
    const RoomEntry x = a.Next(), y = b.Next(), z = c.Next();
    ASSERT_EQ(x.nickname, y.nickname);
    ASSERT_EQ(x.text, y.text);
    ASSERT_EQ(x.kind, y.kind);
    ASSERT_EQ(x.count, y.count);
    differs = differs || x.nickname != z.nickname;
  }
  EXPECT_TRUE(differs);
}

TEST(ViewerFeed, BringsEveryKindRobotLinesAndHostileNicknames) {
  mv::rehearsal::ViewerFeed feed(1);
  std::set<EntryKind> kinds;
  int robotLines = 0, quoting = 0, hostile = 0, giftsOfOne = 0, giftsOfMore = 0;
  std::set<std::string> nicknames;
  // 3000 draws are enough for each kind and each special case to appear; a chat line naming vu
  // counts as quoting when it holds ※ and as a robot line otherwise.
  for (int i = 0; i < 3000; ++i) {
    const RoomEntry e = feed.Next();
    kinds.insert(e.kind);
    nicknames.insert(e.nickname);
    if (e.kind == EntryKind::kChat && e.text.find("vu") != std::string::npos) {
      (e.text.find("※") != std::string::npos ? quoting : robotLines)++;
    }
    for (const std::string& h : mv::rehearsal::HostileNicknames()) hostile += e.nickname == h;
    if (e.kind == EntryKind::kNoble) {
      EXPECT_EQ(e.level, 100);
    }
    if (e.kind == EntryKind::kGift) {
      // Only gifts may come in counts above 1; single gifts must still outnumber multiple ones.
      EXPECT_GE(e.count, 1);
      (e.count == 1 ? giftsOfOne : giftsOfMore)++;
    } else {
      EXPECT_EQ(e.count, 1);
    }
  }
  EXPECT_GT(giftsOfOne, giftsOfMore);
  EXPECT_GT(giftsOfMore, 20);
  EXPECT_EQ(kinds.size(), 4u);
  EXPECT_GT(robotLines, 100);
  EXPECT_GT(quoting, 5);
  EXPECT_GT(hostile, 20);
  EXPECT_GT(nicknames.size(), 50u);
}

// The monitor finds its place by the last nickname it recognised: a nickname inside another
// would move that place and lose entries, so no viewer's nickname is part of another's, and
// none holds a text the monitor treats specially.
TEST(ViewerFeed, NoNicknameIsPartOfAnotherOrOfTheMarkup) {
  // The viewer list comes from the feed's construction, so nothing needs to be drawn.
  const mv::rehearsal::ViewerFeed feed(3);
  const auto& viewers = feed.viewers();
  for (const auto& a : viewers) {
    for (const auto& b : viewers) {
      if (&a != &b) {
        // Since find would return 0, two viewers with the same nickname fail here too.
        EXPECT_EQ(b.nickname.find(a.nickname), std::string::npos) << a.nickname;
      }
    }
    for (const char* special : {"span", "strong", "清屏", "※", "??", "条新消息"}) {
      EXPECT_EQ(a.nickname.find(special), std::string::npos) << a.nickname;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The stand-in services, checked the way the program reads their answers.

TEST(StandIns, RobotAnswersSometimesNameItself) {
  int named = 0;
  // Six questions; at least two answers but not all must name 茉莉.
  for (const char* q : {"", "@ 你好", " 今天天气怎么样", "@ 现在几点了", "ab", "abc"}) {
    const std::string a = mv::rehearsal::RobotAnswerFor(q);
    EXPECT_FALSE(a.empty()) << q;
    named += a.find("茉莉") != std::string::npos;
  }
  EXPECT_GT(named, 1);
  EXPECT_LT(named, 6);
  EXPECT_EQ(mv::rehearsal::RobotAnswerFor("ab"), "茉莉听到了：ab");
  EXPECT_EQ(mv::rehearsal::RobotAnswerFor("abc"), "收到：abc");
  // This question's answer must hold a double quote, a backslash, an apostrophe, a newline and a
  // closing script tag, to test the program's handling of each.
  const std::string hostile = mv::rehearsal::RobotAnswerFor("说个引号");
  for (const char* part : {"\"", "\\", "'", "\n", "</script>"}) {
    EXPECT_NE(hostile.find(part), std::string::npos) << part;
  }
}

TEST(StandIns, RobotRefusesAnotherAccount) {
  // The right key and secret give the ordinary answer; a different key must not.
  EXPECT_EQ(
      mv::rehearsal::RobotReply("abc", mv::rehearsal::kRobotApiKey, mv::rehearsal::kRobotApiSecret),
      "收到：abc");
  EXPECT_NE(mv::rehearsal::RobotReply("abc", "0000", mv::rehearsal::kRobotApiSecret), "收到：abc");
}

TEST(StandIns, TranslationAnswerReadsBackThroughTheProgramsJson) {
  const std::string q = "感谢 甲111 礼物";
  const std::string salt = "1700000000123";
  // The sign is the MD5 hex of the query followed by the salt, the only sign this answer accepts.
  const std::string sign = mv::rehearsal::Md5HexOf(q + salt);
  const std::string body = mv::rehearsal::TranslationReply(q, "auto", "en", "", salt, sign);
  EXPECT_NE(body.find("\\u"), std::string::npos);
  for (unsigned char c : body) EXPECT_LT(c, 0x80);
  mv::JsonObject json;
  ASSERT_TRUE(json.Parse(mv::UnescapeUnicodeText(body)));
  // Once the escapes are undone, the program's JSON reader returns the translation as GBK.
  EXPECT_EQ(json.GetText("trans_result[0].dst"), G("Thanks 甲111 gift"));
  EXPECT_EQ(mv::rehearsal::FakeTranslation(q, "en"), "Thanks 甲111 gift");
}

struct TranslationErrorCase {
  const char* name;
  const char* q;
  const char* to;
  const char* salt;
  bool goodSign;
  const char* code;
};
MV_PRINT_CASE(TranslationErrorCase)

const TranslationErrorCase kTranslationErrors[] = {
    {"EmptyQuery", "", "en", "1", true, "54000"},
    {"EmptySalt", "x", "en", "", true, "54000"},
    {"UnknownTarget", "x", "xx", "1", true, "58001"},
    {"WrongSign", "x", "en", "1", false, "54001"},
};

class TranslationErrorTest : public ::testing::TestWithParam<TranslationErrorCase> {};

TEST_P(TranslationErrorTest, AnswersTheServicesError) {
  const auto& c = GetParam();
  // A good sign is computed as the service expects; "0" never matches.
  const std::string sign = c.goodSign ? mv::rehearsal::Md5HexOf(std::string(c.q) + c.salt) : "0";
  const Json answer =
      Json::parse(mv::rehearsal::TranslationReply(c.q, "auto", c.to, "", c.salt, sign));
  EXPECT_EQ(answer.value("error_code", ""), c.code);
  // An error answer carries only its code, with no translation.
  EXPECT_FALSE(answer.contains("trans_result"));
}

INSTANTIATE_TEST_SUITE_P(Errors, TranslationErrorTest, ::testing::ValuesIn(kTranslationErrors),
                         mvtest::CaseName());

TEST(StandIns, Md5OfKnownTexts) {
  // The standard MD5 values for the empty string and "abc".
  EXPECT_EQ(mv::rehearsal::Md5HexOf(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(mv::rehearsal::Md5HexOf("abc"), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(StandIns, AnnouncementHoldsTheThreeFields) {
  // The announcement is checked in GBK, as the program reads it; each field sits between its
  // label's 【 and 】.
  const std::string text = G(mv::rehearsal::AnnouncementText("标题甲", "http://h/notes"));
  EXPECT_EQ(mv::TextBetween(text, G("标题【"), G("】")), G("标题甲"));
  EXPECT_EQ(mv::TextBetween(text, G("链接【"), G("】")), "http://h/notes");
  EXPECT_EQ(mv::TextBetween(text, G("版本【"), G("】")), "1.0");
}

// ---------------------------------------------------------------------------------------------
// The room's web server, over HTTP.

class RoomServerTest : public ::testing::Test {
 protected:
  // The room is built first and the server serves it; the client gets ten seconds to read each
  // answer.
  void Start(Room::Options roomOptions = {}, mv::rehearsal::ServerOptions serverOptions = {}) {
    room_ = std::make_unique<Room>(roomOptions);
    server_ = std::make_unique<RoomServer>(*room_, serverOptions);
    ASSERT_TRUE(server_->Start());
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    client_->set_read_timeout(10, 0);
  }
  // The feed is stopped before the server, and each step only if Start got that far.
  void TearDown() override {
    client_.reset();
    if (room_) room_->StopFeed();
    if (server_) server_->Stop();
  }
  std::string Get(const std::string& target, int* status = nullptr) {
    auto res = client_->Get(target.c_str());
    // -1 means no answer came; the body is then empty.
    if (status) *status = res ? res->status : -1;
    return res ? res->body : std::string();
  }
  // nlohmann's parse throws on a body that is not JSON, which fails the test.
  Json GetJson(const std::string& target) { return Json::parse(Get(target)); }

  std::unique_ptr<Room> room_;
  std::unique_ptr<RoomServer> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(RoomServerTest, ServesTheRoomPageWithItsEntries) {
  Start();
  room_->Add(EntryKind::kChat, "乙333", 22, "@vu 你好", "form");
  int status = 0;
  const std::string page = Get("/9999", &status);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(ReadLikeTheMonitor(ContainerOf(page)).size(), 1u);
  EXPECT_NE(Get("/").find("href=\"/9999\""), std::string::npos);
}

TEST_F(RoomServerTest, FormEntriesAndPostsComeBackInOrder) {
  Start();
  // The nickname is URL-encoded UTF-8 and comes back as 丙444 in the record.
  auto added = client_->Post("/room/add", "kind=gift&nickname=%E4%B8%99444&level=23&text=x",
                             "application/x-www-form-urlencoded");
  ASSERT_TRUE(added);
  EXPECT_EQ(added->status, 200);
  // An unknown kind is refused with 400 and not recorded.
  auto bad =
      client_->Post("/room/add", "kind=dance&nickname=x", "application/x-www-form-urlencoded");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  // A post is sent as a raw text body, quote and backslash included, and must come back unchanged.
  ASSERT_TRUE(client_->Post("/room/send", "欢迎 ※甲\"\\※", "text/plain;charset=UTF-8"));
  ASSERT_TRUE(client_->Post("/room/send", "第二条", "text/plain;charset=UTF-8"));

  const Json posts = GetJson("/room/posts");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0]["text"], "欢迎 ※甲\"\\※");
  EXPECT_EQ(posts[1]["n"], 2);
  // after=1 returns only the posts numbered above 1.
  EXPECT_EQ(GetJson("/room/posts?after=1").size(), 1u);

  const Json emitted = GetJson("/room/emitted");
  // The gift and both posts share one record, in order: the form's gift, then the two owner lines.
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[0]["kind"], "gift");
  EXPECT_EQ(emitted[0]["nickname"], "丙444");
  EXPECT_EQ(emitted[0]["level"], 23);
  EXPECT_EQ(emitted[0]["source"], "form");
  EXPECT_EQ(emitted[1]["source"], "owner");
  EXPECT_EQ(emitted[2]["text"], "第二条");

  // Only /room/feed requests are counted as polls; the status request itself is not.
  EXPECT_EQ(GetJson("/room/status")["polls"], 0);
  const Json feed = GetJson("/room/feed?after=1");
  // The items after sequence 1 are entries 2 and 3.
  EXPECT_EQ(feed["items"].size(), 2u);
  EXPECT_EQ(feed["last"], 3);
  const Json status = GetJson("/room/status");
  EXPECT_EQ(status["polls"], 1);
  EXPECT_EQ(status["emitted"], 3);
  EXPECT_EQ(status["posts"], 2);
  EXPECT_GE(status["lastPollMs"], 0);
}

// One request written as given, on its own connection; the whole answer, or empty when none
// came within ten seconds.
std::string RawExchange(int port, const std::string& request) {
  // A raw socket sends the exact bytes, such as a missing body or chunked encoding, that an HTTP
  // client would write its own way.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return {};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    // Reads until the server closes, an error occurs or the ten-second deadline passes; each poll
    // waits only for the time left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buffer[4096];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      // 0 means the server closed the connection.
      if (n <= 0) break;
      answer.append(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return answer;
}

int StatusOf(const std::string& answer) {
  // Reads the number after the 9-character prefix: "HTTP/1.1 400 Bad Request" gives 400. An empty
  // or other answer gives -1.
  return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : -1;
}

struct RateCase {
  const char* name;
  std::string request;  // head lines after the request line, then the body
  std::string target;
  int status;
  double rate;  // the room's rate afterwards (it starts at 1)
};
MV_PRINT_CASE(RateCase)

class RoomRateTest : public RoomServerTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(RoomRateTest, TakesTheRateFromTheQueryOrAFormBody) {
  // Rate 1, seed 5 and a list of 200, so every case starts from a rate of 1.
  Start({1, 5, 200});
  const RateCase& c = GetParam();
  // The case supplies the method and target; the fixed headers follow, then the case's remaining
  // headers and body. A lone "\r\n" ends the head with no body.
  const std::string answer =
      RawExchange(server_->port(),
                  c.target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + c.request);
  EXPECT_EQ(StatusOf(answer), c.status) << answer;
  // A refused request must leave the rate at 1.
  EXPECT_EQ(GetJson("/room/rate")["rate"], c.rate);
}

const char kForm[] = "Content-Type: application/x-www-form-urlencoded\r\n";

const RateCase kRateCases[] = {
    {"query_without_a_body", "\r\n", "POST /room/rate?n=5", 200, 5},
    {"query_with_an_empty_body", "Content-Length: 0\r\n\r\n", "POST /room/rate?n=5", 200, 5},
    {"query_with_an_empty_form", std::string(kForm) + "Content-Length: 0\r\n\r\n",
     "POST /room/rate?n=5", 200, 5},
    {"form_body", std::string(kForm) + "Content-Length: 3\r\n\r\nn=7", "POST /room/rate", 200, 7},
    {"chunked_form_body",
     std::string(kForm) + "Transfer-Encoding: chunked\r\n\r\n3\r\nn=7\r\n0\r\n\r\n",
     "POST /room/rate", 200, 7},
    {"fraction", "\r\n", "POST /room/rate?n=2.5", 200, 2.5},
    {"zero_stops_the_feed", "\r\n", "POST /room/rate?n=0", 200, 0},
    {"get_with_query", "\r\n", "GET /room/rate?n=4", 200, 4},
    {"without_n_tells_the_rate", "\r\n", "POST /room/rate", 200, 1},
    {"not_a_number", "\r\n", "POST /room/rate?n=fast", 400, 1},
    {"number_then_text", "\r\n", "POST /room/rate?n=5x", 400, 1},
    {"negative", "\r\n", "POST /room/rate?n=-1", 400, 1},
};
// Zero is accepted and stops the feed, GET sets the rate like POST, a request without n only
// reports the rate, and "5x" is refused whole, not read as 5.
INSTANTIATE_TEST_SUITE_P(Table, RoomRateTest, ::testing::ValuesIn(kRateCases), mvtest::CaseName());

TEST_F(RoomServerTest, AnEntryCanBeAddedByTheQueryAlone) {
  Start();
  const std::string answer =
      RawExchange(server_->port(),
                  "POST /room/add?kind=chat&nickname=%E4%B8%81&level=9&text=hi HTTP/1.1\r\n"
                  "Host: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(answer), 200) << answer;
  const Json emitted = GetJson("/room/emitted");
  ASSERT_EQ(emitted.size(), 1u);
  EXPECT_EQ(emitted[0]["nickname"], "丁");
  EXPECT_EQ(emitted[0]["text"], "hi");
}

TEST_F(RoomServerTest, FeedEmitsAtTheRateSetWhileRunning) {
  // Rate 0 with seed 5: once started, the feed adds nothing until the rate changes.
  Start({0, 5, 200});
  room_->StartFeed();
  EXPECT_TRUE(GetJson("/room/emitted").empty());
  // At 100 entries a second, 30 come within WaitUntil's wait.
  ASSERT_TRUE(client_->Post("/room/rate", "n=100", "application/x-www-form-urlencoded"));
  EXPECT_EQ(GetJson("/room/rate")["rate"], 100.0);
  size_t count = 0;
  EXPECT_TRUE(mvtest::WaitUntil([&] { return (count = GetJson("/room/emitted").size()) >= 30; }))
      << count;
  ASSERT_TRUE(client_->Post("/room/rate", "n=0", "application/x-www-form-urlencoded"));
  // Taken right after the rate drops to 0; the last check requires the record to be no longer than
  // this once the feed rests.
  const size_t stopped = GetJson("/room/emitted").size();
  // Once the feed rests at the new rate, anything it added after the change is in the list.
  ASSERT_TRUE(mvtest::WaitUntil([&] { return room_->FeedResting(); }));
  // The feed's own entries are the seed's, numbered in order.
  mv::rehearsal::ViewerFeed same(5);
  const Json emitted = GetJson("/room/emitted");
  for (size_t i = 0; i < emitted.size(); ++i) {
    // Feed entries are numbered from 1 with no gaps, and their nicknames follow ViewerFeed(5) draw
    // by draw.
    EXPECT_EQ(emitted[i]["n"], i + 1);
    EXPECT_EQ(emitted[i]["nickname"], same.Next().nickname);
  }
  EXPECT_EQ(emitted.size(), stopped);  // nothing after the rate went to 0
}

TEST_F(RoomServerTest, StandInsAnswerAndAreRecorded) {
  // The fourth option is the announcement's title; the third is -1 here, while the HTTPS test
  // passes 0 and gets a TLS port.
  Start({}, {"127.0.0.1", 0, -1, "排练公告", ""});
  // The announcement's link points back at this server's own port.
  const std::string notice = Get("/lol/lntr.txt");
  EXPECT_NE(notice.find("标题【排练公告】"), std::string::npos);
  EXPECT_NE(notice.find("链接【http://127.0.0.1:" + std::to_string(server_->port()) + "/notes】"),
            std::string::npos);

  const std::string robot = Get(
      "/api.php?question=%40%20%E4%BD%A0%E5%A5%BD&limit=5&api_key=0fabf4db4fc9e28984e52b5d08b5f9df"
      "&api_secret=qz7kx2mw9vbn");
  // The question is percent-decoded to "@ 你好" before answering, as the recorded request shows
  // below.
  EXPECT_EQ(robot, mv::rehearsal::RobotAnswerFor("@ 你好"));
  // The answer is UTF-8: the program's converter gives the same GBK as G.
  EXPECT_EQ(mv::Utf8BytesToText(robot), G(robot));

  const std::string salt = "1700000000123";
  // The sign is taken over the UTF-8 query and the salt, while the query is sent through the
  // program's encoder.
  const std::string sign = mv::rehearsal::Md5HexOf("欢迎 甲" + salt);
  const Json tr =
      GetJson("/api/trans/vip/translate?q=" + mv::UrlEncodeUtf8(G("欢迎 甲"), true, true) +
              "&from=auto&to=en&appid=&salt=" + salt + "&sign=" + sign);
  ASSERT_TRUE(tr.contains("trans_result")) << tr.dump();
  EXPECT_EQ(tr["trans_result"][0]["dst"], "Welcome 甲");
  // An empty query gives its own error even though the sign "x" is wrong.
  EXPECT_EQ(GetJson("/api/trans/vip/translate?q=&from=auto&to=en&appid=&salt=1&sign=x")
                .value("error_code", ""),
            "54000");

  const std::string icon = Get("/favicon.ico");
  EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1A\n");

  // The url parameter is percent-decoded and then escaped as text in the page: ?x=<b> shows as
  // ?x=&lt;b&gt;.
  const std::string parse = Get("/?url=http://v.example/a.htm%3Fx%3D%3Cb%3E");
  EXPECT_NE(parse.find("http://v.example/a.htm?x=&lt;b&gt;"), std::string::npos);

  // Every request is recorded in arrival order with its service name, the refused translation
  // included, and with its parameters decoded.
  const auto requests = server_->Requests();
  std::vector<std::string> services;
  for (const auto& r : requests) services.push_back(r.service);
  EXPECT_EQ(services, (std::vector<std::string>{"announce", "robot", "translate", "translate",
                                                "icon", "parse"}));
  EXPECT_EQ(requests[1].params[0], (std::pair<std::string, std::string>{"question", "@ 你好"}));
}

TEST_F(RoomServerTest, ServesTheVideoLinkPageOverHttpsToo) {
  Start({}, {"127.0.0.1", 0, 0, "", ""});
  ASSERT_GT(server_->tlsPort(), 0);
  EXPECT_EQ(server_->tlsKeyPin().size(), 44u);  // base64 of 32 bytes
  httplib::SSLClient tls("127.0.0.1", server_->tlsPort());
  // The test connects without checking the certificate.
  tls.enable_server_certificate_verification(false);
  auto res = tls.Get("/?url=http://v.example/a.htm");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("正在播放：http://v.example/a.htm"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// The program, as scripts and tests start it.

TEST(RehearsalRoomProgram, PrintsItsPortFeedsAndEndsOnTerm) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child sends stdout into the pipe and runs the built room program; a failed exec ends the
  // child with 127, so it never runs the rest of the test.
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // Port 0 lets the program pick a free port, which it prints.
    execl(MV_REHEARSAL_ROOM_PATH, MV_REHEARSAL_ROOM_PATH, "--port", "0", "--rate", "40", "--seed",
          "9", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  FILE* lines = fdopen(out[0], "r");
  char first[128] = {};
  ASSERT_NE(fgets(first, sizeof first, lines), nullptr);
  int port = 0;
  ASSERT_EQ(std::sscanf(first, "listening 127.0.0.1:%d", &port), 1) << first;

  httplib::Client client("127.0.0.1", port);
  auto page = client.Get("/9999");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("id=\"js-chat-cont\""), std::string::npos);
  size_t emitted = 0;
  // At a rate of 40 a second, ten entries come well within the wait.
  EXPECT_TRUE(mvtest::WaitUntil([&] {
    auto res = client.Get("/room/emitted");
    return res && (emitted = Json::parse(res->body).size()) >= 10;
  })) << emitted;
  mv::rehearsal::ViewerFeed same(9);
  auto res = client.Get("/room/emitted");
  ASSERT_TRUE(res);
  // The first feed entry must be ViewerFeed(9)'s first, showing that --seed sets the feed.
  EXPECT_EQ(Json::parse(res->body)[0]["nickname"], same.Next().nickname);

  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // SIGTERM must end the program with a normal exit and status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  fclose(lines);
}

}  // namespace
