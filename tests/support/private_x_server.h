// An Xvfb of the test's own on a free display number, stopped with the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace mvtest {

class PrivateXServer {
 public:
  PrivateXServer() = default;
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  ~PrivateXServer();

  // Starts the server (it picks the display number and writes it to a pipe); false when it
  // could not be started.  The server never resets, so clients may come and go.
  bool Start(int width, int height);
  // Starts the server on display number `number`; false when it could not (the number is
  // taken, say).
  bool StartOn(int number, int width, int height);
  // Stops the server (and waits for it to end); Start may be called again.
  void Stop();
  // Starts the server and points this process's DISPLAY at it (so the windows it opens, and
  // the programs it starts, show only there).
  bool StartAsDisplay(int width, int height);

  // ":N" once started.
  const std::string& display() const { return display_; }

 private:
  bool Run(int number, int width, int height);

  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace mvtest
