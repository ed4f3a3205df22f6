/*
 * Runs work on a detached thread and returns its result, or the empty result as soon as
 * stop->Stopped() answers true, checked every 20 ms.
 */
#include "chat/abandonable.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "chat/clock.h"

namespace mv {
namespace {

// How often a waiting caller looks at the stop clock.
constexpr auto kStopCheck = std::chrono::milliseconds(20);

struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Bytes result;
};

}  // namespace

Bytes RunAbandonable(std::function<Bytes()> work, const Clock* stop) {
  if (!stop) return work();
  if (stop->Stopped()) return Bytes();
  auto outcome = std::make_shared<Outcome>();
  // The thread holds the Outcome through a shared pointer, so a caller that returns early does not
  // free what the thread still writes.
  std::thread([outcome, work = std::move(work)] {
    Bytes result = work();
    std::lock_guard<std::mutex> lock(outcome->mu);
    outcome->result = std::move(result);
    outcome->done = true;
    outcome->cv.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(outcome->mu);
  while (!outcome->done) {
    if (stop->Stopped()) return Bytes();
    outcome->cv.wait_for(lock, kStopCheck);
  }
  return std::move(outcome->result);
}

}  // namespace mv
