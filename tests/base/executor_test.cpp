/*
 * Tests an executor that runs posted jobs on two pools, quick and blocking, with each pool's
 * thread count capped by the Limits it is built with. Jobs are checked by polling with WaitUntil
 * or by waiting on promises, each bounded by kLimitMs. Gate parks jobs on their threads, so thread
 * counts can be read while every worker is busy. The last tests cover Shutdown: it waits for
 * running jobs, signals them through StopScope, refuses later jobs and drops queued ones.
 */
#include "base/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/stop_scope.h"
#include "support/wait_until.h"

namespace {

using Kind = mv::Executor::Kind;

// Upper bound in milliseconds for every wait; a passing test returns as soon as its condition
// holds, so this only limits how long a failure hangs.
constexpr int kLimitMs = 20000;

// A gate the jobs wait at until the test opens it.
class Gate {
 public:
  // Raises the waiting count under the mutex before blocking, so Waiting() counts parked jobs; the
  // count drops again once the gate opens.
  void Pass() {
    std::unique_lock<std::mutex> lock(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
    --waiting_;
  }
  // Opening is one-way: open_ is never reset, so every later Pass returns at once.
  void Open() {
    std::lock_guard<std::mutex> lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Locked because the test thread polls this while job threads change the count.
  int Waiting() {
    std::lock_guard<std::mutex> lock(mu_);
    return waiting_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int waiting_ = 0;
};

TEST(Executor, RunsEveryJob) {
  mv::Executor executor;
  std::atomic<int> ran{0};
  for (int i = 0; i < 100; ++i) {
    // Odd i posts quick and even i posts blocking, 50 of each; every Run must accept, since
    // nothing has shut down.
    ASSERT_TRUE(executor.Run([&] { ++ran; }, i % 2 ? Kind::kQuick : Kind::kBlocking));
  }
  EXPECT_TRUE(mvtest::WaitUntil([&] { return ran.load() == 100; }, kLimitMs));
}

TEST(Executor, NeverStartsMoreThreadsThanItsBound) {
  // Two quick threads and three blocking ones, so of the 20 gated jobs at most 2 + 3 = 5 can be
  // parked at once and the other 15 stay queued.
  mv::Executor executor(mv::Executor::Limits{2, 3});
  Gate gate;
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) {
    executor.Run(
        [&] {
          gate.Pass();
          ++ran;
        },
        Kind::kQuick);
    executor.Run(
        [&] {
          gate.Pass();
          ++ran;
        },
        Kind::kBlocking);
  }
  // Exactly 5 parked shows both pools reached their bound; the counts are read again after all 20
  // have run to show the queued jobs reused those threads instead of adding new ones.
  ASSERT_TRUE(mvtest::WaitUntil([&] { return gate.Waiting() == 5; }, kLimitMs));
  EXPECT_EQ(executor.ThreadCount(Kind::kQuick), 2);
  EXPECT_EQ(executor.ThreadCount(Kind::kBlocking), 3);
  gate.Open();
  EXPECT_TRUE(mvtest::WaitUntil([&] { return ran.load() == 20; }, kLimitMs));
  EXPECT_EQ(executor.ThreadCount(Kind::kQuick), 2);
  EXPECT_EQ(executor.ThreadCount(Kind::kBlocking), 3);
}

TEST(Executor, BlockingJobsNeverHoldUpQuickOnes) {
  mv::Executor executor(mv::Executor::Limits{1, 2});
  Gate gate;
  // Both blocking threads get held at the gate and three more blocking jobs wait in the queue; the
  // quick job below must still run on its own pool.
  for (int i = 0; i < 5; ++i) executor.Run([&] { gate.Pass(); }, Kind::kBlocking);
  ASSERT_TRUE(mvtest::WaitUntil([&] { return gate.Waiting() == 2; }, kLimitMs));
  std::promise<void> quick;
  executor.Run([&] { quick.set_value(); }, Kind::kQuick);
  EXPECT_EQ(quick.get_future().wait_for(std::chrono::milliseconds(kLimitMs)),
            std::future_status::ready);
  // Releases the parked blocking jobs so they can finish before the test ends.
  gate.Open();
}

TEST(Executor, JobsOfOneKindRunInPostingOrderOnOneThread) {
  // Run without a kind posts to one default kind, whose pool has one thread here, so jobs run one
  // after another in posting order; that is also why order needs no lock.
  mv::Executor executor(mv::Executor::Limits{1, 1});
  std::vector<int> order;
  std::promise<void> done;
  for (int i = 0; i < 50; ++i) executor.Run([&order, i] { order.push_back(i); });
  // Posted last, so once it fires all 50 earlier jobs have run.
  executor.Run([&] { done.set_value(); });
  done.get_future().wait();
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(Executor, AThrowingJobLeavesThePoolWorking) {
  mv::Executor executor(mv::Executor::Limits{1, 1});
  // One std::exception and one non-exception value (an int) are thrown; the worker must survive
  // both.
  executor.Run([] { throw std::runtime_error("job failed"); });
  executor.Run([] { throw 42; });
  std::promise<void> after;
  executor.Run([&] { after.set_value(); });
  EXPECT_EQ(after.get_future().wait_for(std::chrono::milliseconds(kLimitMs)),
            std::future_status::ready);
  // The pool is still at its bound of one thread after the throws.
  EXPECT_EQ(executor.ThreadCount(Kind::kQuick), 1);
}

TEST(Executor, ShutdownWaitsForRunningJobsAndStopsTheirScope) {
  mv::Executor executor;
  std::atomic<bool> started{false}, sawStop{false}, finished{false};
  // The job can only leave its loop when a stop reaches its StopScope, so it ends only because
  // Shutdown asked it to.
  executor.Run(
      [&] {
        started = true;
        // A job that waits for its stop, as a transfer does.
        while (!mv::StopScope::StopRequested()) std::this_thread::yield();
        sawStop = true;
        finished = true;
      },
      Kind::kBlocking);
  // Shutdown must come after the job has started; otherwise the job could be dropped from the
  // queue instead of being stopped.
  ASSERT_TRUE(mvtest::WaitUntil([&] { return started.load(); }, kLimitMs));
  executor.Shutdown();
  // finished being true when Shutdown returns shows that Shutdown waited for the job.
  EXPECT_TRUE(finished.load()) << "Shutdown returned before the job ended";
  EXPECT_TRUE(sawStop.load());
  EXPECT_EQ(executor.ThreadCount(Kind::kBlocking), 0);
}

TEST(Executor, AfterShutdownJobsAreRefusedAndQueuedOnesDropped) {
  // One thread for the default kind: the first job is held at the gate and the second waits behind
  // it.
  mv::Executor executor(mv::Executor::Limits{1, 1});
  Gate gate;
  std::atomic<int> ran{0};
  executor.Run([&] {
    gate.Pass();
    ++ran;
  });
  executor.Run([&] { ++ran; });  // queued behind the first
  ASSERT_TRUE(mvtest::WaitUntil([&] { return gate.Waiting() == 1; }, kLimitMs));
  // Shutdown blocks this thread until the running job ends, so the gate is opened from another
  // thread once Run starts returning false.
  std::thread opener([&] {
    // Shutdown waits for the running job: let it end once Shutdown has refused new jobs.
    mvtest::WaitUntil([&] { return !executor.Run([] {}); }, kLimitMs);
    gate.Open();
  });
  executor.Shutdown();
  opener.join();
  // Only the gated job ran; the queued one was dropped by Shutdown.
  EXPECT_EQ(ran.load(), 1);
  EXPECT_FALSE(executor.Run([&] { ++ran; }));
  executor.Shutdown();  // again: nothing happens
}

// Scopes nest on a thread: inside b, a stop on outer's token, which belongs to the enclosing scope
// a, is still seen, and the watch from WatchCurrent fires once; after b ends, a still reports the
// stop.
TEST(StopScope, NestedScopesAnswerToEveryToken) {
  std::stop_source outer, inner;
  EXPECT_FALSE(mv::StopScope::StopRequested());
  mv::StopScope a(outer.get_token());
  {
    mv::StopScope b(inner.get_token());
    int calls = 0;
    auto watch = mv::StopScope::WatchCurrent([&] { ++calls; });
    ASSERT_NE(watch, nullptr);
    EXPECT_FALSE(mv::StopScope::StopRequested());
    outer.request_stop();
    EXPECT_TRUE(mv::StopScope::StopRequested());
    EXPECT_EQ(calls, 1);
  }
  EXPECT_TRUE(mv::StopScope::StopRequested());
}

TEST(StopScope, NoScopeNoWatch) {
  EXPECT_EQ(mv::StopScope::WatchCurrent([] {}), nullptr);
  // A default-built stop_token has no stop source and can never be stopped, so this scope gives no
  // watch and reports no stop either.
  mv::StopScope never{std::stop_token()};
  EXPECT_EQ(mv::StopScope::WatchCurrent([] {}), nullptr);
  EXPECT_FALSE(mv::StopScope::StopRequested());
}

}  // namespace
