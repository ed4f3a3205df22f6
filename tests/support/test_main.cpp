/*
 * Plain gtest entry; the test environment lives for the whole run.
 */
#include <gtest/gtest.h>

#include "support/test_environment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  mvtest::TestEnvironment environment;
  return RUN_ALL_TESTS();
}
