#include "chat/chat_assistant.h"

#include <chrono>

#include "base/codepage.h"
#include "base/log.h"
#include "chat/activity_log.h"
#include "chat/banner_dump.h"
#include "chat/chat_page.h"
#include "chat/chat_services.h"
#include "chat/clock.h"
#include "chat/page_script.h"
#include "chat/replies.h"

namespace mv {

ChatAssistant::ChatAssistant(ChatPage& page, const ChatOptionsSnapshot& options)
    : page_(page),
      options_(options),
      clock_(std::make_shared<RealClock>()),
      dumpFolder_(DesktopFolder()),
      anchor_(kClearScreen) {}

ChatAssistant::~ChatAssistant() { Stop(); }

void ChatAssistant::SetClock(std::shared_ptr<Clock> clock) {
  if (clock) clock_ = std::move(clock);
}
void ChatAssistant::SetServices(std::shared_ptr<ChatServices> services) {
  services_ = std::move(services);
}
void ChatAssistant::SetActivitySink(ActivitySink* sink) {
  activity_ = sink;
  activityChosen_ = true;
}
void ChatAssistant::SetDumpFolder(std::string folder) { dumpFolder_ = std::move(folder); }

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
    --threadsLeft_;
  });
  replyThread_ = std::thread([this] {
    RunReplyLoop();
    --threadsLeft_;
  });
}

void ChatAssistant::Stop(const std::function<void()>& whileWaiting) {
  std::lock_guard<std::mutex> lock(runMu_);
  stopped_ = true;
  clock_->Stop();
  if (!running_) return;
  page_.CancelPending();
  if (whileWaiting) {
    while (threadsLeft_ > 0) whileWaiting();
  }
  if (monitorThread_.joinable()) monitorThread_.join();
  if (replyThread_.joinable()) replyThread_.join();
  running_ = false;
}

bool ChatAssistant::Running() const { return running_; }

void ChatAssistant::ResetAnchor() {
  std::lock_guard<std::mutex> lock(anchorMu_);
  anchor_ = kClearScreen;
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

std::deque<ChatEntry>& QueueFor(ChatAssistant::SharedState& shared, std::string_view kind) {
  return kind == kKindGift      ? shared.giftQueue
         : kind == kKindWelcome ? shared.welcomeQueue
                                : shared.chatQueue;
}

}  // namespace

void ChatAssistant::Enqueue(const ChatEntry& entry) {
  ChatEntry stamped = entry;
  if (stamped.seenAt == Clock::TimePoint()) stamped.seenAt = clock_->Now();
  std::lock_guard<std::mutex> lock(chatLock_);
  QueueFor(shared_, stamped.kind).push_back(std::move(stamped));
}

void ChatAssistant::TakeHandOverLocked() {
  std::lock_guard<std::mutex> lock(handOverMu_);
  for (ChatEntry& entry : handOver_) QueueFor(shared_, entry.kind).push_back(std::move(entry));
  handOver_.clear();
  if (sendersPending_) {
    shared_.recentGiftSenders = handOverSenders_;
    sendersPending_ = false;
  }
}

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
    generation = anchorGeneration_;
  }
  const Text banner = page_.GetElementInnerHtml(page_.CurrentView(), kBannerSelector);
  if (clock_->Stopped()) return;
  const Text container = page_.GetElementInnerHtml(page_.CurrentView(), kContainerSelector);
  if (clock_->Stopped()) return;
  const Clock::TimePoint seenAt = clock_->Now();

  state.lastNobleName = lastNobleName_;
  state.recentGiftSenders = recentGiftSenders_;

  MonitorOutcome outcome = RunMonitorPass(banner, container, state);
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
  {
    std::lock_guard<std::mutex> lock(anchorMu_);
    if (generation == anchorGeneration_) anchor_ = outcome.state.anchor;
  }
  if (activity_) {
    for (const ChatEntry& entry : outcome.entries) activity_->Seen(entry);
  }
  const bool sendersChanged = outcome.state.recentGiftSenders != recentGiftSenders_;
  recentGiftSenders_ = std::move(outcome.state.recentGiftSenders);
  {
    std::lock_guard<std::mutex> lock(handOverMu_);
    if (sendersChanged) {
      handOverSenders_ = recentGiftSenders_;
      sendersPending_ = true;
    }
    for (ChatEntry& entry : outcome.entries) {
      entry.seenAt = seenAt;
      handOver_.push_back(std::move(entry));
    }
    if (handOver_.empty() && !sendersPending_) return;
  }
  // The reply loop holds ChatLock for seconds at a time: rather than wait (and fall behind a
  // busy room's list), leave the hand-over to the reply loop's next pass.
  std::unique_lock<std::mutex> lock(chatLock_, std::try_to_lock);
  if (lock.owns_lock()) TakeHandOverLocked();
}

bool ChatAssistant::ReplyPass() {
  if (!services_) services_ = std::make_shared<WebChatServices>(clock_.get());
  std::unique_lock<std::mutex> lock(chatLock_);
  for (std::deque<ChatEntry>* queue :
       {&shared_.giftQueue, &shared_.welcomeQueue, &shared_.chatQueue}) {
    // What the monitor recognised since the last step (during its pause) joins first.
    TakeHandOverLocked();
    ChatEntry entry;
    if (!TakeRecent(*queue, entry)) continue;
    if (!HandleEntry(entry)) return false;
  }
  return !clock_->Stopped();
}

bool ChatAssistant::HandleEntry(const ChatEntry& entry) {
  const ChatOptions options = options_.Get();
  if (!WantsReply(entry, options)) return true;
  if (!clock_->Sleep(kReplyPauseMs)) return false;
  const Text message = ComposeReply(entry, options, *services_);
  if (clock_->Stopped()) return false;
  if (!PostChatMessage(message)) return false;
  if (activity_) activity_->Posted(entry, message);
  return true;
}

bool ChatAssistant::PostChatMessage(const Text& message, Clock* pause) {
  page_.SetElementValue(page_.CurrentView(), kChatBoxSelector, ScriptLiteralBody(message));
  Clock& clock = pause ? *pause : *clock_;
  if (!clock.Sleep(kFillToClickMs)) return false;
  page_.ClickElement(page_.CurrentView(), kSendButtonSelector);
  return true;
}

void ChatAssistant::SendTypedMessage(const Text& typed, Clock* pause) {
  const Text message = TypedMessage(typed);
  if (PostChatMessage(message, pause) && activity_) activity_->Posted(ChatEntry(), message);
}

void ChatAssistant::RunChatMonitor() {
  while (!clock_->Stopped()) {
    MonitorPass();
    if (!clock_->Sleep(kMonitorPauseMs)) break;
  }
}

void ChatAssistant::RunReplyLoop() {
  while (!clock_->Stopped()) {
    if (!ReplyPass()) break;
    if (!clock_->Sleep(kReplyPassPauseMs)) break;
  }
}

}  // namespace mv
