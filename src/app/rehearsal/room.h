// The rehearsal room's state: the chat list, the noble banner, the simulated viewers' feed and
// every message the page's send button delivered.  Thread-safe.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/rehearsal/room_markup.h"
#include "app/rehearsal/room_markup_today.h"
#include "app/rehearsal/viewer_feed.h"

namespace mv::rehearsal {

// One text delivered by the page's send button.
struct RoomPost {
  int64_t n = 0;       // 1, 2, ...
  int64_t timeMs = 0;  // since the room started
  std::string text;
  bool input = false;  // an input event reached the box before the click (the page said so)
  // The page's clock at the click (ms since the page loaded; -1 when the page did not say).
  // Unlike timeMs, it does not move with the time the request took to arrive.
  int64_t pageMs = -1;
};

class Room {
 public:
  struct Options {
    double rate = 0;                           // feed entries per second; 0 stops the feed
    uint32_t seed = 1;                         // the feed's viewers and their entries
    size_t maxItems = 200;                     // chat list length the page keeps
    RoomMarkup markup = RoomMarkup::kClassic;  // the page the room's address serves
    SendAreaOptions send = {};                 // today's send area
  };

  explicit Room(Options options);
  ~Room();
  Room(const Room&) = delete;
  Room& operator=(const Room&) = delete;

  // Adds an entry to the chat list (or the banner, for a noble) and answers it as stored.
  // `count` is a gift's count (1 or more); other kinds keep 1.
  RoomEntry Add(EntryKind kind, std::string nickname, int level, std::string text,
                std::string source, int count = 1);

  // What the send button delivered: recorded as a post and, unless it is blank, shown as
  // the room owner's own chat line, as a live room shows your own messages.
  RoomPost Send(std::string text, bool input = false, int64_t pageMs = -1);

  // Every entry added, and every post, with a number above `after`, in order.
  std::vector<RoomEntry> Emitted(int64_t after = 0) const;
  std::vector<RoomPost> Posts(int64_t after = 0) const;
  size_t EmittedCount() const;
  size_t PostCount() const;

  // The page's update since entry `after`: new list items (at most the newest maxItems),
  // the sequence number of the newest entry, and the banner with its own change number.
  struct FeedUpdate {
    std::vector<std::string> items;
    int64_t last = 0;
    std::string banner;
    int64_t bannerSeq = 0;
  };
  // Items in the markup asked for (today's page shows a noble entering in its list, the
  // classic page in its banner).
  FeedUpdate Feed(int64_t after, RoomMarkup markup = RoomMarkup::kClassic) const;
  RoomPageView PageView(RoomMarkup markup = RoomMarkup::kClassic) const;

  // The feed runs on a thread of the room from StartFeed until StopFeed or destruction.
  void StartFeed();
  void StopFeed();
  void SetRate(double perSecond);
  double Rate() const;
  // True while the feed thread rests at rate 0, having taken that rate in: from then on it
  // adds nothing until the rate goes up.
  bool FeedResting() const;

  int64_t NowMs() const;
  const Options& options() const { return options_; }

  // How often the page asked for its update, and when it last did (-1: never): a page that
  // polls is a page that is open and running its script.
  int64_t FeedPolls() const { return polls_; }
  int64_t LastPollMs() const { return lastPollMs_; }

 private:
  RoomEntry AddLocked(RoomEntry entry);
  void FeedLoop();

  const Options options_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();

  mutable std::mutex mu_;
  std::vector<RoomEntry> entries_;
  struct Item {
    int64_t seq;
    std::string classic;  // empty for a noble (the banner shows it)
    std::string today;
  };
  std::deque<Item> items_;  // newest maxItems list items, rendered in both markups
  std::vector<RoomPost> posts_;
  std::string banner_;
  int64_t bannerSeq_ = 0;
  mutable std::atomic<int64_t> polls_{0};
  mutable std::atomic<int64_t> lastPollMs_{-1};

  mutable std::mutex feedMu_;
  std::condition_variable feedCv_;
  double rate_ = 0;
  bool feedStop_ = false;
  bool feedResting_ = false;
  ViewerFeed feed_;
  std::thread feedThread_;
};

}  // namespace mv::rehearsal
