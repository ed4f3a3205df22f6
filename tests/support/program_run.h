// Runs the real program the way a person does, for the tests and the start-up benchmark: on a
// private X server of a chosen size, from a folder of its own (a copy of the program beside
// a link to the engine's Runtime folder, so the files it writes land there), with the
// environment a test gives it.
#pragma once

#include <sys/types.h>

#include <QImage>
#include <map>
#include <string>

#include "support/private_x_server.h"
#include "support/temp_dir.h"

namespace mvtest {

// Xvfb on a free display number, stopped with the object.
class PrivateX {
 public:
  bool Start(int width, int height) { return x_.Start(width, height); }
  const std::string& display() const { return x_.display(); }

  // The whole screen; null when it could not be taken.
  QImage Screenshot(const std::string& file) const;
  // Runs xdotool on this display.
  int XDoTool(const std::string& args) const;

 private:
  PrivateXServer x_;
};

// A folder with a copy of the program and a link to the Runtime folder.
class ProgramFolder {
 public:
  ProgramFolder(const std::string& program, const std::string& runtime);
  bool ok() const { return ok_; }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool ok_ = false;
};

// The program started in its folder (its current directory), in a process group of its own
// that also holds the engine it starts; ended with the object.
class ProgramProcess {
 public:
  // `env` adds to or replaces the test's environment.  stderr goes to `errFile` (or a pipe
  // kept in errPipe() when errFile is empty).
  bool Start(const ProgramFolder& folder, const std::map<std::string, std::string>& env,
             const std::string& errFile);
  ~ProgramProcess() { Stop(); }
  void Stop();
  pid_t pid() const { return pid_; }
  int errPipe() const { return errPipe_; }

 private:
  pid_t pid_ = -1;
  int errPipe_ = -1;
};

}  // namespace mvtest
