#pragma once

// Offsets and their overlaps, and the choice of the best few: shared by the
// alignment search and its offset votes.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <queue>
#include <set>
#include <vector>

namespace korvane::mirel::alignment {

// Offsets from lowest to highest, both included, on A's time line.
struct OffsetRange {
  int lowest = 0;
  int highest = -1;
  bool Contains(long long offset) const { return offset >= lowest && offset <= highest; }
  long long Size() const { return highest >= lowest ? 1LL + highest - lowest : 0; }
};

// Blocks of A that B covers at `offset`: [first, end).
struct Overlap {
  long long first = 0;
  long long end = 0;
  long long Length() const { return end > first ? end - first : 0; }
};

inline Overlap OverlapOnA(std::size_t sizeA, std::size_t sizeB, long long offset) {
  long long const first = offset > 0 ? offset : 0;
  long long const end =
      std::min<long long>(static_cast<long long>(sizeA), offset + static_cast<long long>(sizeB));
  return Overlap{first, end};
}

// Offsets taken in turn, each only when it lies at least `spacing` blocks
// from every offset taken before.
class SpacedOffsets {
 public:
  explicit SpacedOffsets(int spacing) : spacing_(spacing) {}

  bool Take(int offset) {
    auto const after = taken_.lower_bound(offset);
    if (after != taken_.end() && static_cast<long long>(*after) - offset < spacing_) return false;
    if (after != taken_.begin() && offset - static_cast<long long>(*std::prev(after)) < spacing_)
      return false;
    taken_.insert(after, offset);
    return true;
  }
  std::size_t Size() const { return taken_.size(); }

 private:
  int spacing_;
  std::set<int> taken_;
};

// The `keep` best of the values offered, by `better` (a strict order);
// Take() gives them best first.
template <class T, class Better>
class BestKept {
 public:
  BestKept(std::size_t keep, Better better) : keep_(keep), better_(better), kept_(better) {}

  void Offer(T const& value) {
    if (kept_.size() < keep_) {
      kept_.push(value);
    } else if (keep_ > 0 && better_(value, kept_.top())) {
      kept_.pop();
      kept_.push(value);
    }
  }

  std::vector<T> Take() {
    std::vector<T> best;
    best.reserve(kept_.size());
    for (; !kept_.empty(); kept_.pop()) best.push_back(kept_.top());
    std::reverse(best.begin(), best.end());
    return best;
  }

 private:
  std::size_t keep_;
  Better better_;
  // The worst kept on top.
  std::priority_queue<T, std::vector<T>, Better> kept_;
};

}  // namespace korvane::mirel::alignment
