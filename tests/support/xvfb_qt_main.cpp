/*
 * Runs every test with one QApplication on a private 1280 by 1024 Xvfb display.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "support/test_main.h"

int main(int argc, char** argv) {
  return mvtest::RunOnPrivateDisplay(argc, argv, 1280, 1024, [&] {
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
  });
}
