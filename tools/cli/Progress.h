#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace mirel_tool {

// A progress bar on standard error for work whose size is known: shown only
// when standard error is a terminal, not before the work has taken about a
// second (short jobs stay quiet), at most ten times a second, and erased at
// the end. Thread-safe: several workers may report their parts at once.
class Progress {
 public:
  // `parts` weights, one per piece of work (e.g. file sizes); `enabled` false
  // (--quiet) keeps it silent.
  Progress(std::vector<double> parts, bool enabled);
  ~Progress();

  // Part `index` is `done` (0 to 1) complete.
  void Update(size_t index, double done);
  // Erases the bar so that a message can be printed; the next update draws
  // it again.
  void Erase();
  void Finish();

  // While one lives, the bar stays erased, so that lines printed to either
  // stream meanwhile are never drawn over; standard output is flushed before
  // the bar may return.
  class Held {
   public:
    explicit Held(Progress& progress);
    ~Held();
    Held(Held const&) = delete;
    Held& operator=(Held const&) = delete;

   private:
    Progress& progress_;
  };

  static bool TerminalAttached();
  // The weight of one input: its size in bytes when it is a regular file,
  // else 1 (standard input, pipes, unreadable paths).
  static double FileWeight(std::string const& path);

 private:
  void Draw(double fraction);
  void EraseLocked();

  std::mutex mutex_;
  std::vector<double> parts_;
  std::vector<double> done_;
  double total_ = 0.0;
  bool enabled_;
  bool shown_ = false;
  bool held_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace mirel_tool
