// Runs the real program the way a person does, for the tests and the start-up benchmark: on a
// private X server of a chosen size, from a folder of its own (a copy of the program beside
// a link to the engine's Runtime folder, so the files it writes land there), with the
// environment a test gives it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/private_x_server.h"
#include "support/wait_until.h"

extern char** environ;

namespace mvtest {

// Xvfb on a free display number, stopped with the object.
class PrivateX {
 public:
  bool Start(int width, int height) { return x_.Start(width, height); }
  const std::string& display() const { return x_.display(); }

  // The whole screen; null when it could not be taken.
  QImage Screenshot(const std::string& file) const {
    const std::string cmd =
        "import -display " + display() + " -window root '" + file + "' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return QImage();
    return QImage(QString::fromStdString(file));
  }
  // Runs xdotool on this display.
  int XDoTool(const std::string& args) const {
    return std::system(("DISPLAY=" + display() + " xdotool " + args + " >/dev/null 2>&1").c_str());
  }

 private:
  PrivateXServer x_;
};

// A folder with a copy of the program and a link to the Runtime folder.
class ProgramFolder {
 public:
  ProgramFolder(const std::string& program, const std::string& runtime) {
    char pattern[] = "/tmp/mv_program_XXXXXX";
    dir_ = ::mkdtemp(pattern);
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::copy_file(program, dir_ + "/marlinview", ec);
    ok_ = !ec;
    fs::create_directory_symlink(runtime, dir_ + "/Runtime", ec);
    ok_ = ok_ && !ec;
  }
  ~ProgramFolder() { std::filesystem::remove_all(dir_); }
  bool ok() const { return ok_; }
  const std::string& path() const { return dir_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// The program started in its folder (its current directory), in a process group of its own
// that also holds the engine it starts; ended with the object.
class ProgramProcess {
 public:
  // `env` adds to or replaces the test's environment.  stderr goes to `errFile` (or a pipe
  // kept in errPipe() when errFile is empty).
  bool Start(const ProgramFolder& folder, const std::map<std::string, std::string>& env,
             const std::string& errFile) {
    std::map<std::string, std::string> all;
    for (char** e = environ; e && *e; ++e) {
      const std::string kv(*e);
      const size_t eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) all[k] = v;
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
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
    posix_spawnattr_setpgroup(&attr, 0);
    const std::string program = folder.path() + "/marlinview";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    errPipe_ = pipeFds[0];
    if (rc != 0) pid_ = -1;
    return rc == 0;
  }
  ~ProgramProcess() { Stop(); }
  void Stop() {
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
  pid_t pid() const { return pid_; }
  int errPipe() const { return errPipe_; }

 private:
  pid_t pid_ = -1;
  int errPipe_ = -1;
};

}  // namespace mvtest
