#include "soak/recognition.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/rehearsal/room_markup.h"
#include "base/codepage.h"
#include "base/text.h"
#include "chat/chat_monitor.h"

namespace soak {
namespace {

using Json = nlohmann::json;
using mv::rehearsal::EntryKind;

// One list entry of the room as the monitor would take it.
struct ListEntry {
  const Json* json = nullptr;
  std::string itemGbk;  // the rendered "<li>" item, GBK
  bool recognisable = false;
  bool gift = false;
  std::string kind, level, nickname, text;  // what the activity log shows for it (UTF-8)
  int64_t emittedMs = 0;                    // when the room emitted it (since the epoch)
  std::string anchor;                       // the monitor's place after it (GBK markup spelling)
};

ListEntry Take(const Json& e, int64_t roomStartMs) {
  ListEntry out;
  out.json = &e;
  out.emittedMs = roomStartMs + e.value("t", int64_t{0});
  mv::rehearsal::RoomEntry room;
  room.seq = e.value("n", int64_t{0});
  room.kind = mv::rehearsal::KindFromName(e.value("kind", "")).value_or(EntryKind::kChat);
  out.gift = room.kind == EntryKind::kGift;
  room.nickname = e.value("nickname", "");
  room.level = e.value("level", 0);
  room.text = e.value("text", "");
  room.source = e.value("source", "");
  out.itemGbk = mv::Utf8ToGbk(mv::rehearsal::RenderItem(room));
  const std::string container =
      std::string(mv::kClearScreen) + out.itemGbk + "<span>1" + mv::kNewMessagesMarker;
  const mv::MonitorOutcome outcome = mv::RunMonitorPass("", container, mv::MonitorState{});
  if (outcome.entries.size() == 1) {
    const mv::ChatEntry& entry = outcome.entries.front();
    out.recognisable = true;
    out.kind = mv::GbkToUtf8(entry.kind);
    out.level = mv::GbkToUtf8(entry.level);
    out.nickname = mv::GbkToUtf8(entry.nickname);
    out.text = mv::GbkToUtf8(entry.text);
    out.anchor = outcome.state.anchor;
  }
  return out;
}

bool Contains(const std::string& gbk, const std::string& needle) {
  return !needle.empty() && mv::FindText(gbk, needle) > 0;
}

double RoomSeconds(const Json& e) { return e.value("t", int64_t{0}) / 1000.0; }

}  // namespace

int64_t LocalTimeMs(const std::string& time) {
  std::tm tm{};
  int ms = 0;
  if (std::sscanf(time.c_str(), "%d-%d-%d %d:%d:%d.%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
    return -1;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  tm.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&tm);
  return seconds == -1 ? -1 : int64_t{seconds} * 1000 + ms;
}

Recognition Recognise(const Json& emitted, int64_t roomStartMs, const std::vector<SeenLine>& seen,
                      const std::vector<std::string>& reanchorTimes) {
  Recognition r;
  r.seenEmittedAt.assign(seen.size(), -1);
  auto pair = [&](const SeenLine* s, const Json& e) {
    r.seenEmittedAt[static_cast<size_t>(s - seen.data())] = e.value("t", int64_t{0});
  };
  std::vector<ListEntry> list;
  std::vector<const Json*> nobles;
  for (const Json& e : emitted) {
    if (e.value("kind", "") == "noble")
      nobles.push_back(&e);
    else
      list.push_back(Take(e, roomStartMs));
  }
  r.listEmitted = static_cast<int64_t>(list.size());
  // A welcome of level "100" comes from the banner; list entries never carry that level.
  std::vector<const SeenLine*> bannerSeen;
  struct Pass {
    std::string time;
    int64_t ms = 0;
    std::vector<const SeenLine*> lines;
  };
  std::vector<Pass> passes;
  for (const SeenLine& s : seen) {
    if (s.kind == "欢迎" && s.level == "100") {
      bannerSeen.push_back(&s);
      continue;
    }
    const int64_t ms = LocalTimeMs(s.time);
    if (passes.empty() || ms - passes.back().ms > 200) passes.push_back({s.time, ms, {}});
    passes.back().lines.push_back(&s);
  }

  // The banner: consecutive showings of one noble are one change of the banner.
  {
    size_t j = 0;
    std::string shown;
    for (const Json* n : nobles) {
      const std::string name = n->value("nickname", "");
      if (name == shown) continue;
      shown = name;
      ++r.bannerNobles;
      if (j < bannerSeen.size() && bannerSeen[j]->nickname == name) {
        ++r.bannerRecognised;
        pair(bannerSeen[j], *n);
        ++j;
      } else {
        ++r.bannerReplaced;
        r.bannerReplacedAt.push_back(RoomSeconds(*n));
      }
    }
    r.seenNotEmitted += static_cast<int64_t>(bannerSeen.size() - j);
  }

  // The list, pass by pass.
  auto matches = [](const ListEntry& e, const SeenLine& s) {
    return e.recognisable && s.kind == e.kind && s.nickname == e.nickname && s.level == e.level &&
           s.text == e.text;
  };
  std::vector<std::string> recentGifts;  // the monitor's ten thanked senders
  auto heldBack = [&](const ListEntry& e) {
    return e.recognisable && e.gift &&
           std::find(recentGifts.begin(), recentGifts.end(), e.nickname) != recentGifts.end();
  };
  const ListEntry* lastRecognised = nullptr;
  std::string lastTime;
  size_t cursor = 0;  // the first list entry after the last one recognised

  // Entries [cursor, end) that no pass recognised, up to a pass at `nextTime`.
  auto passOver = [&](size_t end, const std::string& nextTime) {
    std::vector<const ListEntry*> run;
    for (size_t i = cursor; i < end; ++i) {
      const ListEntry& e = list[i];
      if (heldBack(e))
        ++r.heldBackGift;
      else if (!e.recognisable)
        ++r.unrecognisable;
      else
        run.push_back(&e);
    }
    // The monitor's place moves to the last occurrence of the anchor: everything up to the
    // last entry holding it was passed over.
    size_t movedEnd = cursor;
    if (lastRecognised) {
      for (size_t i = end; i > cursor; --i) {
        if (Contains(list[i - 1].itemGbk, lastRecognised->anchor)) {
          movedEnd = i;
          break;
        }
      }
    }
    bool left = false;
    for (const std::string& t : reanchorTimes) {
      if (t >= lastTime && (nextTime.empty() || t <= nextTime)) left = true;
    }
    for (const ListEntry* e : run) {
      const Json& j = *e->json;
      if (static_cast<size_t>(e - list.data()) < movedEnd) {
        ++r.anchorMoved;
      } else if (left) {
        ++r.anchorLeftList;
        r.anchorLeftListAt.push_back(RoomSeconds(j));
      } else {
        ++r.lostWhileHeld;
        r.lostWhileHeldAt.push_back(RoomSeconds(j));
        if (r.lostWhileHeldSamples.size() < 20) {
          Json sample = j;
          sample["afterSeenAt"] = lastTime;
          sample["beforeSeenAt"] = nextTime;
          sample["anchor"] = lastRecognised ? mv::GbkToUtf8(lastRecognised->anchor) : "";
          r.lostWhileHeldSamples.push_back(std::move(sample));
        }
      }
    }
  };

  for (const Pass& pass : passes) {
    // Gift senders this pass names: a gift of theirs may have been held back inside the run.
    std::vector<std::string> passGifts = recentGifts;
    for (const SeenLine* s : pass.lines) {
      if (s->kind == "礼物") passGifts.push_back(s->nickname);
    }
    auto skippable = [&](const ListEntry& e) {
      return !e.recognisable || (e.gift && std::find(passGifts.begin(), passGifts.end(),
                                                     e.nickname) != passGifts.end());
    };
    // The newest entry already emitted when the pass logged (a little slack for the clocks).
    size_t newest = cursor;
    while (newest < list.size() && list[newest].emittedMs <= pass.ms + 50) ++newest;
    size_t first = list.size(), last = list.size();
    for (size_t i = newest; i > cursor && last == list.size(); --i) {
      if (!matches(list[i - 1], *pass.lines.back())) continue;
      size_t k = pass.lines.size() - 1, p = i - 1;
      bool ok = true;
      while (k > 0 && ok) {
        if (p == cursor) {
          ok = false;
        } else if (matches(list[--p], *pass.lines[k - 1])) {
          --k;
        } else if (!skippable(list[p])) {
          ok = false;
        }
      }
      if (ok) first = p, last = i - 1;
    }
    if (last == list.size()) {
      r.seenNotEmitted += static_cast<int64_t>(pass.lines.size());
      continue;
    }
    // Of two gifts from one sender the monitor takes the first and holds the second back, and
    // the log cannot tell them apart: start at the earliest such gift that still lets the
    // pass's lines match forwards.
    auto matchesForwards = [&](size_t from) {
      size_t k = 0;
      for (size_t i = from; i <= last && k < pass.lines.size(); ++i) {
        if (matches(list[i], *pass.lines[k])) ++k;
      }
      return k == pass.lines.size();
    };
    size_t start = first;
    while (start > cursor && skippable(list[start - 1])) --start;
    while (start < first && !matchesForwards(start)) ++start;
    first = start;
    passOver(first, pass.time);
    // The run itself, forwards: what the pass recognised and what it stepped over.
    size_t k = 0;
    for (size_t i = first; i <= last; ++i) {
      const ListEntry& e = list[i];
      if (k < pass.lines.size() && matches(e, *pass.lines[k])) {
        pair(pass.lines[k], *e.json);
        ++k;
        ++r.listRecognised;
        lastRecognised = &e;
        if (e.gift) {
          recentGifts.push_back(e.nickname);
          if (recentGifts.size() > mv::kRecentGiftSendersLimit) {
            recentGifts.erase(recentGifts.begin());
          }
        }
      } else if (heldBack(e)) {
        ++r.heldBackGift;
      } else if (!e.recognisable) {
        ++r.unrecognisable;
      } else {
        ++r.lostWhileHeld;  // a gift the ten-sender rule should not have held back
        r.lostWhileHeldAt.push_back(RoomSeconds(*e.json));
      }
    }
    lastTime = pass.time;
    cursor = last + 1;
  }
  passOver(list.size(), "");
  return r;
}

}  // namespace soak
