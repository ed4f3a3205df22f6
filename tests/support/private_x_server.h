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
  // Starts the server and points this process's DISPLAY at it (so the windows it opens, and
  // the programs it starts, show only there).
  bool StartAsDisplay(int width, int height);

  // ":N" once started.
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace mvtest
