/*
 * Keeps the rehearsal room's state under one mutex (mu_): every entry added, the rendered list
 * items limited to maxItems, the posts from the send button and the noble banner. A feed thread,
 * guarded by a second mutex (feedMu_) and its condition variable, calls Add at the configured
 * rate, and SetRate and StopFeed wake it. Page polls read through Feed and PageView, which copy
 * out under mu_.
 */
#include "app/rehearsal/room.h"

#include <algorithm>

namespace mv::rehearsal {

Room::Room(Options options) : options_(options), rate_(options.rate), feed_(options.seed) {}

Room::~Room() { StopFeed(); }

int64_t Room::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start_)
      .count();
}

// Caller holds mu_. Sequence numbers count all entries, not the trimmed list, so seq stays the
// entry's 1-based index in entries_ after old items drop out; Emitted and Feed rely on that. A
// noble entry replaces the banner and sets bannerSeq so pages see the change.
RoomEntry Room::AddLocked(RoomEntry e) {
  e.seq = static_cast<int64_t>(entries_.size()) + 1;
  e.timeMs = NowMs();
  if (e.kind == EntryKind::kNoble) {
    banner_ = RenderBanner(e.nickname);
    bannerSeq_ = e.seq;
  }
  items_.push_back(Item{e.seq, RenderItem(e), RenderTodayItem(e)});
  while (items_.size() > std::max<size_t>(options_.maxItems, 1)) items_.pop_front();
  entries_.push_back(e);
  return e;
}

RoomEntry Room::Add(EntryKind kind, std::string nickname, int level, std::string text,
                    std::string source, int count) {
  RoomEntry e;
  e.kind = kind;
  e.nickname = std::move(nickname);
  e.level = level;
  e.text = std::move(text);
  if (kind == EntryKind::kGift) e.count = std::max(count, 1);
  e.source = std::move(source);
  std::lock_guard<std::mutex> lock(mu_);
  return AddLocked(std::move(e));
}

RoomPost Room::Send(std::string text, bool input, int64_t pageMs) {
  std::lock_guard<std::mutex> lock(mu_);
  RoomPost post{static_cast<int64_t>(posts_.size()) + 1, NowMs(), text, input, pageMs};
  posts_.push_back(post);
  // Whitespace-only text is still recorded as a post but adds no chat line.
  if (text.find_first_not_of(" \t\r\n") != std::string::npos) {
    RoomEntry own;
    own.kind = EntryKind::kChat;
    own.nickname = kOwnerName;
    own.level = kOwnerLevel;
    own.text = std::move(text);
    own.source = "owner";
    AddLocked(std::move(own));
  }
  return post;
}

std::vector<RoomEntry> Room::Emitted(int64_t after) const {
  std::lock_guard<std::mutex> lock(mu_);
  // Because seq equals index + 1, the entries after `after` start at index `after`. Clamping maps
  // a negative value to all entries and a value past the end to none.
  const size_t from = static_cast<size_t>(std::clamp<int64_t>(after, 0, entries_.size()));
  return {entries_.begin() + from, entries_.end()};
}

std::vector<RoomPost> Room::Posts(int64_t after) const {
  std::lock_guard<std::mutex> lock(mu_);
  const size_t from = static_cast<size_t>(std::clamp<int64_t>(after, 0, posts_.size()));
  return {posts_.begin() + from, posts_.end()};
}

size_t Room::EmittedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

size_t Room::PostCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return posts_.size();
}

Room::FeedUpdate Room::Feed(int64_t after, RoomMarkup markup) const {
  // Counted before taking mu_; polls_ and lastPollMs_ are atomics.
  ++polls_;
  lastPollMs_ = NowMs();
  std::lock_guard<std::mutex> lock(mu_);
  FeedUpdate u;
  for (const Item& item : items_) {
    const std::string& html = markup == RoomMarkup::kToday ? item.today : item.classic;
    if (item.seq > after && !html.empty()) u.items.push_back(html);
  }
  // The newest seq, which the page sends back as its next `after`.
  u.last = static_cast<int64_t>(entries_.size());
  u.banner = banner_;
  u.bannerSeq = bannerSeq_;
  return u;
}

RoomPageView Room::PageView(RoomMarkup markup) const {
  std::lock_guard<std::mutex> lock(mu_);
  RoomPageView v;
  for (const Item& item : items_) {
    const std::string& html = markup == RoomMarkup::kToday ? item.today : item.classic;
    if (!html.empty()) v.items.push_back(html);
  }
  v.lastSeq = static_cast<int64_t>(entries_.size());
  v.maxItems = options_.maxItems;
  v.bannerHtml = banner_;
  v.bannerSeq = bannerSeq_;
  return v;
}

void Room::StartFeed() {
  std::lock_guard<std::mutex> lock(feedMu_);
  if (feedThread_.joinable()) return;
  feedStop_ = false;
  feedThread_ = std::thread([this] { FeedLoop(); });
}

void Room::StopFeed() {
  {
    std::lock_guard<std::mutex> lock(feedMu_);
    feedStop_ = true;
  }
  feedCv_.notify_all();
  if (feedThread_.joinable()) feedThread_.join();
}

void Room::SetRate(double perSecond) {
  {
    std::lock_guard<std::mutex> lock(feedMu_);
    rate_ = std::max(0.0, perSecond);
  }
  feedCv_.notify_all();
}

double Room::Rate() const {
  std::lock_guard<std::mutex> lock(feedMu_);
  return rate_;
}

bool Room::FeedResting() const {
  std::lock_guard<std::mutex> lock(feedMu_);
  return feedResting_ && rate_ <= 0;
}

// Holds feedMu_ except while waiting. A rate change wakes the wait through its predicate and
// restarts the schedule from now. Otherwise each entry moves `next` forward by 1/rate seconds, so
// rate 4 adds one entry every 250 ms without drifting by the time Add takes.
void Room::FeedLoop() {
  using Clock = std::chrono::steady_clock;
  std::unique_lock<std::mutex> lock(feedMu_);
  Clock::time_point next = Clock::now();
  double scheduledRate = rate_;
  while (!feedStop_) {
    if (rate_ <= 0) {
      feedResting_ = true;
      feedCv_.wait(lock, [&] { return feedStop_ || rate_ > 0; });
      feedResting_ = false;
      next = Clock::now();
      scheduledRate = rate_;
      continue;
    }
    if (rate_ != scheduledRate) {  // a new rate starts counting from now
      scheduledRate = rate_;
      next = Clock::now();
    }
    if (feedCv_.wait_until(lock, next, [&] { return feedStop_ || rate_ != scheduledRate; })) {
      continue;
    }
    // Added while the feed's lock is held, so that once SetRate(0) returns no entry follows.
    RoomEntry e = feed_.Next();
    Add(e.kind, std::move(e.nickname), e.level, std::move(e.text), "feed", e.count);
    next += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / scheduledRate));
  }
}

}  // namespace mv::rehearsal
