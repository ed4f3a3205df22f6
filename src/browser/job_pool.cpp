#include "browser/job_pool.h"

#include <thread>

namespace mv {

JobPool& JobPool::Instance() {
  static JobPool* pool = new JobPool;  // kept until exit: jobs may still be running then
  return *pool;
}

void JobPool::Run(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mu_);
  jobs_.push_back(std::move(job));
  if (idle_ == 0 && threads_ < kMaxThreads) {
    ++threads_;
    std::thread([this] { Worker(); }).detach();
  } else {
    cv_.notify_one();
  }
}

void JobPool::Worker() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    while (jobs_.empty()) {
      ++idle_;
      cv_.wait(lock);
      --idle_;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // release what the job holds before taking the lock again
    lock.lock();
  }
}

}  // namespace mv
