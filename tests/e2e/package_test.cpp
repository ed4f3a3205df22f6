// The unpacked Debian package, as a user's desktop starts it: the program from its read-only
// folder (started from another folder, so it must find its companion beside itself), its data
// in the user's data folder, a favorite added with the window's favorites button.  Run by
// tests/package/check_package.sh, which builds and unpacks the package and names its root in
// MV_PACKAGE_ROOT and a scratch folder in MV_PACKAGE_WORK; skipped without them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "e2e/session.h"

namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    ::pclose(p);
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// The value of `key=` in the desktop entry's text.
std::string DesktopValue(const std::string& entry, const std::string& key) {
  const size_t at = entry.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return entry.substr(from, entry.find('\n', from) - from);
}

TEST(InstalledProgram, ComesUpKeepsItsDataInTheDataFolderAndAddsAFavorite) {
  const std::string root = Env("MV_PACKAGE_ROOT");
  const std::string work = Env("MV_PACKAGE_WORK");
  if (root.empty() || work.empty()) GTEST_SKIP() << "run by tests/package/check_package.sh";
  const std::string opt = root + "/opt/marlinview";
  struct stat st;
  ASSERT_EQ(::stat(opt.c_str(), &st), 0);
  ASSERT_EQ(st.st_mode & 0222, 0u) << "the program folder should be read-only";

  e2e::RoomProcess room;
  ASSERT_TRUE(room.Start(opt + "/rehearsal-room", {"--rate", "0"}, work + "/room.log"));
  const std::string data = work + "/data";
  const std::string mine = data + "/marlinview";
  e2e::ProgramProcess program;
  ASSERT_TRUE(
      program.Launch(opt + "/marlinview", work, work + "/home", room, {"XDG_DATA_HOME=" + data}));
  ASSERT_NE(program.FindWindow(), 0u) << e2e::ReadFile(work + "/home/marlinview.log");

  // The window's class is the one the menu entry names, and it carries an icon.
  const std::string entry = e2e::ReadFile(root + "/usr/share/applications/marlinview.desktop");
  const std::string wmClass = DesktopValue(entry, "StartupWMClass");
  ASSERT_FALSE(wmClass.empty());
  const std::string id = std::to_string(program.window());
  EXPECT_NE(Output("xprop -id " + id + " WM_CLASS").find("\"" + wmClass + "\""), std::string::npos)
      << Output("xprop -id " + id + " WM_CLASS");
  EXPECT_NE(Output("xprop -id " + id + " _NET_WM_ICON | head -c 200").find("_NET_WM_ICON("),
            std::string::npos);

  // Its files are in the data folder, none beside the program.
  EXPECT_TRUE(e2e::WaitUntil([&] { return Exists(mine + "/gb.png"); }, 10000));
  EXPECT_TRUE(Exists(mine + "/favicon.ico"));
  ASSERT_TRUE(e2e::WaitUntil([&] { return room.Status().value("polls", 0) > 2; }, 60000))
      << "the room page did not load: " << e2e::ReadFile(work + "/home/marlinview.log");
  EXPECT_TRUE(Exists(mine + "/User Data")) << "the browser profile is not in the data folder";

  program.Click(e2e::kFavoriteButton);
  ASSERT_TRUE(e2e::WaitUntil(
      [&] {
        return e2e::ReadFile(mine + "/Collection.ini").find(room.RoomUrl()) != std::string::npos;
      },
      10000))
      << "no favorite in " << mine;
  program.Click(e2e::kHomeButton);
  ASSERT_TRUE(e2e::WaitUntil(
      [&] { return e2e::ReadFile(mine + "/sc.html").find(room.RoomUrl()) != std::string::npos; },
      10000));
  // The page's delete image is the data folder's.
  EXPECT_NE(e2e::ReadFile(mine + "/sc.html").find(mine + "/gb.png"), std::string::npos);
  for (const char* name : {"Collection.ini", "sc.html", "gb.png", "favicon.ico", "User Data"}) {
    EXPECT_FALSE(Exists(opt + "/" + name)) << name << " written beside the program";
  }
}

}  // namespace
