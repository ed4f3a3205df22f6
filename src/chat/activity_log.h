// The activity log: every entry the monitor recognises and every message the assistant posts,
// one UTF-8 line each, appended to "marlinview-activity.log" in the user's state folder
// ($XDG_STATE_HOME, else ~/.local/state).
//
// Line: time <TAB> event <TAB> kind <TAB> level <TAB> nickname <TAB> text, where time is the
// local time as "YYYY-MM-DD hh:mm:ss.mmm", event is "seen" (a recognised entry; text is the
// chat text), "posted" (text is the message; kind, level and nickname are those of the entry
// answered, all empty for a typed message), "dropped" (a queued entry the reply loop let go
// unanswered because it had grown too old; text is "过时 " and its age, e.g. "过时 16.2 s"),
// "note" (text is what the assistant told the user: the page's kind changed, a post was not
// sent), or a note of the program's own ("engine" and "page": the browser engine or the page
// was brought back; text says what happened); in notes, kind, level and nickname are empty.
// In fields, backslash, tab, CR and LF are written as \\, \t, \r and \n.
//
// Writing never blocks the caller: lines go into a bounded queue that a writer thread of the
// log empties; when the queue is full, the line is dropped and counted.  When the file would
// grow past the size limit (10 MB), it is renamed to "marlinview-activity.log.1" (replacing
// the previous one) and a new file is started.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "base/codepage.h"
#include "base/text.h"
#include "chat/chat_entry.h"

namespace mv {

class ActivitySink {
 public:
  virtual ~ActivitySink() = default;
  virtual void Seen(const ChatEntry& entry) = 0;
  // `cause` is the entry answered; a default ChatEntry for a typed message.
  virtual void Posted(const ChatEntry& cause, const Text& message) = 0;
  // What the assistant tells the user (the page's kind changed, a post was not sent).
  virtual void Note(const Text& text) {}
  // A queued entry left unanswered because it was `ageMs` old when its turn came.
  virtual void DroppedAsStale(const ChatEntry& entry, int64_t ageMs) {}
};

inline constexpr char kActivityLogName[] = "marlinview-activity.log";
inline constexpr int64_t kActivityLogLimit = 10 * 1024 * 1024;
inline constexpr size_t kActivityQueueLimit = 4096;
inline const char* const kStaleMark = ProgramText("过时").c_str();

// "$XDG_STATE_HOME/marlinview-activity.log", else "$HOME/.local/state/marlinview-activity.log";
// empty when neither variable is set.
std::string DefaultActivityLogPath();

// One log line (without the line break) for the given fields; `kind`, `level`, `nickname` and
// `text` are GBK and come out as UTF-8.
std::string ActivityLine(std::string_view time, std::string_view event, const ChatEntry& entry,
                         std::string_view text);

class ActivityLog : public ActivitySink {
 public:
  // An empty path writes nothing.
  explicit ActivityLog(std::string path = DefaultActivityLogPath(),
                       int64_t sizeLimit = kActivityLogLimit,
                       size_t queueLimit = kActivityQueueLimit);
  ~ActivityLog() override;  // writes what is queued, then ends the writer thread
  ActivityLog(const ActivityLog&) = delete;
  ActivityLog& operator=(const ActivityLog&) = delete;

  void Seen(const ChatEntry& entry) override;
  void Posted(const ChatEntry& cause, const Text& message) override;
  void Note(const Text& text) override;
  void DroppedAsStale(const ChatEntry& entry, int64_t ageMs) override;
  // A line of the program's own: `event` (ASCII) and `text` (GBK), other fields empty.
  void Note(std::string_view event, const Text& text);

  // Waits until every queued line has been written (for tests and shutdown).
  void Flush();
  // Lines dropped because the queue was full.
  uint64_t Dropped() const;
  const std::string& path() const { return path_; }

 private:
  void Enqueue(std::string line);
  void WriterLoop();
  void WriteLines(std::deque<std::string>& lines);

  const std::string path_;
  const int64_t sizeLimit_;
  const size_t queueLimit_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::deque<std::string> queue_;
  bool writing_ = false;
  bool closing_ = false;
  uint64_t dropped_ = 0;
  std::thread writer_;
};

}  // namespace mv
