/*
 * Unsets the lower- and upper-case spelling of each proxy variable, no_proxy included.
 */
#include "support/no_proxy_env.h"

#include <cstdlib>
#include <initializer_list>

namespace mvtest {

void KeepOffSystemProxy() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                           "ALL_PROXY", "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
}

}  // namespace mvtest
