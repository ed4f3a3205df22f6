// Files of the shell beside the program.
#pragma once

#include <string>

namespace mv {

// The folder of the running executable, without a trailing separator ("" when unknown).
std::string ExecutableDir();

}  // namespace mv
