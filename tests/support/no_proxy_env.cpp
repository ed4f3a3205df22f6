// Keeps the tests off any proxy configured in the environment: every server is local.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class NoSystemProxy : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                             "ALL_PROXY", "no_proxy", "NO_PROXY"})
      unsetenv(name);
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new NoSystemProxy);

}  // namespace
