/*
 * Tests that mv::OnUiThread is true only on the thread that built the QCoreApplication, false on
 * other threads and with no application, and that mv::AssertUiThread returns there but elsewhere
 * logs a critical line naming the caller in its category, then aborts.
 */
#include "base/ui_thread_qt.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <thread>

namespace {

class UiThreadTest : public ::testing::Test {
 protected:
  int argc_ = 1;
  char name_[16] = "test_base_qt";
  char* argv_[2] = {name_, nullptr};
  // Declared after argc_ and argv_, so those members are initialized before the application is
  // built from them.
  QCoreApplication app_{argc_, argv_};
};

TEST_F(UiThreadTest, TheApplicationsThreadIsTheUiThread) {
  EXPECT_TRUE(mv::OnUiThread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = mv::OnUiThread(); }).join();
  EXPECT_FALSE(elsewhere);
  mv::AssertUiThread(mv::log::kBrowser, "BrowserView::StartEngine");  // returns here
}

TEST_F(UiThreadTest, OffTheUiThreadTheAssertSaysWhereInItsCategoryAndAborts) {
  // The threadsafe style re-executes the test binary for the death check, which suits a test that
  // starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      std::thread([] { mv::AssertUiThread(mv::log::kBrowser, "BrowserView::StartEngine"); }).join(),
      "mv.browser: critical: BrowserView::StartEngine called off the UI thread");
}

TEST(UiThread, WithoutAnApplicationNoThreadIsTheUiThread) {
  // No fixture here, so no application exists.
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_FALSE(mv::OnUiThread());
}

}  // namespace
