/*
 * Runs the chat assistant's two worker threads on one ChatPage. The monitor thread reads the page
 * after each pause and turns new list entries into ChatEntry values. The reply thread takes
 * entries from the gift, welcome and chat queues, decides on a reply through the RuleDecider and
 * posts it. Entries pass from the monitor through handOver_ (guarded by handOverMu_) into the
 * shared queues (guarded by chatLock_), either at once or at the reply loop's next step.
 * ResetAnchor bumps anchorGeneration_, which lets a pass that overlapped an address change throw
 * away its findings. Stop ends both threads through the clock.
 */
#include "chat/chat_assistant.h"

#include <chrono>

#include "base/codepage.h"
#include "base/log.h"
#include "chat/activity_log.h"
#include "chat/banner_dump.h"
#include "chat/barrage_scripts.h"
#include "chat/chat_page.h"
#include "chat/chat_services.h"
#include "chat/clock.h"
#include "chat/page_script.h"
#include "chat/post_message.h"
#include "chat/replies.h"

namespace mv {

// The anchor starts at kClearScreen, the same value ResetAnchor restores, so the first classic
// pass reads the list the way it does after an address change.
ChatAssistant::ChatAssistant(ChatPage& page, const ChatOptionsSnapshot& options)
    : page_(page),
      options_(options),
      clock_(std::make_shared<RealClock>()),
      dumpFolder_(DesktopFolder()),
      anchor_(kClearScreen) {}

ChatAssistant::~ChatAssistant() { Stop(); }

// A null clock is ignored, and the current clock stays.
void ChatAssistant::SetClock(std::shared_ptr<Clock> clock) {
  if (clock) clock_ = std::move(clock);
}
void ChatAssistant::SetServices(std::shared_ptr<ChatServices> services) {
  services_ = std::move(services);
}
// The sink counts as chosen even when it is null, so Start then makes no ActivityLog of its own. A
// null sink turns activity notes off.
void ChatAssistant::SetActivitySink(ActivitySink* sink) {
  activity_ = sink;
  activityChosen_ = true;
}
void ChatAssistant::SetDumpFolder(std::string folder) { dumpFolder_ = std::move(folder); }

// Takes effect once. stopped_ is never cleared, so a Start while running or after any Stop does
// nothing. Services and the activity log get defaults here only if no setter chose them first.
// threadsLeft_ is set before either thread starts, so it can reach zero only after both have
// ended.
void ChatAssistant::Start() {
  std::lock_guard<std::mutex> lock(runMu_);
  if (running_ || stopped_) return;
  if (!services_) services_ = std::make_shared<WebChatServices>(clock_.get());
  if (!activityChosen_) {
    ownActivity_ = std::make_unique<ActivityLog>();
    activity_ = ownActivity_.get();
  }
  running_ = true;
  threadsLeft_ = 2;
  monitorThread_ = std::thread([this] {
    RunChatMonitor();
    ThreadEnded();
  });
  replyThread_ = std::thread([this] {
    RunReplyLoop();
    ThreadEnded();
  });
}

// The count changes under endMu_, so Stop's predicate wait cannot miss the notification.
void ChatAssistant::ThreadEnded() {
  std::lock_guard<std::mutex> lock(endMu_);
  --threadsLeft_;
  ended_.notify_all();
}

// Stopping the clock makes the workers' Sleep and Stopped checks end their loops, and
// CancelPending releases a page call in progress. Without `whileWaiting`, Stop goes straight to
// the joins.
void ChatAssistant::Stop(const std::function<void()>& whileWaiting) {
  std::lock_guard<std::mutex> lock(runMu_);
  stopped_ = true;
  clock_->Stop();
  if (!running_) return;
  page_.CancelPending();
  if (whileWaiting) {
    // The caller's work (the UI thread's events) runs between short waits for the threads'
    // end, so that a worker waiting on the caller's thread can finish.
    std::unique_lock<std::mutex> lock(endMu_);
    while (!ended_.wait_for(lock, std::chrono::milliseconds(kStopWaitStepMs),
                            [this] { return threadsLeft_ == 0; })) {
      lock.unlock();
      whileWaiting();
      lock.lock();
    }
  }
  if (monitorThread_.joinable()) monitorThread_.join();
  if (replyThread_.joinable()) replyThread_.join();
  running_ = false;
}

bool ChatAssistant::Running() const { return running_; }

// Bumping the generation makes any pass already in flight discard its results, and makes the next
// today pass clear its seen ids.
void ChatAssistant::ResetAnchor() {
  std::lock_guard<std::mutex> lock(anchorMu_);
  anchor_ = kClearScreen;
  anchorItem_.clear();
  ++anchorGeneration_;
}

Text ChatAssistant::Anchor() const {
  std::lock_guard<std::mutex> lock(anchorMu_);
  return anchor_;
}

Text ChatAssistant::LastNobleName() const { return lastNobleName_; }

ChatAssistant::SharedState ChatAssistant::Snapshot() const {
  std::lock_guard<std::mutex> lock(chatLock_);
  return shared_;
}

namespace {

// Any kind other than gift or welcome goes to the chat queue.
std::deque<ChatEntry>& QueueFor(ChatAssistant::SharedState& shared, std::string_view kind) {
  return kind == kKindGift      ? shared.giftQueue
         : kind == kKindWelcome ? shared.welcomeQueue
                                : shared.chatQueue;
}

}  // namespace

// An entry with no time is stamped now. lastEntryMs_ is kept in rule time (RuleMs), the measure
// TimedStep compares against.
void ChatAssistant::Enqueue(const ChatEntry& entry) {
  ChatEntry stamped = entry;
  if (stamped.seenAt == Clock::TimePoint()) stamped.seenAt = clock_->Now();
  std::lock_guard<std::mutex> lock(chatLock_);
  lastEntryMs_ = RuleMs(stamped.seenAt);
  QueueFor(shared_, stamped.kind).push_back(std::move(stamped));
}

// The caller must hold chatLock_. Locks are taken in the order chatLock_ then handOverMu_.
// HandOver releases handOverMu_ before it tries chatLock_, so the two locks never wait on each
// other in reverse.
void ChatAssistant::TakeHandOverLocked() {
  std::lock_guard<std::mutex> lock(handOverMu_);
  for (ChatEntry& entry : handOver_) {
    lastEntryMs_ = RuleMs(entry.seenAt);
    QueueFor(shared_, entry.kind).push_back(std::move(entry));
  }
  handOver_.clear();
  if (sendersPending_) {
    shared_.recentGiftSenders = handOverSenders_;
    sendersPending_ = false;
  }
}

// Stale entries are dropped from the front until one is within MaxAgeMs for its kind, and each
// drop is reported. With a limit of 3000 ms, a front entry 5000 ms old is dropped and the next one
// is checked.
bool ChatAssistant::TakeRecent(std::deque<ChatEntry>& queue, ChatEntry& entry) {
  const Clock::TimePoint now = clock_->Now();
  while (!queue.empty()) {
    const int64_t ageMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - queue.front().seenAt).count();
    if (ageMs <= MaxAgeMs(queue.front().kind)) {
      entry = std::move(queue.front());
      queue.pop_front();
      return true;
    }
    if (activity_) activity_->DroppedAsStale(queue.front(), ageMs);
    queue.pop_front();
  }
  return false;
}

void ChatAssistant::MonitorPass() {
  // The anchor is taken before the page is read: an address change from here on (its reset
  // bumps the generation) wins over what this pass finds.
  MonitorState state;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(anchorMu_);
    state.anchor = anchor_;
    state.anchorItem = anchorItem_;
    generation = anchorGeneration_;
  }
  // The page kind is checked on every pass, so a change of page switches readers. The notice is
  // shown only when the kind changes to a recognised one; kNeither leaves shownKind_ as it was, so
  // coming back to the same kind shows nothing new.
  const Text look = page_.EvaluateScript(page_.CurrentView(), PageKindScript());
  if (clock_->Stopped()) return;
  const ChatPageKind kind = look == "today"     ? ChatPageKind::kToday
                            : look == "classic" ? ChatPageKind::kClassic
                                                : ChatPageKind::kNeither;
  pageKind_ = kind;
  if (kind != ChatPageKind::kNeither && kind != shownKind_) {
    shownKind_ = kind;
    const Text notice = kind == ChatPageKind::kToday ? kTodayPageNotice : kClassicPageNotice;
    MV_LOG_INFO(log::kChat) << GbkToUtf8(notice);
    page_.ShowStatus(notice);
    if (activity_) activity_->Note(notice);
  }
  if (kind == ChatPageKind::kToday) {
    TodayPass(generation);
    return;
  }
  const Text banner = page_.GetElementInnerHtml(page_.CurrentView(), kBannerSelector);
  if (clock_->Stopped()) return;
  const Text container = page_.GetElementInnerHtml(page_.CurrentView(), kContainerSelector);
  if (clock_->Stopped()) return;
  // One time, taken after both reads, stamps every entry of this pass.
  const Clock::TimePoint seenAt = clock_->Now();

  state.lastNobleName = lastNobleName_;
  state.recentGiftSenders = recentGiftSenders_;

  MonitorOutcome outcome = RunMonitorPass(banner, container, state);
  MV_LOG_DEBUG(log::kChat) << "classic list: " << container.size() << " bytes, anchor \""
                           << GbkToUtf8(state.anchor) << "\" -> \""
                           << GbkToUtf8(outcome.state.anchor) << "\", " << outcome.entries.size()
                           << " entries";
  {
    std::lock_guard<std::mutex> lock(anchorMu_);
    if (generation != anchorGeneration_) {
      // The page changed or was loaded anew while it was read: the next pass reads it whole
      // from "清屏", so what this one found would be queued twice (or belongs to the page
      // that went).  Nothing of it is kept, the noble banner's last name included, so that
      // the next pass welcomes that noble.
      DropStalePass(outcome.entries.size());
      return;
    }
    anchor_ = outcome.state.anchor;
    anchorItem_ = outcome.state.anchorItem;
  }
  // Reached only when the generation did not change, so the noble name and banner dumps belong to
  // the page that is still shown.
  lastNobleName_ = outcome.state.lastNobleName;
  for (const Text& name : outcome.dumpNames) {
    if (!WriteBannerDump(dumpFolder_, name, banner)) {
      MV_LOG_INFO(log::kChat) << "no banner dump for \"" << GbkToUtf8(name) << "\" in \""
                              << dumpFolder_ << "\"";
    }
  }
  if (outcome.reanchored) {
    MV_LOG_INFO(log::kChat) << "anchor left the chat list; anchored at \""
                            << GbkToUtf8(outcome.state.anchor) << "\"";
  }
  HandOver(outcome.entries, outcome.state.recentGiftSenders, seenAt);
}

// Only logs: the entries are dropped because the caller returns without handing them over.
void ChatAssistant::DropStalePass(size_t entries) {
  if (entries > 0) {
    MV_LOG_INFO(log::kChat) << "address changed during a pass: its " << entries
                            << " entries are left to the next pass";
  }
}

bool ChatAssistant::GenerationIs(uint64_t generation) const {
  std::lock_guard<std::mutex> lock(anchorMu_);
  return generation == anchorGeneration_;
}

// The seen ids move into the state and back, so they are never copied.
void ChatAssistant::TodayPass(uint64_t generation) {
  const Text list = page_.GetElementInnerHtml(page_.CurrentView(), kBarrageListSelector);
  if (clock_->Stopped()) return;
  const Clock::TimePoint seenAt = clock_->Now();
  // After an address change the first pass takes what the list holds.
  if (generation != seenGeneration_) {
    seenIds_.clear();
    seenGeneration_ = generation;
  }
  BarrageListState state;
  state.seenIds = std::move(seenIds_);
  state.recentGiftSenders = recentGiftSenders_;
  BarrageListOutcome outcome = RunBarrageListPass(list, state);
  // The ids are stored before the generation check. If the generation has moved, the next pass
  // finds seenGeneration_ differs and clears them, so they cannot hide the new page's entries.
  seenIds_ = std::move(outcome.state.seenIds);
  if (!GenerationIs(generation)) {
    DropStalePass(outcome.entries.size());
    return;
  }
  HandOver(outcome.entries, outcome.state.recentGiftSenders, seenAt);
}

// Every entry of a pass gets that pass's single seenAt. Gift senders are handed over only when
// they changed.
void ChatAssistant::HandOver(std::vector<ChatEntry>& entries, std::vector<Text>& recentSenders,
                             std::chrono::steady_clock::time_point seenAt) {
  if (activity_) {
    for (const ChatEntry& entry : entries) activity_->Seen(entry);
  }
  const bool sendersChanged = recentSenders != recentGiftSenders_;
  recentGiftSenders_ = std::move(recentSenders);
  {
    std::lock_guard<std::mutex> lock(handOverMu_);
    if (sendersChanged) {
      handOverSenders_ = recentGiftSenders_;
      sendersPending_ = true;
    }
    for (ChatEntry& entry : entries) {
      entry.seenAt = seenAt;
      handOver_.push_back(std::move(entry));
    }
    // With nothing pending, chatLock_ is not even tried.
    if (handOver_.empty() && !sendersPending_) return;
  }
  // The reply loop holds ChatLock for seconds at a time: rather than wait (and fall behind a
  // busy room's list), leave the hand-over to the reply loop's next pass.
  std::unique_lock<std::mutex> lock(chatLock_, std::try_to_lock);
  if (lock.owns_lock()) TakeHandOverLocked();
}

// At most one entry is taken from each queue per pass, in the order gift, welcome, chat, and then
// the timed step runs. chatLock_ stays held through HandleEntry, including its pause and the post,
// so the monitor's try_lock fails for that time.
bool ChatAssistant::ReplyPass() {
  if (!services_) services_ = std::make_shared<WebChatServices>(clock_.get());
  std::unique_lock<std::mutex> lock(chatLock_);
  for (std::deque<ChatEntry>* queue :
       {&shared_.giftQueue, &shared_.welcomeQueue, &shared_.chatQueue}) {
    // What the monitor recognised since the last step (during its pause) joins first.
    TakeHandOverLocked();
    ChatEntry entry;
    if (!TakeRecent(*queue, entry)) continue;
    const Handled handled = HandleEntry(entry);
    if (handled == Handled::kStopped) return false;
    // Over the per-minute cap: the entry keeps its place (and its age) for a later pass.
    if (handled == Handled::kWait) queue->push_front(std::move(entry));
  }
  if (TimedStep() == Handled::kStopped) return false;
  return !clock_->Stopped();
}

// timed_.Due yields the next timed text only when one is due for this room state. That text is
// checked against the cap as of after the pause, the moment it would go out.
ChatAssistant::Handled ChatAssistant::TimedStep() {
  RuleDecider& decider = Decider();
  TimedRoomState room;
  room.pageOpen = pageKind_.load() != ChatPageKind::kNeither;
  room.lastChatEntryMs = lastEntryMs_;
  room.lastAutoPostMs = lastAutoPostMs_;
  const int64_t nowMs = NowMs();
  const std::optional<Text> text = timed_.Due(decider.rules().timed, room, nowMs);
  if (!text) return Handled::kDone;
  Decision d = decider.CheckOutgoing(*text, nowMs + kReplyPauseMs);
  // Over the cap the message stays due for a later pass.
  if (d.verdict == Verdict::kRate) return Handled::kWait;
  if (d.verdict == Verdict::kBlockedWord) {
    NoteBlockedWord(d.blockedWord);
    timed_.Posted(nowMs);  // the next text in the next interval
    return Handled::kDone;
  }
  if (!clock_->Sleep(kReplyPauseMs)) return Handled::kStopped;
  const PostOutcome out = Post(*text, nullptr, /*typed=*/false);
  if (out.stopped) return Handled::kStopped;
  const int64_t postedMs = NowMs();
  // A post the page refused is not tried again at once: the next comes an interval later.
  timed_.Posted(postedMs);
  if (out.sent) {
    d.message = out.message;
    decider.Posted(d, postedMs);
    lastAutoPostMs_ = postedMs;
    if (activity_) activity_->Posted(ChatEntry(), out.message);
  }
  return Handled::kDone;
}

// Divides clock milliseconds by the clock's scale: at scale 2, 10000 ms on the clock gives 5000
// rule ms. A scale of zero or below leaves the milliseconds unchanged.
int64_t ChatAssistant::RuleMs(Clock::TimePoint at) const {
  const double ms = static_cast<double>(
      std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count());
  const double scale = clock_->Scale();
  return static_cast<int64_t>(scale > 0 ? ms / scale : ms);
}

int64_t ChatAssistant::NowMs() const { return RuleMs(clock_->Now()); }

// The decider is given new rules only when the options hand out a different pointer. A null
// pointer keeps the rules it already has.
RuleDecider& ChatAssistant::Decider() {
  std::shared_ptr<const Rules> rules = options_.GetRules();
  if (rules && rules != decidedRules_) {
    decider_.SetRules(*rules);
    decidedRules_ = std::move(rules);
  }
  return decider_;
}

void ChatAssistant::NoteBlockedWord(const Text& word) {
  MV_LOG_INFO(log::kChat) << "not posted: holds the blocked word \"" << GbkToUtf8(word) << "\"";
  if (activity_) activity_->Note(kBlockedWordText + word);
}

ChatAssistant::Handled ChatAssistant::HandleEntry(const ChatEntry& entry) {
  const ChatOptions options = options_.Get();
  RuleDecider& decider = Decider();
  // Decided as of the moment the message would go out, after the pause: a cooldown or a
  // minute of the cap that ends during the pause does not hold the entry back.
  const int64_t postAtMs = NowMs() + kReplyPauseMs;
  Decision d = decider.Decide(entry, options, postAtMs);
  switch (d.verdict) {
    case Verdict::kMessage:
      break;
    case Verdict::kRobot:
      // No robot request for an answer the cap would hold back.
      if (decider.CheckOutgoing({}, postAtMs).verdict == Verdict::kRate) return Handled::kWait;
      break;
    case Verdict::kRate:
      return Handled::kWait;
    case Verdict::kBlockedWord:
      NoteBlockedWord(d.blockedWord);
      return Handled::kDone;
    default:
      return Handled::kDone;
  }
  if (!clock_->Sleep(kReplyPauseMs)) return Handled::kStopped;
  Text message = d.message;
  // A robot verdict replaces the message with the composed answer. A negative rule means no rule
  // matched, so a greeting tail is added.
  if (d.verdict == Verdict::kRobot) {
    message = ComposeRobotReply(entry, options, *services_, decider.rules().templates.robot);
  } else if (d.rule < 0) {
    message += GreetingTail(entry, options, *services_);
  }
  if (clock_->Stopped()) return Handled::kStopped;
  // A changed message is checked again as of now, because the composed text may hold a blocked
  // word or meet the cap. The matched rule index is carried over for Posted.
  if (message != d.message) {
    const int rule = d.rule;
    d = decider.CheckOutgoing(message, NowMs());
    d.rule = rule;
    if (d.verdict == Verdict::kBlockedWord) {
      NoteBlockedWord(d.blockedWord);
      return Handled::kDone;
    }
    if (d.verdict == Verdict::kRate) return Handled::kWait;
  }
  const PostOutcome out = Post(message, nullptr, /*typed=*/false);
  if (out.stopped) return Handled::kStopped;
  if (out.sent) {
    d.message = out.message;
    lastAutoPostMs_ = NowMs();
    decider.Posted(d, *lastAutoPostMs_);
    if (activity_) activity_->Posted(entry, out.message);
  }
  return Handled::kDone;
}

void ChatAssistant::Tell(const Text& text) {
  page_.ShowStatus(text);
  if (activity_) activity_->Note(text);
}

// A `pause` clock, when given, replaces the assistant's clock for this one post.
PostOutcome ChatAssistant::Post(const Text& message, Clock* pause, bool typed) {
  PostOutcome out = PostMessageOnPage(page_, pause ? *pause : *clock_, message);
  if (out.stopped) return out;
  if (out.cut) {
    MV_LOG_INFO(log::kChat) << "message cut to what the chat box takes: \""
                            << GbkToUtf8(out.message) << "\"";
    if (activity_) activity_->Note(kCutText + out.message);
  }
  if (out.sent) {
    barredSaid_ = false;
  } else if (!out.barred || typed || !barredSaid_.exchange(true)) {
    // A reader who may not post hears it once, not once per reply.
    Tell(out.reason);
  }
  return out;
}

// Returns false only when stopped; a refused post still returns true.
bool ChatAssistant::PostChatMessage(const Text& message, Clock* pause) {
  return !Post(message, pause, /*typed=*/false).stopped;
}

PostOutcome ChatAssistant::SendTypedMessage(const Text& typed, Clock* pause) {
  const Text message = TypedMessage(typed);
  PostOutcome out = Post(message, pause, /*typed=*/true);
  if (out.sent && activity_) activity_->Posted(ChatEntry(), out.message);
  return out;
}

void ChatAssistant::RunChatMonitor() {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  steady_clock::time_point lastStart;
  // The loop ends when the clock stops, either at the top or when Sleep returns false during the
  // pause.
  while (!clock_->Stopped()) {
    const steady_clock::time_point start = steady_clock::now();
    MonitorPass();
    // How long a pass takes and how far apart passes come.
    MV_LOG_DEBUG(log::kChat) << "monitor pass: "
                             << duration_cast<milliseconds>(steady_clock::now() - start).count()
                             << " ms, "
                             << (lastStart == steady_clock::time_point()
                                     ? -1
                                     : duration_cast<milliseconds>(start - lastStart).count())
                             << " ms after the previous one";
    lastStart = start;
    if (!clock_->Sleep(kMonitorPauseMs)) break;
  }
}

void ChatAssistant::RunReplyLoop() {
  // The loop ends when a pass reports that it stopped or when the pause is cut short by Stop.
  while (!clock_->Stopped()) {
    if (!ReplyPass()) break;
    if (!clock_->Sleep(kReplyPassPauseMs)) break;
  }
}

}  // namespace mv
