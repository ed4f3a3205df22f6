// The one way to run work away from the calling thread: a bounded pool of worker threads.
// Qt-free, so the core libraries and the Qt side (the browser view's event dispatch) share it.
//
// Two kinds of jobs, each with threads of its own, so that neither starves the other:
// - kQuick: short jobs that must not wait behind a slow one (the browser view's events).
// - kBlocking: jobs that wait on the network or on another process (site icons, reaping an
//   ended companion).  A pool full of slow transfers never holds up a quick job.
// Threads start on demand, up to each kind's bound, and are kept until Shutdown; jobs beyond
// the bound wait their turn in posting order.
//
// Every job runs inside a StopScope (base/stop_scope.h) whose token Shutdown stops: a
// transfer in flight ends at once, and Shutdown then waits for every job to finish (queued
// jobs that have not begun are dropped).  A job that throws is logged and the pool carries on.
//
// Thread-safety: every method may be called from any thread, except that Shutdown must not be
// called from one of the executor's own jobs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace mv {

class Executor {
 public:
  enum class Kind { kQuick, kBlocking };

  struct Limits {
    int quickThreads = 4;
    int blockingThreads = 16;
  };

  Executor();
  explicit Executor(Limits limits);
  ~Executor();  // Shutdown()
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  // The process-wide executor; the program shuts it down at exit (it is never destroyed).
  static Executor& Shared();

  // Queues `job`; false (and the job dropped unrun) once Shutdown has begun.
  bool Run(std::function<void()> job, Kind kind = Kind::kQuick);

  // Stops the jobs' token, drops queued jobs, waits for the running ones and ends the
  // threads.  Later Run calls are refused.  Idempotent.
  void Shutdown();

  // The token every job runs under; stopped by Shutdown.
  std::stop_token StopToken() const { return stop_.get_token(); }

  // Threads started so far for a kind (for tests).
  int ThreadCount(Kind kind) const;

 private:
  struct Lane {
    int bound = 1;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
    int idle = 0;
  };
  Lane& LaneOf(Kind kind) { return kind == Kind::kQuick ? quick_ : blocking_; }
  void Work(Lane& lane);

  mutable std::mutex mu_;  // guards the lanes and shutDown_
  std::condition_variable cv_;
  Lane quick_;
  Lane blocking_;
  bool shutDown_ = false;
  std::stop_source stop_;
};

}  // namespace mv
