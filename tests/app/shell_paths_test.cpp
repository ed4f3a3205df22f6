/*
 * Checks how the shell chooses its data folder. A table of cases drives the pure choice in
 * ChooseDataDir, and two tests run DataDir on real temporary folders with XDG_DATA_HOME pointed at
 * a second one. The table fixes the order: a writable program folder is used as it is. Otherwise
 * an absolute XDG_DATA_HOME plus "/marlinview" is used, then HOME plus "/.local/share/marlinview",
 * and with neither of them the program folder again.
 */
#include "app/shell/shell_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "support/case_name.h"
#include "support/temp_dir.h"

namespace {

struct DataDirCase {
  std::string name;
  bool writable;
  std::string xdgDataHome;
  std::string home;
  std::string expected;
};
MV_PRINT_CASE(DataDirCase)

class ChooseDataDirTest : public ::testing::TestWithParam<DataDirCase> {};

TEST_P(ChooseDataDirTest, PicksTheFolder) {
  const DataDirCase& c = GetParam();
  EXPECT_EQ(mv::ChooseDataDir("/opt/marlinview", c.writable, c.xdgDataHome, c.home), c.expected);
}

// A trailing slash on XDG_DATA_HOME is not doubled, and a relative value is skipped as if it were
// unset. A home of "/" gives "/.local/share/marlinview" with a single slash.
INSTANTIATE_TEST_SUITE_P(
    Table, ChooseDataDirTest,
    ::testing::Values(
        DataDirCase{"WritableFolderKeepsItsFiles", true, "/x/data", "/home/u", "/opt/marlinview"},
        DataDirCase{"WritableFolderWithoutHome", true, "", "", "/opt/marlinview"},
        DataDirCase{"ReadOnlyWithXdgDataHome", false, "/x/data", "/home/u", "/x/data/marlinview"},
        DataDirCase{"ReadOnlyWithXdgDataHomeSlash", false, "/x/data/", "/home/u",
                    "/x/data/marlinview"},
        DataDirCase{"ReadOnlyWithoutXdgDataHome", false, "", "/home/u",
                    "/home/u/.local/share/marlinview"},
        DataDirCase{"ReadOnlyRelativeXdgDataHomeIgnored", false, "data", "/home/u",
                    "/home/u/.local/share/marlinview"},
        DataDirCase{"ReadOnlyRootHome", false, "", "/", "/.local/share/marlinview"},
        DataDirCase{"ReadOnlyWithoutAnyHome", false, "", "", "/opt/marlinview"}),
    mvtest::CaseName());

// Sets an environment variable for one test, restoring it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // The comma expression stores the old value and notes that one existed, so the destructor can
    // either restore it or unset the variable.
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? (void)::setenv(name_, old_.c_str(), 1) : (void)::unsetenv(name_); }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

bool IsDir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

TEST(DataDir, WritableProgramFolderIsTheDataFolder) {
  mvtest::TempDir program, data;
  ScopedEnv xdg("XDG_DATA_HOME", data.path());
  EXPECT_EQ(mv::DataDir(program.path()), program.path());
  EXPECT_FALSE(IsDir(data.path() + "/marlinview"));
}

TEST(DataDir, ReadOnlyProgramFolderCreatesTheDataFolder) {
  mvtest::TempDir program, data;
  ::chmod(program.path().c_str(), 0555);
  ScopedEnv xdg("XDG_DATA_HOME", data.path() + "/deeper");
  EXPECT_EQ(mv::DataDir(program.path()), data.path() + "/deeper/marlinview");
  EXPECT_TRUE(IsDir(data.path() + "/deeper/marlinview"));
  ::chmod(program.path().c_str(), 0755);
}

}  // namespace
