/*
 * Checks start-up helpers. WriteFileIfMissing writes only where nothing sits at the path, not even
 * an empty file or a dangling link, and it leaves no temporary file behind. EngineFolder prefers a
 * Runtime folder holding the engine file in the current folder over the one beside the program.
 * The fatal report begins with its marker and carries the error text.
 */
#include "app/shell/startup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "support/temp_dir.h"

namespace {

using mvtest::TempDir;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Counts the entries in the folder, hidden ones included, by asking the shell in turn whether the
// count from ls -A equals 0, 1, and so on up to 9. It returns -1 for ten or more entries or when
// the command cannot run.
int FileCount(const std::string& dir) {
  const std::string cmd = "test $(ls -A '" + dir + "' | wc -l) -eq ";
  for (int n = 0; n < 10; ++n)
    if (std::system((cmd + std::to_string(n)).c_str()) == 0) return n;
  return -1;
}

TEST(WriteFileIfMissing, WritesAMissingFile) {
  TempDir dir;
  const std::string path = dir.path() + "/favicon.ico";
  // The string is built with an explicit length of 8 so that the NUL byte stays in, which shows
  // the write keeps binary content.
  const std::string bytes("ICO\0data", 8);
  EXPECT_TRUE(mv::WriteFileIfMissing(path, bytes));
  EXPECT_EQ(ReadFile(path), bytes);
  EXPECT_EQ(FileCount(dir.path()), 1);  // no temporary file left behind
}

TEST(WriteFileIfMissing, LeavesAnExistingFileUntouched) {
  TempDir dir;
  const std::string path = dir.path() + "/gb.png";
  std::ofstream(path, std::ios::binary) << "mine";
  ::chmod(path.c_str(), 0600);
  struct stat before;
  ::stat(path.c_str(), &before);
  EXPECT_FALSE(mv::WriteFileIfMissing(path, "theirs"));
  struct stat after;
  ::stat(path.c_str(), &after);
  EXPECT_EQ(ReadFile(path), "mine");
  // An unchanged inode, mode and modification time show that the file was neither replaced by a
  // rename nor rewritten in place.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(FileCount(dir.path()), 1);
}

TEST(WriteFileIfMissing, EmptyExistingFileCountsAsPresent) {
  TempDir dir;
  const std::string path = dir.path() + "/favicon.ico";
  std::ofstream(path, std::ios::binary).flush();
  EXPECT_FALSE(mv::WriteFileIfMissing(path, "x"));
  EXPECT_EQ(ReadFile(path), "");
}

TEST(WriteFileIfMissing, DanglingLinkIsNotFollowed) {
  TempDir dir;
  const std::string path = dir.path() + "/gb.png";
  ASSERT_EQ(::symlink((dir.path() + "/elsewhere").c_str(), path.c_str()), 0);
  EXPECT_FALSE(mv::WriteFileIfMissing(path, "x"));
  // The link's target must still not exist, so the write did not go through the link.
  EXPECT_NE(::access((dir.path() + "/elsewhere").c_str(), F_OK), 0);
}

TEST(WriteFileIfMissing, UnwritableFolderIsNotReported) {
  EXPECT_FALSE(mv::WriteFileIfMissing("/nonexistent-folder/favicon.ico", "x"));
}

TEST(EngineFolders, CacheBesideTheProgram) {
  EXPECT_EQ(mv::EngineCacheFolder("/opt/mv"), "/opt/mv/User Data");
}

TEST(EngineFolders, RuntimeOfTheCurrentFolderFirstThenBesideTheProgram) {
  TempDir cwd, program;
  char old[4096];
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  // Working from a fresh current folder guarantees that "./Runtime" starts out absent. A folder
  // counts only once it holds the cefview(e_pair) file.
  ASSERT_EQ(::chdir(cwd.path().c_str()), 0);
  // Neither holds an engine: the relative folder, as it always was.
  EXPECT_EQ(mv::EngineFolder(program.path()), "./Runtime");
  // Only the program's folder holds one.
  ::mkdir((program.path() + "/Runtime").c_str(), 0755);
  std::ofstream(program.path() + "/Runtime/cefview(e_pair)") << "#!";
  EXPECT_EQ(mv::EngineFolder(program.path()), program.path() + "/Runtime");
  // The current folder's engine wins.
  ::mkdir("Runtime", 0755);
  std::ofstream("Runtime/cefview(e_pair)") << "#!";
  EXPECT_EQ(mv::EngineFolder(program.path()), "./Runtime");
  ASSERT_EQ(::chdir(old), 0);
}

TEST(FatalReport, BeginsWithTheMarkerAndCarriesTheError) {
  const std::string text = mv::FatalReportText(mv::kMainWindowLoadErrorUtf8);
  EXPECT_EQ(text.rfind("运行时出错!", 0), 0u);
  EXPECT_NE(text.find("载入启动窗口失败"), std::string::npos);
  EXPECT_EQ(mv::kFatalExitCode, -1);
}

}  // namespace
