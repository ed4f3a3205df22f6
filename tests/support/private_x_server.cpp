#include "support/private_x_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace mvtest {

PrivateXServer::~PrivateXServer() { Stop(); }

void PrivateXServer::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  pid_ = -1;
  display_.clear();
}

bool PrivateXServer::Start(int width, int height) { return Run(-1, width, height); }

bool PrivateXServer::StartOn(int number, int width, int height) {
  return Run(number, width, height);
}

bool PrivateXServer::Run(int number, int width, int height) {
  Stop();
  int fds[2];
  if (::pipe(fds) != 0) return false;
  // The command line is made before the fork: the child of a process with threads may only
  // call what is safe there (no allocation) before exec.
  const std::string fd = std::to_string(fds[1]);
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  const std::string display = ":" + std::to_string(number);
  std::vector<const char*> args = {"Xvfb"};
  if (number >= 0) args.push_back(display.c_str());
  for (const char* a :
       {"-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset"})
    args.push_back(a);
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(fds[0]);
    ::execvp("Xvfb", const_cast<char* const*>(args.data()));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string read;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') read += c;
  ::close(fds[0]);
  if (read.empty()) {
    // It could not start (the number is taken, say) and has ended or is ending.
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return false;
  }
  display_ = ":" + read;
  return true;
}

bool PrivateXServer::StartAsDisplay(int width, int height) {
  if (!Start(width, height)) return false;
  ::setenv("DISPLAY", display_.c_str(), 1);
  return true;
}

}  // namespace mvtest
