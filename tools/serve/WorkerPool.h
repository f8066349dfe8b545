#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirel_tool {

// The threads that run handlers: `workers` jobs at once, up to `waiting`
// more in line. A job beyond that is refused at once, so that its client
// hears 503 instead of waiting without end. Connections hold no worker:
// a job is one request whose head and body are already read.
class WorkerPool {
 public:
  WorkerPool(int workers, int waiting);
  ~WorkerPool();
  WorkerPool(WorkerPool const&) = delete;
  WorkerPool& operator=(WorkerPool const&) = delete;

  // False when every worker is busy and the line is full.
  bool TrySubmit(std::function<void()> job);
  // Runs the jobs in line, then ends the threads.
  void Shutdown();

 private:
  void Serve();

  std::size_t const capacity_;
  std::size_t busy_ = 0;
  std::mutex mutex_;
  std::condition_variable jobReady_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace mirel_tool
