/*
 * Tests the activity log. It turns chat entries, posts, stale drops and program notes into one
 * tab-separated UTF-8 line each, behind a millisecond timestamp, and escapes tabs, newlines and
 * backslashes in the text. It rotates the file to a ".1" copy before the file passes its size
 * limit, and drops lines rather than wait when its queue is full. Each test builds its log in a
 * per-process temporary folder that the fixture removes before and after the test. Each test calls
 * Flush before reading the file back.
 */
#include "chat/activity_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "chat_fixtures.h"

namespace {

namespace fs = std::filesystem;
using chattest::G;

std::vector<std::string> ReadLines(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

class ActivityLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id so separate test processes keep apart; SetUp removes
    // the parent in case an earlier run left it behind.
    dir_ = fs::temp_directory_path() / ("mv_activity_" + std::to_string(::getpid())) / "state";
    fs::remove_all(dir_.parent_path());
  }
  void TearDown() override { fs::remove_all(dir_.parent_path()); }
  fs::path dir_;
};

TEST_F(ActivityLogTest, OneUtf8LinePerEntryAndPost) {
  const fs::path file = dir_ / mv::kActivityLogName;
  {
    // The inner block ends the log's lifetime before the file is read back.
    mv::ActivityLog log(file.string());
    log.Seen(mv::ChatEntry{G("小明"), G("vu\t你好\n\\"), mv::kKindChat, "25"});
    log.Posted(mv::ChatEntry{G("小明"), "", mv::kKindWelcome, "25"}, G("欢迎 ※小明※"));
    log.Posted(mv::ChatEntry(), G("大家好"));
    log.Flush();
    EXPECT_EQ(log.Dropped(), 0u);
  }
  const std::vector<std::string> lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 3u);
  // "YYYY-MM-DD hh:mm:ss.mmm" then the fields.
  for (const std::string& line : lines) {
    // The timestamp takes 23 characters, so the dashes, the space, the dot and the tab fall at
    // positions 4, 10, 19 and 23.
    ASSERT_GT(line.size(), 24u);
    EXPECT_EQ(line[4], '-');
    EXPECT_EQ(line[10], ' ');
    EXPECT_EQ(line[19], '.');
    EXPECT_EQ(line[23], '\t');
  }
  // After the timestamp come the event, the kind label (弹幕 for chat), the entry's last field, the
  // name and the text; the tab, newline and backslash in the text come out as \t, \n and \\.
  EXPECT_EQ(lines[0].substr(24), "seen\t弹幕\t25\t小明\tvu\\t你好\\n\\\\");
  EXPECT_EQ(lines[1].substr(24), "posted\t欢迎\t25\t小明\t欢迎 ※小明※");
  // A default entry leaves the kind, last field and name empty, so four tabs separate the event
  // from the text.
  EXPECT_EQ(lines[2].substr(24), "posted\t\t\t\t大家好");
}

TEST_F(ActivityLogTest, EntryTooOldToAnswerGetsADroppedLine) {
  const fs::path file = dir_ / mv::kActivityLogName;
  {
    mv::ActivityLog log(file.string());
    log.DroppedAsStale(mv::ChatEntry{G("小明"), "", mv::kKindWelcome, "25"}, 16249);
    log.DroppedAsStale(mv::ChatEntry{G("阿杰"), G("vu 在吗"), mv::kKindChat, "30"}, 50001);
    log.Flush();
  }
  const std::vector<std::string> lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 2u);
  // The age in milliseconds is shown in seconds with one decimal: 16249 gives 16.2 and 50001 gives
  // 50.0.
  EXPECT_EQ(lines[0].substr(24), "dropped\t欢迎\t25\t小明\t过时 16.2 s");
  EXPECT_EQ(lines[1].substr(24), "dropped\t弹幕\t30\t阿杰\t过时 50.0 s");
}

TEST_F(ActivityLogTest, NotesOfTheProgramHaveOnlyEventAndText) {
  const fs::path file = dir_ / mv::kActivityLogName;
  {
    mv::ActivityLog log(file.string());
    log.Note("engine", G("浏览器引擎已重新启动"));
    log.Note("page", G("页面\t进程"));
    log.Flush();
  }
  const std::vector<std::string> lines = ReadLines(file);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(24), "engine\t\t\t\t浏览器引擎已重新启动");
  // Notes escape a tab in their text just as entries do.
  EXPECT_EQ(lines[1].substr(24), "page\t\t\t\t页面\\t进程");
}

TEST_F(ActivityLogTest, RotatesBeforeTheFileOutgrowsItsLimit) {
  const fs::path file = dir_ / mv::kActivityLogName;
  const int64_t limit = 4096;
  {
    mv::ActivityLog log(file.string(), limit);
    // 200 lines of roughly 80 bytes come to about 16000 bytes, several times the 4096-byte limit,
    // so the file must rotate more than once.
    for (int i = 0; i < 200; ++i) {
      log.Seen(mv::ChatEntry{"n" + std::to_string(i), std::string(40, 'x'), mv::kKindChat, "1"});
      if (i % 50 == 0) log.Flush();
    }
    log.Flush();
  }
  ASSERT_TRUE(fs::exists(file));
  ASSERT_TRUE(fs::exists(file.string() + ".1"));
  EXPECT_LE(static_cast<int64_t>(fs::file_size(file)), limit);
  EXPECT_LE(static_cast<int64_t>(fs::file_size(file.string() + ".1")), limit);
  const std::vector<std::string> lines = ReadLines(file);
  ASSERT_FALSE(lines.empty());
  // The newest line, for n199, must be in the current file, not the rotated one.
  EXPECT_NE(lines.back().find("\tn199\t"), std::string::npos);
}

TEST_F(ActivityLogTest, FullQueueDropsLinesInsteadOfWaiting) {
  // The log file is a FIFO nobody reads yet: the writer thread hangs opening it, as on a
  // stuck disk.  The threads that log must go on; lines beyond the queue are dropped.
  fs::create_directories(dir_);
  const fs::path fifo = dir_ / "stuck.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  mv::ActivityLog log(fifo.string(), mv::kActivityLogLimit, /*queueLimit=*/2);
  for (int i = 0; i < 10; ++i) log.Seen(mv::ChatEntry{"n", "t", mv::kKindChat, "1"});
  // At most the queue's two lines and the one batch in the writer's hands got through.
  EXPECT_GE(log.Dropped(), 7u);
  // Opening a reader lets the writer's blocked open of the FIFO finish, so Flush can write the
  // queued lines and the read finds bytes.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  log.Flush();
  char buffer[4096];
  const ssize_t n = ::read(reader, buffer, sizeof buffer);
  ::close(reader);
  EXPECT_GT(n, 0);
}

TEST_F(ActivityLogTest, DefaultPathFollowsXdgStateHome) {
  const char* old = ::getenv("XDG_STATE_HOME");
  const std::string saved = old ? old : "";
  ::setenv("XDG_STATE_HOME", "/var/tmp/state", 1);
  // With XDG_STATE_HOME set, the path is that folder plus the file name; unset, it falls back to
  // HOME/.local/state.
  EXPECT_EQ(mv::DefaultActivityLogPath(), "/var/tmp/state/marlinview-activity.log");
  ::unsetenv("XDG_STATE_HOME");
  const char* home = ::getenv("HOME");
  if (home && *home) {
    EXPECT_EQ(mv::DefaultActivityLogPath(),
              std::string(home) + "/.local/state/marlinview-activity.log");
  }
  // The variable is put back only if it had a value; otherwise it stays unset, as the unset above
  // left it.
  if (old) ::setenv("XDG_STATE_HOME", saved.c_str(), 1);
}

TEST_F(ActivityLogTest, EmptyPathWritesNothing) {
  mv::ActivityLog log("");
  log.Seen(mv::ChatEntry{"n", "t", mv::kKindChat, "1"});
  log.Flush();
  // This test never creates dir_, so its absence shows the empty path made no folder or file.
  EXPECT_FALSE(fs::exists(dir_));
}

}  // namespace
