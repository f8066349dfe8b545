/*
 * Runs accepted connections on two sets of threads, one that serves them and one that turns away
 * the overflow. enqueue picks the lane under the mutex, and the threads of each lane loop in
 * Serve, taking jobs in arrival order. The lanes share one mutex and one jobReady_ condition, and
 * shutdown lets both drain before it joins them.
 */
#include "WorkQueue.h"

namespace mirel_tool {

namespace {

// Set once by each pool thread on entering Serve; false on threads the queue did not start.
thread_local bool sheddingThread = false;

}  // namespace

WorkQueue::WorkQueue(int workers, int waiting)
    : workers_(static_cast<std::size_t>(workers)), capacity_(static_cast<std::size_t>(waiting)) {
  for (int i = 0; i < workers; ++i) work_.threads.emplace_back([this] { Serve(work_, false); });
  for (int i = 0; i < kShedThreads; ++i) shed_.threads.emplace_back([this] { Serve(shed_, true); });
}

// Needed even after an error path: destroying a std::thread that was not joined ends the program.
// A second shutdown finds no threads and returns.
WorkQueue::~WorkQueue() { shutdown(); }

void WorkQueue::enqueue(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  // With 4 workers and 8 waiting, the 13th unfinished connection is shed. Taking a job moves it
  // from the queue to busy_ under one lock, so the sum does not dip in between.
  if (busy_ + work_.jobs.size() < workers_ + capacity_) {
    work_.jobs.push_back(std::move(job));
  } else {
    roomMade_.wait(lock, [this] { return shed_.jobs.size() < kShedWaiting || stopping_; });
    shed_.jobs.push_back(std::move(job));
  }
  // Both lanes wait on this condition, so waking a single thread could pick one of the wrong lane
  // and leave the job lying.
  jobReady_.notify_all();
}

void WorkQueue::shutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && work_.threads.empty()) return;
    stopping_ = true;
  }
  jobReady_.notify_all();
  roomMade_.notify_all();
  for (Lane* lane : {&work_, &shed_}) {
    // The mutex is free here because the threads need it to finish. A pool thread must not call
    // shutdown, since it would join itself.
    for (std::thread& thread : lane->threads) thread.join();
    lane->threads.clear();
  }
}

std::size_t WorkQueue::Waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return work_.jobs.size();
}

bool WorkQueue::OnSheddingThread() { return sheddingThread; }

void WorkQueue::Serve(Lane& lane, bool shedding) {
  sheddingThread = shedding;
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      jobReady_.wait(lock, [&] { return !lane.jobs.empty() || stopping_; });
      // An empty lane after the wait means stopping_ is set, so a thread leaves only when its lane
      // is drained.
      if (lane.jobs.empty()) return;
      job = std::move(lane.jobs.front());
      lane.jobs.pop_front();
      if (shedding) roomMade_.notify_all();
      if (!shedding) ++busy_;
    }
    // Runs without the lock, so a slow connection holds up neither enqueue nor the other threads.
    job();
    if (!shedding) {
      std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
  }
}

}  // namespace mirel_tool
