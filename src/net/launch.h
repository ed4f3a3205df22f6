// Starting a program detached from the caller.
#pragma once

#include <string>
#include <vector>

namespace mv {

// Starts `program` (looked up in PATH when it holds no "/") with `args` in a new session,
// standard streams on /dev/null, and returns without waiting for it; it is never left as a
// zombie.  False when the program cannot be found or started.
bool LaunchDetached(const std::string& program, const std::vector<std::string>& args);

}  // namespace mv
