/*
 * Entry for test programs that need X: sets up gtest and the test environment, makes a private
 * Xvfb the DISPLAY and calls run while the server lives.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "support/private_x_server.h"
#include "support/test_environment.h"
#include "support/test_main.h"

namespace mvtest {

int RunOnPrivateDisplay(int& argc, char** argv, int width, int height,
                        const std::function<int()>& run) {
  ::testing::InitGoogleTest(&argc, argv);
  TestEnvironment environment;
  for (int i = 1; i < argc; ++i) {
    // Listing the tests needs no display, so Xvfb is not started for it.
    if (std::string_view(argv[i]).rfind("--gtest_list_tests", 0) == 0) return RUN_ALL_TESTS();
  }
  PrivateXServer display;
  if (!display.StartAsDisplay(width, height)) {
    std::fprintf(stderr, "cannot start Xvfb\n");
    return 1;
  }
  return run();
}

}  // namespace mvtest
