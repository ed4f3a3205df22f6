// What the soak run's room emitted on today's page against what the program's monitor
// recognised.  Today's reader tells entries apart by the ids the page gives them, so every
// entry of a viewer is to be recognised once, in page order: entering viewers and nobles as
// welcomes, gifts (but those held back by the ten-sender rule) and chat lines with their text
// as the page shows it; the room owner's own lines are the reader's own and skipped.
//
//   lost            entries expected in the activity log and not found there;
//   seenNotEmitted  activity lines no emitted entry explains (an entry recognised twice
//                   shows here).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "soak/recognition.h"

namespace soak {

struct TodayRecognition {
  int64_t listEmitted = 0, listRecognised = 0, heldBackGift = 0, lost = 0, seenNotEmitted = 0;
  std::vector<nlohmann::json> lostSamples;  // up to 20
};

// A chat text as today's page shows it: the no-break space as a space, runs of white space as
// one space, trimmed.
std::string ShownText(const std::string& utf8);

TodayRecognition RecogniseToday(const nlohmann::json& emitted, const std::vector<SeenLine>& seen);

}  // namespace soak
