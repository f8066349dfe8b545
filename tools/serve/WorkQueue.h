#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mirel_tool {

// The connections of the service and the threads that serve them. Each
// accepted connection is one job. Up to `workers` jobs run at once and up
// to `waiting` more wait for a worker; a connection beyond that goes to the
// shedding threads, which read its request and answer 503 at once
// (OnSheddingThread() tells the request handlers). When even the shedding
// threads have kShedWaiting connections before it, the accepting thread
// waits: the kernel's backlog holds the next ones.
class WorkQueue : public httplib::TaskQueue {
 public:
  WorkQueue(int workers, int waiting);
  ~WorkQueue() override;

  void enqueue(std::function<void()> job) override;
  // Serves every connection already accepted, then ends the threads.
  void shutdown() override;

  // Connections accepted that no worker has taken yet.
  std::size_t Waiting() const;
  // True on the thread that answers connections the queue has no room for.
  static bool OnSheddingThread();

 private:
  struct Lane {
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> threads;
  };
  void Serve(Lane& lane, bool shedding);

  static constexpr std::size_t kShedWaiting = 256;
  static constexpr int kShedThreads = 2;

  std::size_t const workers_;
  std::size_t const capacity_;
  std::size_t busy_ = 0;  // workers serving a connection
  mutable std::mutex mutex_;
  std::condition_variable jobReady_;
  std::condition_variable roomMade_;
  bool stopping_ = false;
  Lane work_;
  Lane shed_;
};

}  // namespace mirel_tool
