/*
 * Counts how many of the room's emitted entries today's activity log shows. Each emitted entry
 * becomes the key its log line would carry (kind word, level, nickname, and shown text for chat),
 * and the counts of each key are compared between the emitted and seen sides, with no regard to
 * order or time.
 */
#include "soak/recognition_today.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace soak {

// A two-byte no-break space is consumed whole and counts as white space; a single space is written
// only before the next visible character, so "\xC2\xA0 a\t\tb " becomes "a b".
std::string ShownText(const std::string& utf8) {
  std::string out;
  bool space = false;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const bool nbsp = utf8.compare(i, 2, "\xC2\xA0") == 0;
    const char c = utf8[i];
    if (nbsp || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
      space = true;
      if (nbsp) ++i;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

TodayRecognition RecogniseToday(const nlohmann::json& emitted, const std::vector<SeenLine>& seen) {
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  TodayRecognition r;
  std::map<Key, int64_t> expected;
  std::map<Key, std::vector<nlohmann::json>> entriesOf;
  // A held-back gift does not move its sender in this list; only a thanked gift enters it, pushing
  // out the oldest of ten.
  std::vector<std::string> recent;  // the ten-sender rule, as the monitor applies it
  for (const nlohmann::json& e : emitted) {
    if (e.value("source", "") == "owner") continue;
    const std::string kind = e.value("kind", ""), nick = e.value("nickname", "");
    ++r.listEmitted;
    Key key;
    if (kind == "enter" || kind == "noble") {
      // Nobles are keyed with level "100", whatever level they were emitted with.
      key = {"欢迎", kind == "noble" ? "100" : std::to_string(e.value("level", 0)), nick, ""};
    } else if (kind == "gift") {
      if (std::find(recent.begin(), recent.end(), nick) != recent.end()) {
        ++r.heldBackGift;
        continue;
      }
      recent.push_back(nick);
      if (recent.size() > 10) recent.erase(recent.begin());
      key = {"礼物", std::to_string(e.value("level", 0)), nick, ""};
    } else {
      key = {"弹幕", std::to_string(e.value("level", 0)), nick, ShownText(e.value("text", ""))};
    }
    ++expected[key];
    entriesOf[key].push_back(e);
  }
  std::map<Key, int64_t> found;
  for (const SeenLine& s : seen) {
    // Non-chat lines drop their text so that they match the empty fourth part of welcome and gift
    // keys.
    ++found[{s.kind, s.level, s.nickname, s.kind == "弹幕" ? s.text : ""}];
  }
  for (const auto& [key, count] : expected) {
    const int64_t got = found.count(key) ? found[key] : 0;
    r.listRecognised += std::min(got, count);
    // Three entries expected under a key and two found give two recognised and one lost; the
    // sample is that key's third emitted entry.
    if (got < count) {
      r.lost += count - got;
      for (int64_t i = got; i < count && r.lostSamples.size() < 20; ++i) {
        r.lostSamples.push_back(entriesOf[key][i]);
      }
    }
  }
  for (const auto& [key, count] : found) {
    const int64_t want = expected.count(key) ? expected[key] : 0;
    // A key expected once and seen three times adds two.
    if (count > want) r.seenNotEmitted += count - want;
  }
  return r;
}

}  // namespace soak
