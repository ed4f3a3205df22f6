// A small pool of worker threads that runs queued jobs (the browser view's event dispatch).
// Threads are started on demand up to a fixed number and then kept; the pool lives for the
// whole process.  Qt-free.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace mv {

class JobPool {
 public:
  static JobPool& Instance();  // process-wide pool of up to kMaxThreads threads

  static constexpr int kMaxThreads = 4;

  void Run(std::function<void()> job);

 private:
  JobPool() = default;
  void Worker();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  int threads_ = 0;
  int idle_ = 0;
};

}  // namespace mv
