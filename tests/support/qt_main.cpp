/*
 * Entry for Qt test programs: runs all tests inside a QApplication, offscreen when neither a
 * display nor a platform is set.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/test_environment.h"

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  mvtest::TestEnvironment environment;
  return RUN_ALL_TESTS();
}
