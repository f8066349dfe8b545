#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "../core/Export.h"

namespace korvane::mirel {

class DataRecord;

// The hash words of a fingerprint, one per block, in block order.
using HashWords = std::vector<std::uint64_t>;

// A read-only view of hash words that someone else owns: a HashWords vector,
// or any run of 64-bit words (pointer and count), such as words read from a
// database. The words must outlive the view.
class HashWordSpan {
 public:
  HashWordSpan() = default;
  HashWordSpan(std::uint64_t const* words, std::size_t count)
      : words_(count > 0 ? words : nullptr), count_(words != nullptr ? count : 0) {}
  HashWordSpan(HashWords const& words) : HashWordSpan(words.data(), words.size()) {}  // NOLINT

  std::uint64_t const* data() const { return words_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  std::uint64_t operator[](std::size_t index) const { return words_[index]; }

 private:
  std::uint64_t const* words_ = nullptr;
  std::size_t count_ = 0;
};

// The hash words of a record: the first 8 bytes of each block, little-endian
// (a shorter block gives what it has, the rest of the word zero), the words
// that Compare, Verify and Align measure.
MIREL_API HashWords HashWordsOf(DataRecord* record);

// One offset of B on A's time line: at offset k, block j of B lies over
// block j + k of A (k < 0 when B starts before A).
struct Alignment {
  bool found = false;
  int offset = 0;
  int overlap = 0;          // blocks in common at that offset
  long long bitErrors = 0;  // differing bits over the overlap
  // How far below chance the errors are: (bits/2 - errors) / sqrt(bits) over
  // the overlap, half the standard deviations of a fair coin's errors.
  double significance = 0.0;

  // Differing bits per bit of the overlap; 0 without overlap.
  MIREL_API double BitErrorRate() const;
  int FirstBlockA() const { return offset > 0 ? offset : 0; }
  int FirstBlockB() const { return offset < 0 ? -offset : 0; }
};

// Overlaps shorter than this many blocks (2 s) are not considered, unless one
// fingerprint is itself shorter.
constexpr int kMinOverlapBlocks = 32;

// Distinct offsets lie at least this many blocks (1 s) apart. The agreement
// of a true offset fades within two or three blocks on either side, so a
// second offset this far away is another place where B lies, such as a
// repeated chorus.
constexpr int kMinOffsetSeparation = 16;

// Fingerprints longer than this many blocks (about 291 hours, eight times
// the longest hash file) are not aligned.
constexpr std::size_t kMaxAlignmentBlocks = std::size_t{1} << 24;

struct AlignmentOptions {
  int count = 1;                             // how many distinct offsets to return
  int minOverlap = kMinOverlapBlocks;        // shortest overlap considered, at least 1
  int minSeparation = kMinOffsetSeparation;  // blocks between two returned offsets, at least 1
  // Only offsets within [lowestOffset, highestOffset] are considered, for
  // example to verify a candidate offset found elsewhere.
  int lowestOffset = -(1 << 30);
  int highestOffset = 1 << 30;
};

// The `count` best distinct offsets of B within A, best first: ranked by
// significance, (bits/2 - errors) / sqrt(bits) over the overlap, so that a
// long overlap with few errors beats a short one with as few, and pure
// chance scores about 0; equal significance goes to the lower offset. Each
// returned offset is at least minSeparation blocks from every better one, and
// each carries its exact overlap, bit errors and significance.
//
// Offsets are those at which the two overlap by at least minOverlap blocks
// (or by all of the shorter one) and that lie in the options' range. Fewer
// than `count` come back when there are not as many distinct offsets; none
// when either side is empty or longer than kMaxAlignmentBlocks.
//
// Every offset is scored while that costs at most 512 million block
// comparisons (a 10 s clip against 36 hours, or two fingerprints of 23
// minutes). Beyond that the search votes for offsets: each word is cut into
// pieces (eight of 8 bits, or four of 16 bits for longer inputs), an index of
// the shorter side's pieces finds every equal piece of the longer side, and
// each equal pair votes for the offset between its blocks. The offsets whose
// votes stand out most against chance for their overlap are then scored
// exactly, each moved to the neighbour of higher significance while there is
// one. The votes and the exact scoring each stay within a fixed budget for
// any length (two 36-hour fingerprints take well under a second on one
// core), and the results depend only on the words. docs/library.md
// ("Alignment") tells more.
MIREL_API std::vector<Alignment> FindAlignments(
    HashWordSpan a, HashWordSpan b, AlignmentOptions const& options = AlignmentOptions());

// The best of FindAlignments with the default options; found is false when
// there is none.
MIREL_API Alignment FindBestAlignment(HashWordSpan a, HashWordSpan b);

// Exact errors and significance at one offset (found is false without overlap).
MIREL_API Alignment ScoreOffset(HashWordSpan a, HashWordSpan b, int offset);

// Bit errors of every block of the overlap at `offset`, in the order of A.
MIREL_API std::vector<int> BlockErrors(HashWordSpan a, HashWordSpan b, int offset);

// The start (on A) of the `window` consecutive overlapping blocks with the
// fewest bit errors at `offset`: a place well inside the match.
MIREL_API int QuietestWindowStart(HashWordSpan a, HashWordSpan b, int offset, int window);

}  // namespace korvane::mirel
