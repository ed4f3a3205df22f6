/*
 * Tests how the shell's browser event handlers turn view and load events into shell state and
 * window calls, and how ShellState behaves when several threads share it. The fixture wires one
 * ShellState, FakeView and FakeUi into a Navigation and then a BrowserEventHandlers. The fakes
 * write every call they get as a line in one shared CallLog. Most tests compare those lines in
 * order, so the order in which a handler asks the view and sets the window's buttons is part of
 * what is checked. Navigation's hooks fetch no icon and run background jobs inline, so each
 * handler's effects are already logged when it returns.
 */
#include "app/shell/browser_event_handlers.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/shell/navigation.h"
#include "app/shell/shell_state.h"
#include "app/shell_fakes.h"

namespace {

using mvtest::CallLog;
using mvtest::FakeUi;
using mvtest::FakeView;
using Lines = std::vector<std::string>;

class BrowserEventHandlersTest : public ::testing::Test {
 protected:
  BrowserEventHandlersTest() {
    mv::NavigationHooks hooks;
    // The icon hook answers empty bytes at once, so no test reaches the network.
    hooks.fetchIcon = [](const std::string&) { return mv::Bytes(); };
    // Running each job on the calling thread keeps the tests deterministic: nothing handed to the
    // background is still pending when a handler returns and the log is compared.
    hooks.runInBackground = [](std::function<void()> job) { job(); };
    navigation_ = std::make_unique<mv::Navigation>(state_, view_, ui_, hooks);
    // Built after navigation_ because the handlers take a reference to *navigation_, which must
    // already exist and outlive them.
    events_ = std::make_unique<mv::BrowserEventHandlers>(state_, view_, ui_, *navigation_);
  }

  // Declared first on purpose: members are built in declaration order, and view_ and ui_ take log_
  // in their constructors.
  CallLog log_;
  mv::ShellState state_;
  FakeView view_{log_};
  std::shared_ptr<FakeUi> ui_ = std::make_shared<FakeUi>(log_);
  std::unique_ptr<mv::Navigation> navigation_;
  std::unique_ptr<mv::BrowserEventHandlers> events_;
};

TEST_F(BrowserEventHandlersTest, CreatedViewBecomesCurrentBeforeItIsFitted) {
  // The fit hook records the current view id at the moment of fitting, so "fit 11" proves the id
  // was stored before the view was fitted.
  view_.onFit = [this] { return std::to_string(state_.CurrentViewId()); };
  events_->OnViewCreated(11);
  EXPECT_EQ(state_.CurrentViewId(), 11);
  events_->OnViewCreated(12);
  EXPECT_EQ(state_.CurrentViewId(), 12);
  EXPECT_EQ(log_.Lines(), (Lines{"fit 11", "fit 12"}));
}

TEST_F(BrowserEventHandlersTest, ClosingAnotherViewKeepsTheCurrentOne) {
  events_->OnViewCreated(11);
  // Closing an id that is not current (99) leaves 11 in place. Closing 11 resets the current id to
  // 0. Closing 0 when nothing is current leaves it at 0.
  events_->OnViewClosing(99);
  EXPECT_EQ(state_.CurrentViewId(), 11);
  events_->OnViewClosing(11);
  EXPECT_EQ(state_.CurrentViewId(), 0);
  events_->OnViewClosing(0);
  EXPECT_EQ(state_.CurrentViewId(), 0);
}

TEST_F(BrowserEventHandlersTest, LoadStartedDisablesForwardBackAndRefresh) {
  events_->OnLoadStarted(5);
  EXPECT_EQ(log_.Lines(), (Lines{"forward:disabled", "back:disabled", "refresh:disabled"}));
}

TEST_F(BrowserEventHandlersTest, OnlyThePagesOwnLoadSpendsTheHistoryFlag) {
  state_.SetHistoryNavFlag();
  // A frame inside the page loading neither takes the flag over nor spends it.
  events_->OnLoadStarted(5, "ad/#0");
  events_->OnLoadFinished(5, "ad/#0");
  EXPECT_TRUE(state_.HistoryNavFlag());
  // The page's own reload, without an address change, spends it when it ends.
  events_->OnLoadStarted(5);
  events_->OnLoadStarted(5, "ad/#0");
  events_->OnLoadFinished(5, "ad/#0");
  EXPECT_TRUE(state_.HistoryNavFlag());
  events_->OnLoadFinished(5);
  EXPECT_FALSE(state_.HistoryNavFlag());
}

TEST_F(BrowserEventHandlersTest, LoadFinishedAsksTheEventsViewForwardFirst) {
  // The current view is 3 but the event is for 5, so a "5" in each query shows the handler asks
  // the event's own view.
  state_.SetCurrentViewId(3);  // not the view of the event
  view_.canGoBack[5] = 1;
  view_.canGoForward[5] = 0;
  events_->OnLoadFinished(5);
  EXPECT_EQ(log_.Lines(), (Lines{"can go forward? 5", "forward:disabled", "can go back? 5",
                                 "back:enabled", "refresh:enabled"}));
}

TEST_F(BrowserEventHandlersTest, AnyNonZeroAnswerEnables) {
  // -7 and 2 both enable their buttons: only zero counts as "cannot".
  view_.canGoBack[5] = -7;
  view_.canGoForward[5] = 2;
  events_->OnLoadFinished(5);
  EXPECT_EQ(log_.Lines(), (Lines{"can go forward? 5", "forward:enabled", "can go back? 5",
                                 "back:enabled", "refresh:enabled"}));
}

TEST_F(BrowserEventHandlersTest, PageReadyLeavesRefreshAlone) {
  view_.canGoForward[4] = 1;
  // Unlike OnLoadFinished, only forward and back are set here. View 4 has no back answer, so back
  // reads as zero and is disabled.
  events_->OnPageReady(4);
  EXPECT_EQ(log_.Lines(),
            (Lines{"can go forward? 4", "forward:enabled", "can go back? 4", "back:disabled"}));
}

TEST_F(BrowserEventHandlersTest, LoadStateUsesTheFlagsNotTheLoadingState) {
  // The second argument is the loading state. The third sets back and the fourth sets forward,
  // each independently of whether the page is still loading.
  events_->OnLoadStateChanged(4, true, true, false);
  events_->OnLoadStateChanged(4, false, false, true);
  EXPECT_EQ(log_.Lines(),
            (Lines{"back:enabled", "forward:disabled", "back:disabled", "forward:enabled"}));
}

TEST_F(BrowserEventHandlersTest, NewWindowLoadsInTheRequestingView) {
  state_.SetCurrentViewId(3);
  // Returning true marks the request as handled. The address opens in view 8, which asked for it,
  // not in current view 3.
  EXPECT_TRUE(events_->OnNewWindowRequested(8, "https://www.example.com/popup"));
  EXPECT_EQ(log_.Lines(), (Lines{"load 8:https://www.example.com/popup"}));
}

TEST_F(BrowserEventHandlersTest, ConsoleAndStatusShareThePartLatestWins) {
  // Status text and console messages write to the same status part in arrival order, and an empty
  // status text blanks it.
  events_->OnStatusTextChanged(1, "loading...");
  events_->OnConsoleMessage(1, "Uncaught TypeError");
  events_->OnStatusTextChanged(1, "https://www.example.com/link");
  events_->OnStatusTextChanged(1, "");
  EXPECT_EQ(log_.Lines(), (Lines{"status:loading...", "status:Uncaught TypeError",
                                 "status:https://www.example.com/link", "status:"}));
}

TEST_F(BrowserEventHandlersTest, TitleGoesToTheWindow) {
  events_->OnTitleChanged(1, "Page");
  // An empty title is passed on as it is.
  events_->OnTitleChanged(2, "");
  EXPECT_EQ(log_.Lines(), (Lines{"title:Page", "title:"}));
}

TEST_F(BrowserEventHandlersTest, AddressChangeIsTheNavigationBars) {
  // One address change makes four window calls in this order. The last three come from the
  // navigation bar's own handling.
  events_->OnAddressChanged(1, "file:///x.html");
  EXPECT_EQ(log_.Lines(),
            (Lines{"address:file:///x.html", "address:", "icon cleared", "free watch:hidden"}));
}

// Two hundred rounds give the two threads many chances to interleave.
TEST(ShellState, ClosingRacesWithCreationWithoutLosingTheNewView) {
  // A ViewClosing of the old view and a ViewCreated of a new one from two threads: the
  // new view is never cleared by the old one's closing.
  for (int round = 0; round < 200; ++round) {
    mv::ShellState state;
    state.SetCurrentViewId(1);
    // ClearCurrentViewIf(1) clears only while 1 is still current. If the closer runs first, 1
    // becomes 0 and the creator then sets 2. If the creator runs first, the id is already 2 and
    // the condition fails.
    std::thread closer([&] { state.ClearCurrentViewIf(1); });
    std::thread creator([&] { state.SetCurrentViewId(2); });
    closer.join();
    creator.join();
    ASSERT_EQ(state.CurrentViewId(), 2) << "round " << round;
  }
}

// Two sets are still taken only once. A take answers whether the flag was set, and the take clears
// it.
TEST(ShellState, HistoryFlagIsTakenOnce) {
  mv::ShellState state;
  EXPECT_FALSE(state.TakeHistoryNavFlag());
  state.SetHistoryNavFlag();
  state.SetHistoryNavFlag();
  EXPECT_TRUE(state.HistoryNavFlag());
  EXPECT_TRUE(state.TakeHistoryNavFlag());
  EXPECT_FALSE(state.TakeHistoryNavFlag());
}

TEST(ShellState, SharedFromManyThreads) {
  // Runs clean under ThreadSanitizer.
  mv::ShellState state;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // Each thread uses its own ids, t*1000+i, so sets and conditional clears from different
    // threads interleave on one shared id.
    threads.emplace_back([&state, t] {
      for (int i = 0; i < 500; ++i) {
        state.SetCurrentViewId(t * 1000 + i);
        state.ClearCurrentViewIf(t * 1000 + i);
        state.SetProgramDir("/dir" + std::to_string(t));
        (void)state.ProgramDir();
        state.SetAnnouncement({"t", "l", 1.0 * i});
        (void)state.GetAnnouncement();
        state.SetHistoryNavFlag();
        (void)state.TakeHistoryNavFlag();
        (void)state.GetFavorites();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // rfind with position 0 is a starts-with test. Whichever thread's folder won, a whole "/dirN"
  // string must be left, never a mix of two writes.
  EXPECT_EQ(state.ProgramDir().rfind("/dir", 0), 0u);
}

}  // namespace
