// What the soak run's room emitted against what the program's monitor recognised.
//
// The chat list and the noble banner are weighed apart.  Each list entry is rendered as the
// room renders it and run through the monitor's own patterns, so the analysis knows what the
// activity log shows for it, the spelling the monitor keeps as its place (the anchor) and
// whether the patterns can recognise it at all.
//
// The activity log's list lines are taken pass by pass (one pass logs its lines within a few
// milliseconds; passes are a second apart).  A pass recognises a run of consecutive entries
// that ends at the newest entry the page held, so each pass is matched from its last line
// backwards, against the newest emitted entry that was already emitted when the pass logged;
// viewers come back often, and matching forwards would pair a line with an older entry of
// the same viewer.  Every entry that was not recognised gets one cause:
//
//   heldBackGift     a gift from one of the last ten thanked senders (the assistant's rule);
//   unrecognisable   the monitor's patterns do not recognise the entry on its own;
//   anchorMoved      the anchor's spelling occurs in a later entry, so the monitor's place
//                    moved on to that occurrence and the entries up to it were passed over;
//   anchorLeftList   the program logged that its anchor had left the list (the list scrolled
//                    past the monitor's place) between the two recognised entries around it;
//   lostWhileHeld    none of these: lost while the monitor's place in the list held.
//
// Banner nobles: a noble the banner showed but the monitor never read (another noble replaced
// it before the next pass) counts as bannerReplaced.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace soak {

struct SeenLine {
  std::string time;  // "YYYY-MM-DD hh:mm:ss.mmm" (local time; compares as text)
  std::string kind, level, nickname, text;
};

// Milliseconds since the epoch of a local time written as "YYYY-MM-DD hh:mm:ss.mmm"; -1 when
// the text is not such a time.
int64_t LocalTimeMs(const std::string& time);

struct Recognition {
  int64_t listEmitted = 0, listRecognised = 0;
  int64_t heldBackGift = 0, unrecognisable = 0, anchorMoved = 0, anchorLeftList = 0;
  int64_t lostWhileHeld = 0;
  int64_t bannerNobles = 0, bannerRecognised = 0, bannerReplaced = 0;
  int64_t seenNotEmitted = 0;                        // activity lines no emitted entry explains
  std::vector<double> lostWhileHeldAt;               // room seconds of each such entry
  std::vector<double> anchorLeftListAt;              // room seconds of each such entry
  std::vector<double> bannerReplacedAt;              // room seconds of each such noble
  std::vector<nlohmann::json> lostWhileHeldSamples;  // up to 20, for a look by hand
  // For each seen line, in order: when the room emitted the entry it was paired with (the
  // room's "t", milliseconds from the room's start); -1 when no emitted entry explains it.
  std::vector<int64_t> seenEmittedAt;
};

// `emitted` is the room's /room/emitted list, whose times ("t") count from `roomStartMs`
// (milliseconds since the epoch); `seen` the activity log's "seen" lines in order;
// `reanchorTimes` the times at which the program logged that its anchor had left the list.
Recognition Recognise(const nlohmann::json& emitted, int64_t roomStartMs,
                      const std::vector<SeenLine>& seen,
                      const std::vector<std::string>& reanchorTimes);

}  // namespace soak
