/*
 * Runs submitted jobs on a fixed set of threads that share one locked queue, counting queued and
 * running jobs together against a single limit.
 */
#include "WorkerPool.h"

namespace mirel_tool {

WorkerPool::WorkerPool(int workers, int waiting)
    : capacity_(static_cast<std::size_t>(workers) + static_cast<std::size_t>(waiting)) {
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { Serve(); });
}

WorkerPool::~WorkerPool() { Shutdown(); }

bool WorkerPool::TrySubmit(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With 2 workers and 3 waiting, the sixth unfinished job is refused.
    if (stopping_ || busy_ + jobs_.size() >= capacity_) return false;
    jobs_.push_back(std::move(job));
  }
  jobReady_.notify_one();
  return true;
}

void WorkerPool::Shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  jobReady_.notify_all();
  for (std::thread& thread : threads_) thread.join();
  // Leaves nothing to join when the destructor calls this again.
  threads_.clear();
}

void WorkerPool::Serve() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      jobReady_.wait(lock, [this] { return !jobs_.empty() || stopping_; });
      // Empty here means stopping, so queued jobs still run first.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++busy_;
    }
    job();
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
  }
}

}  // namespace mirel_tool
