/*
 * Starts external programs and reaps them. FindProgram resolves the program against PATH, and then
 * either Launch or LaunchDetached starts it. Launch uses posix_spawn and leaves the child to the
 * caller. LaunchDetached double-forks, so the program ends up orphaned and nobody has to wait for
 * it. ReapWhenEnded hands a Launch child to a blocking job on the shared Executor; that job waits
 * on a process descriptor and an eventfd, so a StopScope stop can end the wait early.
 */
#include "net/launch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/executor.h"
#include "base/log.h"
#include "base/stop_scope.h"

extern char** environ;

namespace mv {
namespace {

std::string FindProgram(const std::string& program) {
  // A name with a slash is used as given and checked only for execute permission.
  if (program.find('/') != std::string::npos)
    return access(program.c_str(), X_OK) == 0 ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty PATH entry means the current directory. For "/bin:" the loop tries "/bin", then "."
    // for the empty tail, because start reaches dirs.size() and the condition allows it.
    const std::string dir = end > start ? dirs.substr(start, end - start) : std::string(".");
    const std::string candidate = dir + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

std::vector<char*> ArgumentVector(const std::string& program,
                                  const std::vector<std::string>& args) {
  // The pointers borrow from `program` and `args`, which must outlive every use of the vector; the
  // trailing null ends argv.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// An entry with no "=" counts as a name in full.
std::string_view VariableName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

pid_t Launch(const std::string& program, const std::vector<std::string>& args,
             const LaunchOptions& options) {
  const std::string path = FindProgram(program);
  if (path.empty()) {
    MV_LOG_WARNING(log::kNet) << "cannot start " << program << ": not found or not executable";
    return -1;
  }
  std::vector<char*> argv = ArgumentVector(program, args);
  std::vector<char*> envp;
  // A caller variable is kept only if no option entry has the same name; the option entries come
  // after all kept ones. The pointers stay owned by environ and `options`.
  for (char** e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const std::string& mine : options.environment)
      replaced = replaced || VariableName(mine) == VariableName(*e);
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& mine : options.environment)
    envp.push_back(const_cast<char*>(mine.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.directory.c_str());
  pid_t pid = -1;
  // posix_spawn answers an error number rather than setting errno, hence strerror(rc).
  const int rc = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    MV_LOG_WARNING(log::kNet) << "cannot start " << path << ": " << std::strerror(rc);
    return -1;
  }
  return pid;
}

bool LaunchDetached(const std::string& program, const std::vector<std::string>& args) {
  const std::string path = FindProgram(program);
  if (path.empty()) {
    MV_LOG_WARNING(log::kNet) << "cannot start " << program << ": not found or not executable";
    return false;
  }

  // Everything the children need is made before fork: after it only async-signal-safe calls.
  std::vector<char*> argv = ArgumentVector(program, args);
  // O_CLOEXEC does not reach the copies dup2 makes, so the child's standard streams survive execv.
  const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return false;

  // fork twice: the middle process exits at once, so the program is adopted by init and the
  // caller only waits for that exit.
  const pid_t middle = fork();
  if (middle < 0) {
    close(devNull);
    return false;
  }
  if (middle == 0) {
    setsid();
    const pid_t child = fork();
    // Only async-signal-safe calls follow in the children. An execv failure exits with 127 inside
    // the grandchild, which the caller never sees.
    if (child == 0) {
      dup2(devNull, 0);
      dup2(devNull, 1);
      dup2(devNull, 2);
      close_range(3, ~0U, 0);  // the caller's sockets and files stay the caller's
      execv(path.c_str(), argv.data());
      _exit(127);
    }
    // The middle process's status tells only whether the second fork worked; true therefore does
    // not mean the program ran.
    _exit(child < 0 ? 1 : 0);
  }
  close(devNull);
  int status = 0;
  // Retried only when a signal interrupts the wait.
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace {

// How often a wait without a process descriptor looks again.
constexpr int kReapPollMs = 100;

// Waits until `pid` has ended and reaps it, or until the calling job's StopScope is stopped.
void WaitAndReap(pid_t pid) {
  // pidfd_open may be unavailable and answer -1. poll ignores a negative descriptor, and the
  // timeout below falls back to polling every kReapPollMs.
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  {
    // The watch writes to the eventfd when a stop is asked for, waking the poll. It is
    // non-blocking, so the write never stalls the thread that asks for the stop.
    auto watch = StopScope::WatchCurrent([wakeFd] {
      if (wakeFd >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
      }
    });
    while (!StopScope::StopRequested()) {
      // waitpid answers 0 while the child runs, its pid once reaped, and -1 when it is not ours;
      // the last two end the loop.
      if (::waitpid(pid, nullptr, WNOHANG) != 0) break;  // reaped, or not our child
      pollfd fds[2] = {{pidFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
      // Without a process descriptor the wait looks again now and then.
      ::poll(fds, 2, pidFd >= 0 && wakeFd >= 0 ? -1 : kReapPollMs);
    }
  }
  // The descriptors are closed only after the watch's scope has ended, so its callback cannot
  // write to a closed or reused descriptor.
  if (pidFd >= 0) ::close(pidFd);
  if (wakeFd >= 0) ::close(wakeFd);
}

}  // namespace

void ReapWhenEnded(pid_t pid) {
  if (pid <= 0) return;
  // A child that has already ended is reaped here without starting a job.
  if (::waitpid(pid, nullptr, WNOHANG) != 0) return;
  if (!Executor::Shared().Run([pid] { WaitAndReap(pid); }, Executor::Kind::kBlocking))
    MV_LOG_INFO(log::kNet) << "process " << pid << " is left to the system to reap";
}

}  // namespace mv
