/*
 * Runs background jobs on two lanes, quick and blocking, each with its own job queue and a bounded
 * set of worker threads that are started lazily as jobs arrive. One mutex and one condition
 * variable serve both lanes. Each worker takes jobs from the front of its lane's queue and runs
 * them outside the lock, logging any exception. Shutdown ends the workers and drops jobs not yet
 * started; Run after it returns false.
 */
#include "base/executor.h"

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "base/stop_scope.h"

namespace mv {

Executor::Executor() : Executor(Limits{}) {}

Executor::Executor(Limits limits) {
  // Each bound is at least one, so a limit of 0 or -3 still allows one worker.
  quick_.bound = std::max(1, limits.quickThreads);
  blocking_.bound = std::max(1, limits.blockingThreads);
}

Executor::~Executor() { Shutdown(); }

Executor& Executor::Shared() {
  static Executor* executor = new Executor;  // never destroyed: Shutdown ends its threads
  return *executor;
}

bool Executor::Run(std::function<void()> job, Kind kind) {
  std::lock_guard<std::mutex> lock(mu_);
  if (shutDown_) return false;
  Lane& lane = LaneOf(kind);
  lane.jobs.push_back(std::move(job));
  // A thread is started only when no worker of this lane is waiting. The new worker finds the job
  // on its own, so no notify is needed.
  if (lane.idle == 0 && static_cast<int>(lane.threads.size()) < lane.bound) {
    try {
      lane.threads.emplace_back([this, &lane] { Work(lane); });
      return true;
    } catch (const std::system_error& e) {
      // The threads already there take the job in turn.
      MV_LOG_WARNING(log::kApp) << "no new worker thread: " << e.what();
    }
  }
  // Both lanes share cv_, so every idle worker wakes. A worker whose own queue is empty waits
  // again.
  cv_.notify_all();
  return true;
}

void Executor::Work(Lane& lane) {
  StopScope scope(stop_.get_token());
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    // Counted before waiting, so that Run sees this worker as available while it sleeps.
    ++lane.idle;
    cv_.wait(lock, [&] { return shutDown_ || !lane.jobs.empty(); });
    --lane.idle;
    if (shutDown_) return;
    std::function<void()> job = std::move(lane.jobs.front());
    lane.jobs.pop_front();
    lock.unlock();
    try {
      job();
    } catch (const std::exception& e) {
      MV_LOG_WARNING(log::kApp) << "a background job failed: " << e.what();
    } catch (...) {
      MV_LOG_WARNING(log::kApp) << "a background job failed";
    }
    job = nullptr;  // release what the job holds before taking the lock again
    lock.lock();
  }
}

void Executor::Shutdown() {
  std::vector<std::thread> threads;
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // A second call, such as the destructor after an explicit Shutdown, returns at once.
    if (shutDown_) return;
    shutDown_ = true;
    for (Lane* lane : {&quick_, &blocking_}) {
      for (auto& t : lane->threads) threads.push_back(std::move(t));
      lane->threads.clear();
      for (auto& j : lane->jobs) dropped.push_back(std::move(j));
      lane->jobs.clear();
    }
  }
  stop_.request_stop();
  cv_.notify_all();
  // Joined after the lock is released, because each worker must take mu_ to see shutDown_ and
  // return.
  for (std::thread& t : threads) t.join();
  dropped.clear();  // what the dropped jobs hold goes here, outside the lock
}

int Executor::ThreadCount(Kind kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>((kind == Kind::kQuick ? quick_ : blocking_).threads.size());
}

}  // namespace mv
