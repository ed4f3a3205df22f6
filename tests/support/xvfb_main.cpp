/*
 * Runs every test on a private 1920 by 1080 Xvfb display.
 */
#include <gtest/gtest.h>

#include "support/test_main.h"

int main(int argc, char** argv) {
  return mvtest::RunOnPrivateDisplay(argc, argv, 1920, 1080, [] { return RUN_ALL_TESTS(); });
}
