/*
 * Clears proxy settings and points XDG_STATE_HOME at the object's own temporary folder, when one
 * could be made.
 */
#include "support/test_environment.h"

#include <cstdlib>

#include "support/no_proxy_env.h"

namespace mvtest {

TestEnvironment::TestEnvironment() {
  KeepOffSystemProxy();
  if (!state_.path().empty()) ::setenv("XDG_STATE_HOME", state_.path().c_str(), 1);
}

}  // namespace mvtest
