// A fixture for tests that start the whole main window from a folder of their own: no engine
// there (no companion is started), no announcement server (a port nobody listens on) and a
// blank first page.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "app/window/main_window.h"
#include "support/recording_server.h"
#include "support/temp_dir.h"

namespace mvtest {

class WindowInFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(oldDir_, sizeof oldDir_), nullptr);
    ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    ::setenv("MARLINVIEW_ANNOUNCE_HOST", ("127.0.0.1:" + std::to_string(UnusedPort())).c_str(), 1);
    ::setenv("MARLINVIEW_START_URL", "about:blank", 1);
  }
  void TearDown() override {
    if (window_) window_->Shutdown();
    window_.reset();
    ::unsetenv("MARLINVIEW_ANNOUNCE_HOST");
    ::unsetenv("MARLINVIEW_START_URL");
    EXPECT_EQ(::chdir(oldDir_), 0);
  }
  // Builds the window for the folder, shows it and runs its start-up.
  void Start() {
    mv::MainWindowOptions options;
    options.programDir = dir_.path();
    window_ = std::make_unique<mv::MainWindow>(options);
    window_->show();
    window_->RunStartup();
  }

  TempDir dir_;
  char oldDir_[4096] = {};
  std::unique_ptr<mv::MainWindow> window_;
};

}  // namespace mvtest
