// One local page server for the whole run of a test program that drives the companion:
// registered as a GoogleTest environment, so it starts before the first test (the run fails
// when it cannot) and stops after the last.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/companion_harness.h"

namespace cvtest {

class PageEnvironment : public ::testing::Environment {
 public:
  // `addPages` sets up the routes; `*current` points at the server while it runs.
  PageEnvironment(std::function<void(httplib::Server&)> addPages, PageServer** current)
      : addPages_(std::move(addPages)), current_(current) {}
  void SetUp() override {
    addPages_(server_.server());
    ASSERT_TRUE(server_.Start()) << "cannot start the page server";
    *current_ = &server_;
  }
  void TearDown() override { *current_ = nullptr; }

 private:
  std::function<void(httplib::Server&)> addPages_;
  PageServer** current_;
  PageServer server_;
};

}  // namespace cvtest
