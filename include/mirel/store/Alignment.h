#pragma once

#include <cstdint>
#include <vector>

#include "../core/Export.h"

namespace korvane::mirel {

// The hash words of a fingerprint, one per block, in block order.
using HashWords = std::vector<std::uint64_t>;

// Offsets are counted in blocks on A's time line: at offset k, block j of B
// lies over block j + k of A (k < 0 when B starts before A).
struct Alignment {
  bool found = false;
  int offset = 0;
  int overlap = 0;          // blocks in common at that offset
  long long bitErrors = 0;  // differing bits over the overlap
  double evidence = 0.0;    // how far below chance the errors are, in standard deviations

  MIREL_API double BitErrorRate() const;
  int FirstBlockA() const { return offset > 0 ? offset : 0; }
  int FirstBlockB() const { return offset < 0 ? -offset : 0; }
};

// Overlaps shorter than this many blocks (2 s) are not considered, unless one
// fingerprint is itself shorter.
constexpr int kMinOverlapBlocks = 32;

// The offset at which the two fingerprints agree most, over every offset at
// which they overlap by at least kMinOverlapBlocks blocks (or by all of the
// shorter one). Offsets are ranked by evidence: (bits/2 - errors) / sqrt(bits)
// over the overlap, so a long overlap with few errors beats a short one with
// as few, and pure chance scores about 0.
//
// Every offset is scored exhaustively while the work (overlap pairs summed over
// all offsets) stays below about 64 million block comparisons. Beyond that each
// offset is first scored on every s-th block of its overlap, s chosen to keep
// the work within that budget, and the 16 best offsets are then rescored over
// their whole overlap together with their neighbours within s blocks.
MIREL_API Alignment FindBestAlignment(HashWords const& a, HashWords const& b);

// Exact errors and evidence at one offset (found is false without overlap).
MIREL_API Alignment ScoreOffset(HashWords const& a, HashWords const& b, int offset);

// Bit errors of every block of the overlap at `offset`, in the order of A.
MIREL_API std::vector<int> BlockErrors(HashWords const& a, HashWords const& b, int offset);

// The start (on A) of the `window` consecutive overlapping blocks with the
// fewest bit errors at `offset`: a place well inside the match.
MIREL_API int QuietestWindowStart(HashWords const& a, HashWords const& b, int offset, int window);

}  // namespace korvane::mirel
