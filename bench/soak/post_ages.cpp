/*
 * Turns the soak run's activity log and the room's records into post-age figures. MeasurePostAges
 * hands the "seen" lines to Recognise, which gives each one the room time of its emitted entry. It
 * then walks the "posted" and "dropped" lines in order: each takes the next matching seen line of
 * its kind, and each posted line is paired with a room post of the same text. Figures reduces each
 * kind's ages, and NextPostAfter measures how soon posting resumed after each kill.
 */
#include "soak/post_ages.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "soak/recognition.h"

namespace soak {
namespace {

using Json = nlohmann::json;

constexpr char kWelcome[] = "欢迎";
constexpr char kGift[] = "礼物";
constexpr char kChat[] = "弹幕";
// A room post belongs to a "posted" line when it came within this much of the line's time.
constexpr int64_t kPostSlackMs = 3000;

// Nearest-rank percentile of a sorted, non-empty list: the rank is ceil(fraction × n), clamped to
// 1..n and counted from 1. For example, 5 values at 0.5 give rank 3, which is sorted[2].
double NearestRank(const std::vector<double>& sorted, double fraction) {
  const size_t rank = static_cast<size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

bool Has(const std::string& text, const char* needle) {
  return text.find(needle) != std::string::npos;
}

}  // namespace

AgeFigures Figures(std::vector<double> seconds) {
  AgeFigures f;
  f.posts = static_cast<int64_t>(seconds.size());
  // With no ages all figures stay 0, and NearestRank is never reached with an empty list.
  if (seconds.empty()) return f;
  std::sort(seconds.begin(), seconds.end());
  f.medianSeconds = NearestRank(seconds, 0.5);
  f.p95Seconds = NearestRank(seconds, 0.95);
  f.maxSeconds = seconds.back();
  return f;
}

PostAges MeasurePostAges(const Json& emitted, int64_t roomStartMs,
                         const std::vector<LogLine>& activity, const Json& posts) {
  PostAges out;
  std::vector<SeenLine> seen;
  for (const LogLine& a : activity) {
    if (a.event == "seen") seen.push_back({a.time, a.kind, a.level, a.nickname, a.text});
  }
  const Recognition rec = Recognise(emitted, roomStartMs, seen, {});

  // A seen line passed over while searching is never revisited for that kind, and a failed search
  // returns -1 without moving the cursor.
  std::map<std::string, size_t> next;  // per kind: the first seen line not yet taken
  auto take = [&](const LogLine& line, bool robot) -> int64_t {
    size_t& from = next[line.kind];
    for (size_t i = from; i < seen.size(); ++i) {
      const SeenLine& s = seen[i];
      if (s.kind != line.kind || s.nickname != line.nickname || s.level != line.level) continue;
      if (robot && (!Has(s.text, "vu") || Has(s.text, "※"))) continue;
      from = i + 1;
      return static_cast<int64_t>(i);
    }
    return -1;
  };

  std::vector<double> welcome, gift, robot;
  size_t postCursor = 0;
  const size_t postCount = posts.is_array() ? posts.size() : 0;
  for (const LogLine& line : activity) {
    if (line.event == "dropped") {
      if (line.kind == kWelcome) ++out.droppedWelcomes;
      if (line.kind == kGift) ++out.droppedGifts;
      if (line.kind == kChat) ++out.droppedChatLines;
      // A dropped entry still uses up its seen line, so the next posted line of that kind pairs
      // with the entry after it.
      take(line, false);
      continue;
    }
    if (line.event != "posted" || line.kind.empty()) continue;  // typed messages have no entry
    const bool isRobot = line.kind == kChat;
    const int64_t seenIndex = take(line, isRobot);
    // The room's post of this text, at about the time the line was written.
    const int64_t lineMs = LocalTimeMs(line.time) - roomStartMs;
    int64_t postMs = -1;
    // Posts are scanned forward from the last one matched and never reused, so a repeated text
    // pairs with a later post. A line at 10,000 ms accepts posts from 7,000 to 13,000 ms, and the
    // scan stops at the first post past that window.
    for (size_t i = postCursor; i < postCount; ++i) {
      const int64_t t = posts[i].value("t", int64_t{0});
      if (t > lineMs + kPostSlackMs) break;
      if (t >= lineMs - kPostSlackMs && posts[i].value("text", "") == line.text) {
        postMs = t;
        postCursor = i + 1;
        break;
      }
    }
    if (postMs < 0) {
      ++out.notDelivered;
      continue;
    }
    // Both outcomes count as entryUnknown: no matching seen line, or a seen line that Recognise
    // left unpaired.
    const int64_t shownMs = seenIndex < 0 ? -1 : rec.seenEmittedAt[static_cast<size_t>(seenIndex)];
    if (shownMs < 0) {
      ++out.entryUnknown;
      continue;
    }
    // A post at 12,500 ms answering an entry emitted at 9,000 ms has an age of 3.5 s.
    const double age = static_cast<double>(postMs - shownMs) / 1000.0;
    (line.kind == kWelcome ? welcome : line.kind == kGift ? gift : robot).push_back(age);
  }
  out.welcome = Figures(std::move(welcome));
  out.gift = Figures(std::move(gift));
  out.robot = Figures(std::move(robot));
  return out;
}

std::vector<double> NextPostAfter(const std::vector<double>& killSeconds, const Json& posts) {
  std::vector<double> times;
  if (posts.is_array()) {
    for (const Json& p : posts) times.push_back(p.value("t", int64_t{0}) / 1000.0);
  }
  std::sort(times.begin(), times.end());
  std::vector<double> out;
  for (double kill : killSeconds) {
    // upper_bound picks the first post strictly after the kill: a kill at 30.0 s with posts at
    // 29.5 s and 31.2 s gives about 1.2 s.
    const auto after = std::upper_bound(times.begin(), times.end(), kill);
    out.push_back(after == times.end() ? -1.0 : *after - kill);
  }
  return out;
}

Json ToJson(const AgeFigures& f) {
  return {{"posts", f.posts},
          {"median", f.medianSeconds},
          {"p95", f.p95Seconds},
          {"max", f.maxSeconds}};
}

}  // namespace soak
