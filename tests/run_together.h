#pragma once

// Starts `count` threads that wait for one another and then run
// `body(index)` at the same moment, and joins them.

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

inline void RunTogether(int count, std::function<void(int)> const& body) {
  std::atomic<int> waiting{count};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      while (waiting.load() > 0) std::this_thread::yield();
      body(t);
    });
  }
  for (std::thread& thread : threads) thread.join();
}
