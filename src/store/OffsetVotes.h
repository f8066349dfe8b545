#pragma once

// Candidate offsets of one fingerprint within another, found by voting on
// equal pieces of their hash words. Used by the alignment search when scoring
// every offset would cost too much.

#include <algorithm>
#include <cstddef>
#include <set>
#include <vector>

#include <mirel/store/Alignment.h>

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
  long long const end = std::min<long long>(static_cast<long long>(sizeA),
                                            offset + static_cast<long long>(sizeB));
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

// Up to `limit` offsets of `range`, most promising first, any two at least
// `spacing` apart. Every hash word is cut into pieces; each piece of the
// longer fingerprint that equals the same piece of a block of the shorter one
// votes for the offset between the two blocks. Pieces that too many blocks
// share (silence, steady tones) do not vote, and only every s-th block of the
// longer side votes when all would cast more than a fixed number of votes.
// An offset is ranked by how far the votes at it and its two neighbours
// stand above what chance gives an overlap of its length. Deterministic:
// ties go to the lower offset.
std::vector<int> VoteForOffsets(HashWordSpan a, HashWordSpan b, OffsetRange range, int spacing,
                                std::size_t limit);

}  // namespace korvane::mirel::alignment
