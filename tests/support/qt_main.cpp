#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>

#include "support/no_proxy_env.h"

int main(int argc, char** argv) {
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  mvtest::KeepOffSystemProxy();
  return RUN_ALL_TESTS();
}
