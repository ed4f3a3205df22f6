#include <gtest/gtest.h>

#include "support/no_proxy_env.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  mvtest::KeepOffSystemProxy();
  return RUN_ALL_TESTS();
}
