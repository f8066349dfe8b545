#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace mirel_tool {

// How far the workers may run ahead of the one who takes the results: an
// input is started only when it is the next to be taken, or while fewer than
// `inputs` lie before it untaken and the results done but not taken weigh
// less than `weight`. The default never holds a worker back.
struct WorkAhead {
  std::size_t inputs = std::numeric_limits<std::size_t>::max();
  std::size_t weight = std::numeric_limits<std::size_t>::max();
};

// Produces the results of inputs 0 to count - 1 on worker threads and hands
// them out in input order, each as soon as it and those before it are done,
// so that a command prints (or writes) in the order its inputs were given
// while every core works. When the system refuses threads (a process
// limit) the work goes on with those that started; with none, Take produces
// each result itself, on the calling thread.
template <class Result>
class OrderedWork {
 public:
  using Produce = std::function<Result(std::size_t index)>;
  using Weigh = std::function<std::size_t(Result const&)>;

  OrderedWork(std::size_t count, std::size_t threads, Produce produce, WorkAhead ahead = {},
              Weigh weigh = nullptr)
      : produce_(std::move(produce)), weigh_(std::move(weigh)), ahead_(ahead), slots_(count) {
    try {
      while (workers_.size() < std::min(threads, count)) workers_.emplace_back([this] { Work(); });
    } catch (std::system_error const& refusal) {
      refusal_ = refusal.what();
    }
  }
  ~OrderedWork() {
    Stop();
    for (std::thread& worker : workers_) worker.join();
  }
  OrderedWork(OrderedWork const&) = delete;
  OrderedWork& operator=(OrderedWork const&) = delete;

  std::size_t Workers() const { return workers_.size(); }
  // Why fewer workers started than asked for; "" when all did.
  std::string const& WorkerRefusal() const { return refusal_; }
  bool Done() const { return taken_ == slots_.size(); }

  // The result of the next input, once it is done; rethrows what producing
  // it threw. Only while not Done().
  Result Take() {
    if (workers_.empty()) return produce_(taken_++);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return slots_[taken_].ready; });
    Slot slot = std::move(slots_[taken_]);
    slots_[taken_] = Slot();
    ++taken_;
    if (weigh_ && slot.result) waiting_ -= weigh_(*slot.result);
    changed_.notify_all();
    if (slot.failure) std::rethrow_exception(slot.failure);
    return std::move(*slot.result);
  }

  // Whether the next input's result is done, so that Take does not wait.
  bool NextReady() {
    if (Done()) return false;
    if (workers_.empty()) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    return slots_[taken_].ready;
  }

  // No input is started from now on; those under way are finished. For the
  // one who takes no more results: Take would wait for an input not started.
  void Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }

 private:
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr failure;
    bool ready = false;
  };

  bool MayStart(std::size_t index) const {
    return index == taken_ ||
           (index - taken_ < ahead_.inputs && waiting_ < ahead_.weight);
  }

  void Work() {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (stop_ || next_ >= slots_.size()) return;
        index = next_++;
        changed_.wait(lock, [&] { return stop_ || MayStart(index); });
        if (stop_) return;
      }
      Slot slot;
      try {
        slot.result.emplace(produce_(index));
      } catch (...) {
        slot.failure = std::current_exception();
      }
      slot.ready = true;
      std::lock_guard<std::mutex> lock(mutex_);
      if (weigh_ && slot.result) waiting_ += weigh_(*slot.result);
      slots_[index] = std::move(slot);
      changed_.notify_all();
    }
  }

  Produce produce_;
  Weigh weigh_;
  WorkAhead ahead_;
  std::vector<Slot> slots_;
  std::vector<std::thread> workers_;
  std::string refusal_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;     // the next input a worker starts
  std::size_t taken_ = 0;    // the next input Take hands out
  std::size_t waiting_ = 0;  // weight of the results done and not taken
  bool stop_ = false;
};

}  // namespace mirel_tool
