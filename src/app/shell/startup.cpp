/*
 * Start-up helpers that need no window: writing a file only when its name is free, choosing the
 * engine's folder, and timing the process from the kernel's own record. WriteFileIfMissing writes
 * through a private temporary name and uses WriteAll for the bytes. EngineFolder tests each
 * candidate folder with IsFile.
 */
#include "app/shell/startup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "base/log.h"
#include "base/view_protocol.h"

namespace mv {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried. A write that moves no bytes counts as failure, so the loop
    // cannot spin forever.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool WriteFileIfMissing(const std::string& path, std::string_view bytes) {
  struct stat st;
  // lstat is used rather than stat, so even a dangling symbolic link at the name counts as taken.
  if (::lstat(path.c_str(), &st) == 0) return false;
  // Write a temporary file, then give it the name with link(), which fails when the name
  // exists by then: nobody sees a half-written file and nothing is replaced.
  std::string temp = path + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    MV_LOG_WARNING(log::kApp) << "cannot write " << path << ": errno " << errno;
    return false;
  }
  bool ok = WriteAll(fd, bytes);
  // Each call comes before `&& ok`, so the mode is set and the descriptor closed even after a
  // failed write; mkstemp creates the file with mode 0600.
  ok = (::fchmod(fd, 0644) == 0) && ok;
  ok = (::close(fd) == 0) && ok;
  if (ok && ::link(temp.c_str(), path.c_str()) != 0) {
    // EEXIST means another writer took the name in the meantime. That is the expected race, so it
    // is not logged.
    if (errno != EEXIST) {
      MV_LOG_WARNING(log::kApp) << "cannot write " << path << ": errno " << errno;
    }
    ok = false;
  }
  ::unlink(temp.c_str());
  return ok;
}

std::string EngineCacheFolder(const std::string& programDir) { return programDir + "/User Data"; }

std::string EngineFolder(const std::string& programDir) {
  const std::string relative = "./Runtime";
  // An empty programDir gives no second place to try, so the relative folder is the answer.
  if (IsFile(relative + "/" + viewproto::kProgramName) || programDir.empty()) return relative;
  const std::string beside = programDir + "/Runtime";
  if (IsFile(beside + "/" + viewproto::kProgramName)) return beside;
  return relative;
}

std::string FatalReportText(std::string_view errorUtf8) {
  return "运行时出错!\n\n" + std::string(errorUtf8);
}

int64_t MsSinceProcessStart() {
  std::ifstream in("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses: the fields follow the last ')'.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  // The fields after the last ')' start at field 3. Field 22 is the start time in clock ticks
  // since boot, which is why it is compared with CLOCK_BOOTTIME.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i != 22) continue;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    timespec now;
    if (ticks <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1;
    const int64_t startMs = std::stoll(field) * 1000 / ticks;
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000 - startMs;
  }
  return -1;
}

}  // namespace mv
