/*
 * Finds the running program's folder and decides where the program's written files go.
 * ChooseDataDir only chooses from its arguments: the program folder when it is writable, else an
 * absolute XDG_DATA_HOME or HOME base, else the program folder again. DataDir supplies the real
 * environment and FolderWritable's answer, then creates the chosen folder when it differs from the
 * program folder.
 */
#include "app/shell/shell_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/log.h"

namespace mv {

std::string ExecutableDir() {
  char buffer[PATH_MAX];
  // readlink writes no terminating zero, so the path is built from exactly n bytes; -1 (failure)
  // and 0 both give "unknown".
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  std::string path(buffer, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  // "/usr/bin/mv" gives "/usr/bin"; "/mv" has its slash at 0 and gives "/" rather than "".
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

namespace {

// "/home/u//" becomes "/home/u"; a lone "/" is kept.
std::string WithoutTrailingSlash(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

}  // namespace

std::string ChooseDataDir(const std::string& programDir, bool programDirWritable,
                          const std::string& xdgDataHome, const std::string& home) {
  if (programDirWritable) return programDir;
  // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
  if (!xdgDataHome.empty() && xdgDataHome.front() == '/') {
    return WithoutTrailingSlash(xdgDataHome) + "/" + kDataFolderName;
  }
  if (!home.empty() && home.front() == '/') {
    const std::string base = WithoutTrailingSlash(home);
    // A HOME of "/" gives "/.local/share/marlinview", not "//.local/share/marlinview".
    return (base == "/" ? std::string() : base) + "/.local/share/" + kDataFolderName;
  }
  // With no absolute base, data stays in the program folder even though it is not writable.
  return programDir;
}

bool FolderWritable(const std::string& dir) {
  if (dir.empty() || ::access(dir.c_str(), W_OK) != 0) return false;
  // root passes access() everywhere: a folder with no write bit at all counts as read-only.
  struct stat st;
  // Any one of the owner, group or other write bits counts.
  return ::stat(dir.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

std::string DataDir(const std::string& programDir) {
  const bool writable = FolderWritable(programDir);
  const std::string dir = ChooseDataDir(programDir, writable, Env("XDG_DATA_HOME"), Env("HOME"));
  // The program folder already exists, so nothing is created or logged.
  if (dir == programDir) return dir;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // A failed create is only logged; the path is still returned.
  if (ec) {
    MV_LOG_WARNING(log::kApp) << "cannot create the data folder " << dir << ": " << ec.message();
  } else {
    MV_LOG_DEBUG(log::kApp) << "program folder " << programDir << " is read-only; data in " << dir;
  }
  return dir;
}

}  // namespace mv
