/*
 * Generates a seeded, repeatable stream of simulated room events. The constructor builds 405
 * viewers from one mt19937: 400 ordinary ones with distinct numbered nicknames, every ninth of
 * them noble, followed by the hostile nicknames. Next draws a percentage roll to pick the entry
 * kind, then takes a viewer and any text from the same generator. Because every choice consumes
 * draws from that one generator, changing the number or order of draws changes every entry that
 * follows for a given seed.
 */
#include "app/rehearsal/viewer_feed.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace mv::rehearsal {
namespace {

constexpr std::array<std::string_view, 12> kPrefixes = {"爱看直播的", "深夜",   "快乐的", "路过的",
                                                        "专业",       "佛系",   "退役",   "隔壁",
                                                        "追风的",     "早起的", "认真的", "无敌"};
constexpr std::array<std::string_view, 12> kNouns = {"小鱼干", "老王",   "猫猫",     "程序员",
                                                     "萌新",   "学霸",   "吃瓜群众", "锦鲤",
                                                     "摸鱼侠", "夜猫子", "小熊",     "柠檬精"};

constexpr std::array<std::string_view, 14> kPlainLines = {"666",
                                                          "主播好厉害",
                                                          "来了来了",
                                                          "哈哈哈哈哈",
                                                          "这波操作可以",
                                                          "前排围观",
                                                          "晚上好",
                                                          "打卡",
                                                          "主播唱首歌吧",
                                                          "好听",
                                                          "刚下班，来看看",
                                                          "a<b && c>d \"引号\" 'x'",
                                                          "路过\\反斜杠\\",
                                                          "弹幕护体"};
constexpr std::array<std::string_view, 8> kRobotLines = {
    "@vu 你好",         "vu 今天天气怎么样",  "@vu 现在几点了",  "vu你好呀",
    "@vu 说个引号听听", "@vu 我们来聊聊直播", "vu 给我讲个笑话", "vuvu"};
// Lines that name the robot but quote the assistant: never answered.
constexpr std::array<std::string_view, 2> kQuotingLines = {"@vu ※复读机※ 你好",
                                                           "vu 刚才那句 ※欢迎※ 是谁说的"};
constexpr std::array<std::string_view, 6> kGifts = {"荧光棒", "鱼丸", "办卡",
                                                    "飞机",   "火箭", "小心心"};
// How many of a gift a viewer sends at once; mostly one.
constexpr std::array<int, 8> kGiftCounts = {1, 1, 1, 1, 1, 2, 10, 99};

// A busy room has many viewers; the monitor's place in the list is a nickname, and a
// nickname that comes back soon moves that place on.
constexpr int kOrdinaryViewers = 400;

}  // namespace

const std::vector<std::string>& HostileNicknames() {
  static const std::vector<std::string> names = {"引号\"先生\"", "反斜杠\\君\\",
                                                 "</script><b>脚本小子</b>", "单引号'与&符号",
                                                 "小丑'); alert(1); ('"};
  return names;
}

ViewerFeed::ViewerFeed(uint32_t seed) : rng_(seed) {
  // Every nickname ends in its own three-digit number, so none is a part of another.
  std::vector<int> numbers(900);
  // The values 100 to 999 are shuffled, and the first 400 become suffixes. Each suffix is
  // therefore a distinct three-digit number, whatever the prefix and noun draws are.
  for (int i = 0; i < 900; ++i) numbers[i] = 100 + i;
  std::shuffle(numbers.begin(), numbers.end(), rng_);
  std::uniform_int_distribution<int> level(1, 70);
  for (int i = 0; i < kOrdinaryViewers; ++i) {
    Viewer v;
    v.nickname = std::string(kPrefixes[rng_() % kPrefixes.size()]) +
                 std::string(kNouns[rng_() % kNouns.size()]) + std::to_string(numbers[i]);
    v.level = level(rng_);
    // Indices 0, 9, …, 396 are noble, which makes 45 nobles. nobles_ is therefore never empty, and
    // PickNoble's modulo is safe.
    v.noble = i % 9 == 0;
    if (v.noble) nobles_.push_back(viewers_.size());
    viewers_.push_back(std::move(v));
  }
  for (const std::string& name : HostileNicknames()) {
    // Hostile viewers come last, are never noble, and draw levels 1 to 70 after all ordinary
    // draws.
    viewers_.push_back(Viewer{name, level(rng_), false});
  }
}

const Viewer& ViewerFeed::Pick() { return viewers_[rng_() % viewers_.size()]; }

const Viewer& ViewerFeed::PickNoble() { return viewers_[nobles_[rng_() % nobles_.size()]]; }

std::string ViewerFeed::ChatText() {
  // The roll splits as follows: 0–29 robot lines (30%), 30–33 quoting lines (4%), and the rest
  // plain lines.
  const unsigned roll = rng_() % 100;
  if (roll < 30) return std::string(kRobotLines[rng_() % kRobotLines.size()]);
  if (roll < 34) return std::string(kQuotingLines[rng_() % kQuotingLines.size()]);
  return std::string(kPlainLines[rng_() % kPlainLines.size()]);
}

RoomEntry ViewerFeed::Next() {
  RoomEntry e;
  const unsigned roll = rng_() % 100;
  // Out of 100, rolls 0–5 give a noble entry (6%), 6–29 an entry (24%), 30–47 a gift (18%), and
  // 48–99 chat (52%). A noble entry always has level 100 and no text, whatever the viewer's own
  // level is.
  if (roll < 6) {
    const Viewer& v = PickNoble();
    e.kind = EntryKind::kNoble;
    e.nickname = v.nickname;
    e.level = 100;
    return e;
  }
  const Viewer& v = Pick();
  e.nickname = v.nickname;
  e.level = v.level;
  if (roll < 30) {
    e.kind = EntryKind::kEnter;
  } else if (roll < 48) {
    e.kind = EntryKind::kGift;
    // One draw for both, so that a seed gives the same entries as before counts came in.
    const unsigned gift = rng_();
    e.text = std::string(kGifts[gift % kGifts.size()]);
    // The remainder picks the gift and the quotient picks the count. For example, with a draw of
    // 50, 50 % 6 = 2 gives "办卡", and (50 / 6) % 8 = 0 gives a count of 1.
    e.count = kGiftCounts[gift / kGifts.size() % kGiftCounts.size()];
  } else {
    e.kind = EntryKind::kChat;
    e.text = ChatText();
  }
  return e;
}

}  // namespace mv::rehearsal
