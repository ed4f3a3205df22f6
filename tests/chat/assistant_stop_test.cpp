// ChatAssistant::Stop on the UI thread: the caller's own work keeps running while the worker
// threads end, so a worker that waits for the UI thread never deadlocks with it.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "chat/chat_assistant.h"
#include "chat/clock.h"
#include "chat_fixtures.h"
#include "support/wait_until.h"

namespace {

using chattest::FakePage;
using chattest::FakeServices;

constexpr int kLimitMs = 20000;

// Stands in for the window's UI queue: functions posted from any thread, run by whoever
// drains it (the UI thread).
class PostedWork {
 public:
  void Post(std::function<void()> fn) {
    std::lock_guard<std::mutex> lock(mu_);
    work_.push_back(std::move(fn));
  }
  int Posted() const {
    std::lock_guard<std::mutex> lock(mu_);
    return posted_ + static_cast<int>(work_.size());
  }
  void RunPending() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (work_.empty()) return;
        fn = std::move(work_.front());
        work_.pop_front();
        ++posted_;
      }
      fn();
    }
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> work_;
  int posted_ = 0;
};

mv::ChatOptions AllOptionsOn() {
  mv::ChatOptions o;
  o.welcome = o.thankGifts = o.robot = true;
  return o;
}

TEST(AssistantStop, AWorkerWaitingForThePostedWorkEndsWhileTheUiThreadStops) {
  FakePage page;
  // Every page request posts its part to the UI thread and waits until it has run there, as
  // a script request's reply reaches the window; cancelling does not end that wait.
  PostedWork ui;
  const std::thread::id uiThread = std::this_thread::get_id();
  std::atomic<bool> ranOnUiThread{true};
  page.ignoreCancel = true;
  page.onGet = [&] {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    ui.Post([&, ran] {
      if (std::this_thread::get_id() != uiThread) ranOnUiThread = false;
      ran->set_value();
    });
    done.wait();
  };
  const mv::ChatOptionsSnapshot options(AllOptionsOn());
  mv::ChatAssistant assistant(page, options);
  assistant.SetActivitySink(nullptr);
  assistant.SetClock(std::make_shared<mv::RealClock>(0.001));
  assistant.SetServices(std::make_shared<FakeServices>());
  assistant.SetDumpFolder("");
  assistant.Start();
  ASSERT_TRUE(mvtest::WaitUntil([&] { return ui.Posted() > 0; }, kLimitMs));

  auto stopped = std::async(std::launch::deferred, [&] {
    int calls = 0;
    assistant.Stop([&] {
      ++calls;
      ui.RunPending();
    });
    return calls;
  });
  EXPECT_GE(stopped.get(), 1);
  EXPECT_FALSE(assistant.Running());
  EXPECT_TRUE(ranOnUiThread.load());
}

TEST(AssistantStop, WhileWaitingIsNotCalledOnceTheThreadsHaveEnded) {
  FakePage page;
  const mv::ChatOptionsSnapshot options(AllOptionsOn());
  mv::ChatAssistant assistant(page, options);
  assistant.SetActivitySink(nullptr);
  assistant.SetClock(std::make_shared<mv::RealClock>(1000.0));  // every pause lasts long
  assistant.SetServices(std::make_shared<FakeServices>());
  assistant.SetDumpFolder("");
  assistant.Start();
  ASSERT_TRUE(mvtest::WaitUntil([&] { return !page.Calls().empty(); }, kLimitMs));
  int calls = 0;
  assistant.Stop([&] { ++calls; });
  EXPECT_FALSE(assistant.Running());
  // The pauses end at once; the wait between calls is a few milliseconds, never a spin.
  EXPECT_LT(calls, 1000);
  assistant.Stop([&] { ++calls; });  // already stopped: no waiting, no calls
  const int after = calls;
  assistant.Stop([&] { ++calls; });
  EXPECT_EQ(calls, after);
}

}  // namespace
