/*
 * Tests the banner dump, which writes a block of bytes to a file named from a GBK noble name. The
 * name is converted to UTF-8, path separators and control bytes become "_", bytes that form no
 * character become U+FFFD, and ".txt" is appended. The table cases check both the name and that
 * the one file written lands directly in the given folder. Writing never creates the folder and
 * replaces an earlier file whole. The desktop folder comes from the user-dirs file under
 * XDG_CONFIG_HOME, else HOME/Desktop, with Environment setting and restoring variables around that
 * test.
 */
#include "chat/banner_dump.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "chat_fixtures.h"
#include "support/case_name.h"

namespace {

namespace fs = std::filesystem;
using chattest::G;

struct NameCase {
  const char* name;
  std::string noble;     // GBK
  std::string fileName;  // UTF-8; empty: nothing written
};
MV_PRINT_CASE(NameCase)

class BannerDumpNameTest : public ::testing::TestWithParam<NameCase> {};

// ".." turns into "...txt", a plain file name and no step up; the controls case is built with 8
// bytes so the embedded NUL stays, and each of \n, \t, 0x7F and NUL becomes one "_".
const NameCase kNameCases[] = {
    {"chinese", G("大贵族"), "大贵族.txt"},
    {"parent_steps", "../../etc/passwd", ".._.._etc_passwd.txt"},
    {"only_dots", "..", "...txt"},
    {"backslashes", "..\\..\\x", ".._.._x.txt"},
    {"absolute", "/tmp/x", "_tmp_x.txt"},
    {"controls", std::string("a\nb\tc\x7f\0d", 8), "a_b_c__d.txt"},
    // A lead byte before "/" is no character: the "/" is read on its own and replaced.
    {"lead_byte_before_slash", "\x81/x", "\xEF\xBF\xBD_x.txt"},
    {"empty", "", ""},
};

TEST_P(BannerDumpNameTest, StaysInsideTheFolder) {
  const NameCase& c = GetParam();
  EXPECT_EQ(mv::BannerDumpFileName(c.noble), c.fileName);

  const fs::path root = fs::temp_directory_path() / ("mv_dump_" + std::to_string(::getpid()));
  // The folder sits two levels below root so that a name climbing out with "../../" would still
  // land inside root, where the recursive scan would catch it in the wrong folder.
  const fs::path desktop = root / "a" / "b" / "Desktop";
  fs::remove_all(root);
  fs::create_directories(desktop);
  const bool written = mv::WriteBannerDump(desktop.string(), c.noble, "<h2>x</h2>");
  EXPECT_EQ(written, !c.fileName.empty());
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    EXPECT_EQ(entry.path().parent_path(), desktop) << entry.path();
    EXPECT_EQ(entry.path().filename().string(), c.fileName);
  }
  EXPECT_EQ(files, c.fileName.empty() ? 0u : 1u);
  fs::remove_all(root);
}
INSTANTIATE_TEST_SUITE_P(Table, BannerDumpNameTest, ::testing::ValuesIn(kNameCases),
                         mvtest::CaseName());

TEST(BannerDump, ReplacesAnEarlierDumpAndNeverMakesTheFolder) {
  const fs::path root = fs::temp_directory_path() / ("mv_dump2_" + std::to_string(::getpid()));
  fs::remove_all(root);
  // A missing folder makes the write fail without creating it or root.
  EXPECT_FALSE(mv::WriteBannerDump((root / "missing").string(), "x", "a"));
  EXPECT_FALSE(fs::exists(root));
  fs::create_directories(root);
  ASSERT_TRUE(mv::WriteBannerDump(root.string(), "x", "first, longer"));
  // The second content is shorter and holds a NUL; the file must end up as exactly those two
  // bytes, so nothing of the longer first text may remain and the NUL must be written.
  ASSERT_TRUE(mv::WriteBannerDump(root.string(), "x", std::string("2\0", 2)));
  std::ifstream in(root / "x.txt", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), std::string("2\0", 2));
  fs::remove_all(root);
}

// Sets a variable, or unsets it for a null value, for the object's lifetime, and on destruction
// puts back the earlier value or unsets it again; name_ keeps the caller's pointer, so the name
// must outlive the object.
class Environment {
 public:
  Environment(const char* name, const char* value) : name_(name) {
    const char* old = ::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Environment() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

TEST(DesktopFolder, ReadsTheUserDirsFileElseHomeDesktop) {
  const fs::path root = fs::temp_directory_path() / ("mv_xdg_" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "config");
  Environment home("HOME", "/home/tester");
  Environment config("XDG_CONFIG_HOME", (root / "config").c_str());
  // No user-dirs.dirs file exists yet, so the desktop is HOME plus "/Desktop".
  EXPECT_EQ(mv::DesktopFolder(), "/home/tester/Desktop");
  std::ofstream(root / "config" / "user-dirs.dirs")
      << "# written by xdg-user-dirs-update\nXDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
         "XDG_DESKTOP_DIR=\"$HOME/桌面\"\n";
  // The comment line and the download entry are passed over; XDG_DESKTOP_DIR is taken and $HOME in
  // it expanded.
  EXPECT_EQ(mv::DesktopFolder(), "/home/tester/桌面");
  fs::remove_all(root);
}

}  // namespace
