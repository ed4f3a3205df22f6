/*
 * Formats activity lines and hands them to a bounded queue that a single writer thread drains into
 * the log file. The writer swaps the whole queue out under the mutex and writes that batch
 * unlocked with writing_ set, so Flush waits until both the queue and the batch are done. Closing
 * sets closing_, and the writer leaves only once the queue is empty, so the destructor's join
 * writes what was queued. Each batch reopens the file for appending and rotates it to path.1 when
 * the next line would pass the size limit.
 */
#include "chat/activity_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/codepage.h"
#include "base/log.h"
#include "base/text.h"

namespace mv {
namespace {

constexpr char kSeen[] = "seen";
constexpr char kPosted[] = "posted";
constexpr char kDropped[] = "dropped";

std::string Escaped(std::string_view gbk) {
  const std::string utf8 = GbkToUtf8(gbk);
  std::string out;
  out.reserve(utf8.size());
  for (const char c : utf8) AppendLineEscaped(out, c);
  return out;
}

std::string LocalTimeText() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the second: an epoch count of 1234567 ms gives 567, printed as .567 after
  // the strftime text.
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[40];
  // strftime answers the number of characters it wrote, so the milliseconds go right after them;
  // 40 bytes hold the date-time (19 characters with a four-digit year) plus the 4-character
  // fraction.
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(text + n, sizeof text - n, ".%03d", ms);
  return text;
}

}  // namespace

std::string DefaultActivityLogPath() {
  const char* state = std::getenv("XDG_STATE_HOME");
  // Only an absolute XDG_STATE_HOME is used; a relative one falls back to HOME.
  if (state && *state == '/') return std::string(state) + "/" + kActivityLogName;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/" + kActivityLogName;
  return std::string();
}

std::string ActivityLine(std::string_view time, std::string_view event, const ChatEntry& entry,
                         std::string_view text) {
  std::string line(time);
  line += '\t';
  line.append(event);
  for (std::string_view field : {std::string_view(entry.kind), std::string_view(entry.level),
                                 std::string_view(entry.nickname), text}) {
    line += '\t';
    line += Escaped(field);
  }
  return line;
}

ActivityLog::ActivityLog(std::string path, int64_t sizeLimit, size_t queueLimit)
    : path_(std::move(path)), sizeLimit_(sizeLimit), queueLimit_(queueLimit) {
  // Without a path no writer thread starts; the logging methods return early, and Flush returns at
  // once because writer_ is not joinable.
  if (!path_.empty()) writer_ = std::thread([this] { WriterLoop(); });
}

ActivityLog::~ActivityLog() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void ActivityLog::Seen(const ChatEntry& entry) {
  if (path_.empty()) return;
  Enqueue(ActivityLine(LocalTimeText(), kSeen, entry, entry.text));
}

void ActivityLog::Posted(const ChatEntry& cause, const Text& message) {
  if (path_.empty()) return;
  Enqueue(ActivityLine(LocalTimeText(), kPosted, cause, message));
}

void ActivityLog::Note(const Text& text) { Note("note", text); }

void ActivityLog::DroppedAsStale(const ChatEntry& entry, int64_t ageMs) {
  if (path_.empty()) return;
  char age[32];
  std::snprintf(age, sizeof age, " %.1f s", static_cast<double>(ageMs) / 1000.0);
  Enqueue(ActivityLine(LocalTimeText(), kDropped, entry, Text(kStaleMark) + age));
}

void ActivityLog::Note(std::string_view event, const Text& text) {
  if (path_.empty()) return;
  Enqueue(ActivityLine(LocalTimeText(), event, ChatEntry(), text));
}

void ActivityLog::Enqueue(std::string line) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Once closing has begun, or with queueLimit_ lines already waiting, the line is counted in
    // dropped_ instead of queued, so callers never wait for the writer.
    if (closing_ || queue_.size() >= queueLimit_) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(line));
  }
  cv_.notify_one();
}

void ActivityLog::Flush() {
  std::unique_lock<std::mutex> lock(mu_);
  idle_.wait(lock, [this] { return (queue_.empty() && !writing_) || !writer_.joinable(); });
}

uint64_t ActivityLog::Dropped() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

void ActivityLog::WriterLoop() {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path_).parent_path(), ignored);
  std::deque<std::string> lines;
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    cv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    // Tested after the wait, so a close with lines still queued writes them first.
    if (queue_.empty() && closing_) break;
    lines.swap(queue_);
    writing_ = true;
    lock.unlock();
    WriteLines(lines);
    lines.clear();
    lock.lock();
    writing_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  idle_.notify_all();
}

void ActivityLog::WriteLines(std::deque<std::string>& lines) {
  std::FILE* out = std::fopen(path_.c_str(), "ab");
  if (!out) {  // the lines are lost; the next batch tries again
    MV_LOG_WARNING(log::kChat) << "activity log " << path_ << " cannot be opened; " << lines.size()
                               << " lines lost";
    return;
  }
  std::fseek(out, 0, SEEK_END);
  int64_t size = std::ftell(out);
  for (std::string& line : lines) {
    line.push_back('\n');
    const int64_t length = static_cast<int64_t>(line.size());
    // An empty file takes any line, however long; otherwise, e.g. with limit 100, size 95 and a
    // 10-byte line, the file first moves to path.1 and the count restarts.
    if (size > 0 && size + length > sizeLimit_) {
      std::fclose(out);
      std::error_code ignored;
      std::filesystem::rename(path_, path_ + ".1", ignored);
      out = std::fopen(path_.c_str(), "ab");
      if (!out) return;
      size = 0;
    }
    if (std::fwrite(line.data(), 1, line.size(), out) == line.size()) size += length;
  }
  std::fclose(out);
}

}  // namespace mv
