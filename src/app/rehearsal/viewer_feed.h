// Simulated viewers of the rehearsal room: who enters, who sends a gift, who writes what.
// The same seed gives the same viewers and the same sequence of entries.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/rehearsal/room_markup.h"

namespace mv::rehearsal {

struct Viewer {
  std::string nickname;  // UTF-8, unique, never a part of another viewer's nickname
  int level = 1;
  bool noble = false;
};

// Nicknames that test how the program treats text it did not write: quotes, backslashes,
// markup and script.  Part of every feed's viewers.
const std::vector<std::string>& HostileNicknames();

class ViewerFeed {
 public:
  explicit ViewerFeed(uint32_t seed);

  // The next entry (kind, nickname, level, text); seq, time and source are the room's.
  RoomEntry Next();

  const std::vector<Viewer>& viewers() const { return viewers_; }

 private:
  const Viewer& Pick();
  const Viewer& PickNoble();
  std::string ChatText();

  std::mt19937 rng_;
  std::vector<Viewer> viewers_;
  std::vector<size_t> nobles_;
};

}  // namespace mv::rehearsal
