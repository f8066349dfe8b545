/*
 * Draws a weighted progress bar on standard error. Workers report through Update, which stores
 * each part's fraction and now and then sums them for Draw. Everything from the stored fractions
 * to the flags for a visible bar and a hold is shared under one mutex, which Draw and EraseLocked
 * expect their caller to hold. Finish switches the bar off for good, and the destructor calls it
 * again harmlessly.
 */
#include "Progress.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace mirel_tool {

namespace {

constexpr auto kQuietStart = std::chrono::milliseconds(1000);
constexpr auto kRedrawEvery = std::chrono::milliseconds(100);
constexpr int kBarWidth = 40;

}  // namespace

bool Progress::TerminalAttached() { return isatty(STDERR_FILENO) == 1; }

double Progress::FileWeight(std::string const& path) {
  struct stat info {};
  bool sized = path != "-" && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  return sized && info.st_size > 1 ? double(info.st_size) : 1.0;
}

Progress::Progress(std::vector<double> parts, bool enabled)
    : parts_(std::move(parts)), done_(parts_.size(), 0.0), enabled_(enabled && TerminalAttached()) {
  for (double part : parts_) total_ += part;
  start_ = lastDraw_ = std::chrono::steady_clock::now();
}

Progress::~Progress() { Finish(); }

void Progress::Update(size_t index, double done) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enabled_ || index >= parts_.size()) return;
  done_[index] = done;
  // The fraction is already stored, so progress made during a hold shows up in the first draw
  // after it.
  if (held_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - start_ < kQuietStart || now - lastDraw_ < kRedrawEvery) return;
  lastDraw_ = now;
  double finished = 0.0;
  // With weights 300 and 100 and only the first part half done, this gives 150 of 400, or 0.375:
  // 15 of the 40 cells and "38%" after rounding.
  for (size_t i = 0; i < parts_.size(); ++i) finished += parts_[i] * done_[i];
  Draw(total_ > 0 ? finished / total_ : 0.0);
}

void Progress::Draw(double fraction) {
  int filled = static_cast<int>(fraction * kBarWidth + 0.5);
  char bar[kBarWidth + 1];
  for (int i = 0; i < kBarWidth; ++i) bar[i] = i < filled ? '#' : '-';
  bar[kBarWidth] = '\0';
  std::fprintf(stderr, "\r[%s] %3d%%", bar, static_cast<int>(fraction * 100.0 + 0.5));
  std::fflush(stderr);
  shown_ = true;
}

// Does not lock, because its callers already own the non-recursive mutex and a second lock would
// deadlock.
void Progress::EraseLocked() {
  if (shown_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    shown_ = false;
  }
}

void Progress::Erase() {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseLocked();
}

Progress::Held::Held(Progress& progress) : progress_(progress) {
  std::lock_guard<std::mutex> lock(progress_.mutex_);
  progress_.EraseLocked();
  progress_.held_ = true;
}

Progress::Held::~Held() {
  std::fflush(stdout);
  std::lock_guard<std::mutex> lock(progress_.mutex_);
  progress_.held_ = false;
}

void Progress::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  EraseLocked();
  enabled_ = false;
}

}  // namespace mirel_tool
