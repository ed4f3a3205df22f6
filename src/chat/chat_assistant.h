// ChatAssistant: the chat list monitor and the reply loop on their two worker threads, with
// the state they share.
//
// Use (the main window):
//   ChatOptionsSnapshot options;             // Set() whenever an option control changes
//   ChatAssistant assistant(page, options);  // page: the window's ChatPage over BrowserView
//   assistant.Start();                       // last step of start-up
//   ... address change (any thread):  assistant.ResetAnchor();
//   ... 按钮1 clicked (UI thread):     assistant.SendTypedMessage(text of 编辑框2, &uiClock);
//                                       then empty 编辑框2
//   assistant.Stop(handle UI events briefly);  // before the browser view is destroyed
//
// Shared state: WelcomeQueue, GiftQueue, ChatQueue and RecentGiftSenders under ChatLock (the
// reply loop holds it for its whole pass, pauses and web requests included); ChatAnchor under
// a small lock of its own, so that ResetAnchor never waits for ChatLock.  The monitor never
// waits for ChatLock either: what it recognised while the reply loop held the lock waits in a
// hand-over of its own, which the reply loop moves into the queues (in page order) at the
// start of its next pass and before each queue it takes from.
//
// Every queued entry carries the time it was recognised.  When the reply loop takes from a
// queue it first drops the entries at the head that are older than their kind's limit
// (MaxAgeMs: welcomes 15 s, chat lines 50 s, gifts 10 minutes), one "dropped" activity line
// each, and takes the first recent one.  A room the reply loop keeps up with loses nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/codepage.h"
#include "base/text.h"
#include "chat/barrage_list.h"
#include "chat/chat_entry.h"
#include "chat/chat_monitor.h"
#include "chat/chat_options.h"
#include "chat/post_message.h"
#include "chat/rule_decider.h"
#include "chat/timed_messages.h"

namespace mv {

class ActivitySink;
class ChatPage;
class ChatServices;
class Clock;

// Before the word: an automatic message held a blocked word.
inline const char* const kBlockedWordText = ProgramText("含屏蔽词，未发送：").c_str();

// The page's chat list changed kind.
inline const char* const kTodayPageNotice = ProgramText("聊天列表：新版页面").c_str();
inline const char* const kClassicPageNotice = ProgramText("聊天列表：旧版页面").c_str();

// Which chat list the page holds, as the look script tells it.
enum class ChatPageKind { kNeither, kClassic, kToday };

// The longest Stop waits for the threads' end between two calls of its `whileWaiting`.
inline constexpr int kStopWaitStepMs = 5;

class ChatAssistant {
 public:
  // `page` and `options` must outlive the assistant (or at least its Stop).
  ChatAssistant(ChatPage& page, const ChatOptionsSnapshot& options);
  ~ChatAssistant();  // stops the threads if they run
  ChatAssistant(const ChatAssistant&) = delete;
  ChatAssistant& operator=(const ChatAssistant&) = delete;

  // Set-up, before Start.  Defaults: a RealClock; the web services (robot and translation);
  // an ActivityLog of the assistant's own at DefaultActivityLogPath(), made by Start; dumps of
  // the noble banner into the desktop folder (DesktopFolder()).
  void SetClock(std::shared_ptr<Clock> clock);
  void SetServices(std::shared_ptr<ChatServices> services);
  // Replaces the default activity log; null: no log at all.
  void SetActivitySink(ActivitySink* sink);
  // Folder for the noble-banner dumps; empty: no dumps.
  void SetDumpFolder(std::string folder);

  // Starts MonitorThread, then ReplyThread.  Does nothing when they already run.
  void Start();
  // Stops both threads and returns once they have ended: any pause ends at once, a robot or
  // translation request in flight is cancelled and the page's request in flight is cancelled
  // through ChatPage::CancelPending.  After Stop the assistant does not start again.
  //
  // `whileWaiting`, when given, is called on the calling thread again and again (every
  // kStopWaitStepMs at the latest) until both threads have ended.  The UI thread passes a
  // function that handles its pending events (the UI queue among them): the reply to a page
  // request in flight on a worker thread arrives on the UI thread, and a worker may be waiting
  // for a function it posted there, so without it the two threads could wait for each other.
  void Stop(const std::function<void()>& whileWaiting = {});
  bool Running() const;

  // The address-change reset: ChatAnchor := "清屏".  Any thread; never waits for ChatLock.
  void ResetAnchor();

  // 按钮1: removes every "\r\n" (and any lone "\n") from the typed text and posts the rest
  // as PostChatMessage does, also when it is empty.  Does not take ChatLock.  The pauses go
  // through `pause` (the UI thread's clock, which keeps processing window events); null: the
  // assistant's clock.  The caller empties 编辑框2 only when the outcome says sent; otherwise
  // the status bar already says why.
  PostOutcome SendTypedMessage(const Text& typed, Clock* pause = nullptr);

  // PostChatMessage: posts `message` on the page the view shows (see post_message.h): on the
  // classic page fills "#js-send-msg > textarea" (made safe for the script), pauses 100 ms,
  // clicks "#js-send-msg > div.b-btn"; on today's page through its send area.  A post the
  // page does not confirm is told in the status bar and the activity log (a reader who may
  // not post, once).  False when a stop cut it short.
  bool PostChatMessage(const Text& message, Clock* pause = nullptr);

  // ---- Inspection and single passes (tests, mvcli) ----
  struct SharedState {
    std::deque<ChatEntry> welcomeQueue;
    std::deque<ChatEntry> giftQueue;
    std::deque<ChatEntry> chatQueue;
    std::vector<Text> recentGiftSenders;
  };
  SharedState Snapshot() const;  // a copy taken under ChatLock
  Text Anchor() const;
  Text LastNobleName() const;  // monitor-thread state; read only while no thread runs
  // Appends an entry to its queue under ChatLock, as the monitor does (gifts without the
  // recent-sender check).  An entry whose seenAt is unset is stamped with the clock's Now().
  void Enqueue(const ChatEntry& entry);

  // One monitor pass: looks at which chat list the page holds (saying so once in the status
  // bar and the activity log when that changes), reads it with that page's reader,
  // classifies, queues, dumps; no pause.  A page with neither list (or a look that gets no
  // answer) gets the classic pass, which finds nothing there.
  void MonitorPass();
  ChatPageKind PageKind() const { return pageKind_.load(); }
  // One reply pass (gift, welcome, chat; pauses through the clock).  False when a stop cut it
  // short.
  bool ReplyPass();

 private:
  void RunChatMonitor();
  // Today's page: reads its list and runs its reader (MonitorThread).
  void TodayPass(uint64_t generation);
  // Logs the recognised entries and hands them and the recent gift senders over to the shared
  // queues (MonitorThread).
  void HandOver(std::vector<ChatEntry>& entries, std::vector<Text>& recentSenders,
                std::chrono::steady_clock::time_point seenAt);
  void RunReplyLoop();
  // What became of an entry the reply loop took: handled (posted or not), cut short by a stop,
  // or to wait at the head of its queue (the per-minute cap is reached).
  enum class Handled { kDone, kStopped, kWait };
  // Decides an entry taken from its queue under the rules and posts what they give.
  Handled HandleEntry(const ChatEntry& entry);
  // The timed message, when one is due: posted after the pause, through the same posting.
  Handled TimedStep();
  // Reply loop: the decider, with the snapshot's rules when they changed.
  RuleDecider& Decider();
  // The rules' time (milliseconds): the clock's, on the pauses' scale.
  int64_t RuleMs(std::chrono::steady_clock::time_point at) const;
  int64_t NowMs() const;
  // The status bar is left alone: the activity log and the program's log say which word.
  void NoteBlockedWord(const Text& word);
  PostOutcome Post(const Text& message, Clock* pause, bool typed);
  // The status bar and the activity log.
  void Tell(const Text& text);
  // MonitorThread: a pass during which the anchor was reset hands nothing over.
  void DropStalePass(size_t entries);
  bool GenerationIs(uint64_t generation) const;
  // Under ChatLock: moves the monitor's hand-over into the queues and RecentGiftSenders.
  void TakeHandOverLocked();
  // Under ChatLock: drops the stale entries at the head of `queue`, then takes its first
  // entry into `entry`; false when nothing recent was left.
  bool TakeRecent(std::deque<ChatEntry>& queue, ChatEntry& entry);

  ChatPage& page_;
  const ChatOptionsSnapshot& options_;
  std::shared_ptr<Clock> clock_;
  std::shared_ptr<ChatServices> services_;
  ActivitySink* activity_ = nullptr;
  bool activityChosen_ = false;
  std::unique_ptr<ActivitySink> ownActivity_;
  std::string dumpFolder_;

  mutable std::mutex chatLock_;  // ChatLock
  SharedState shared_;

  // Reply loop only (under ChatLock): the decider and the rules it was given.
  RuleDecider decider_;
  std::shared_ptr<const Rules> decidedRules_;
  TimedScheduler timed_;
  std::optional<int64_t> lastEntryMs_;     // when the newest entry reached the queues
  std::optional<int64_t> lastAutoPostMs_;  // when the last automatic message went out

  mutable std::mutex anchorMu_;  // guards anchor_, anchorItem_ and anchorGeneration_
  Text anchor_;
  Text anchorItem_;  // MonitorState::anchorItem
  uint64_t anchorGeneration_ = 0;

  Text lastNobleName_;                   // MonitorThread only
  std::vector<Text> recentGiftSenders_;  // MonitorThread only: as the monitor last computed them
  // MonitorThread only: the kind last said to the user, today's reader's seen ids and the
  // address-change generation they belong to.
  ChatPageKind shownKind_ = ChatPageKind::kNeither;
  std::vector<std::string> seenIds_;
  uint64_t seenGeneration_ = 0;
  std::atomic<ChatPageKind> pageKind_{ChatPageKind::kNeither};  // the last pass's look
  std::atomic<bool> barredSaid_{false};  // "may not post" told since the last post sent

  // The monitor's hand-over: entries recognised while the reply loop held ChatLock, in page
  // order, and the recent gift senders when they changed.  Whoever holds ChatLock moves them
  // into the shared state (the monitor when it finds the lock free, the reply loop in every
  // pass).
  std::mutex handOverMu_;  // guards the three below; taken inside ChatLock, never around it
  std::vector<ChatEntry> handOver_;
  std::vector<Text> handOverSenders_;
  bool sendersPending_ = false;

  void ThreadEnded();

  std::mutex runMu_;
  std::atomic<bool> running_{false};
  std::mutex endMu_;  // guards threadsLeft_'s changes, for ended_
  std::condition_variable ended_;
  std::atomic<int> threadsLeft_{0};
  bool stopped_ = false;
  std::thread monitorThread_;
  std::thread replyThread_;
};

}  // namespace mv
