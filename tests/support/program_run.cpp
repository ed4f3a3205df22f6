/*
 * Starts the real program for end-to-end tests. PrivateX wraps a private Xvfb and runs import and
 * xdotool against its display. ProgramFolder fills a temporary folder with a copy of the program
 * and a Runtime link. ProgramProcess spawns that copy there, in a new process group and with a
 * merged environment, and Stop ends the whole group.
 */
#include "support/program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/wait_until.h"

extern char** environ;

namespace mvtest {

QImage PrivateX::Screenshot(const std::string& file) const {
  const std::string cmd =
      "import -display " + display() + " -window root '" + file + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return QImage();
  return QImage(QString::fromStdString(file));
}

int PrivateX::XDoTool(const std::string& args) const {
  return std::system(("DISPLAY=" + display() + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

ProgramFolder::ProgramFolder(const std::string& program, const std::string& runtime) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::copy_file(program, dir_.path() + "/marlinview", ec);
  // ok_ is read here, before the link step below reuses ec.
  ok_ = !dir_.path().empty() && !ec;
  fs::create_directory_symlink(runtime, dir_.path() + "/Runtime", ec);
  ok_ = ok_ && !ec;
}

bool ProgramProcess::Start(const ProgramFolder& folder,
                           const std::map<std::string, std::string>& env,
                           const std::string& errFile) {
  std::map<std::string, std::string> all;
  for (char** e = environ; e && *e; ++e) {
    const std::string kv(*e);
    const size_t eq = kv.find('=');
    if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  // These are applied after the inherited variables, so a test's value wins for the same name.
  for (const auto& [k, v] : env) all[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // envp points into envStrings, which must outlive the posix_spawn call.
  for (std::string& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, folder.path().c_str());
  int pipeFds[2] = {-1, -1};
  if (errFile.empty()) {
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child lead a new group named by its own pid, so kill(-pid_) also reaches the
  // engine it starts.
  posix_spawnattr_setpgroup(&attr, 0);
  const std::string program = folder.path() + "/marlinview";
  char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent closes its write end, so readers of errPipe_ see end of file once the child side
  // closes stderr.
  if (pipeFds[1] >= 0) ::close(pipeFds[1]);
  errPipe_ = pipeFds[0];
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

void ProgramProcess::Stop() {
  // Signals the group, reaps the leader, waits up to 2000 ms for the group to empty, then kills
  // whatever is left.
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The engine may take a moment longer; it must not outlive the run.
    mvtest::WaitUntil([this] { return ::kill(-pid_, 0) != 0; }, 2000);
    ::kill(-pid_, SIGKILL);
    pid_ = -1;
  }
  if (errPipe_ >= 0) ::close(errPipe_);
  errPipe_ = -1;
}

}  // namespace mvtest
