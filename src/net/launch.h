// Starting programs: the one process launcher of the program (the system's open action and
// the browser control's companion both start theirs here).  Qt-free.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace mv {

struct LaunchOptions {
  // Working directory of the program; empty: the caller's.
  std::string directory;
  // "NAME=value" entries put into the program's environment, replacing the caller's
  // variables of the same names; the rest of the caller's environment is kept.
  std::vector<std::string> environment;
};

// Starts `program` (looked up in PATH when it holds no "/") with `args` as a child of the
// caller, which is to reap it (waitpid).  argv[0] is `program` as given.  Answers the child's
// process id, or -1 when the program cannot be found or started (logged in mv.net).
pid_t Launch(const std::string& program, const std::vector<std::string>& args,
             const LaunchOptions& options = {});

// Starts `program` (looked up in PATH when it holds no "/") with `args` in a new session,
// standard streams on /dev/null, and returns without waiting for it; it is never left as a
// zombie.  False when the program cannot be found or started.
bool LaunchDetached(const std::string& program, const std::vector<std::string>& args);

// Reaps the child `pid` once it ends, without holding the caller: a blocking job on the shared
// Executor waits for it.  When the executor shuts down first the wait ends unfinished (the
// child, orphaned when the program exits, is reaped by the system).
void ReapWhenEnded(pid_t pid);

}  // namespace mv
