#pragma once

#include <cstddef>
#include <vector>

#include "../core/Export.h"
#include "Alignment.h"

namespace korvane::mirel {

// Two fingerprints match at an offset when HashBuffer::Compare, started
// inside that alignment, scores at least kMatchScore and the matched region
// holds at least kMatchBlocks blocks (2 s) that are not silent.
//
// The score is 100 x (1 - 2 x bit error rate) of the blocks Compare follows,
// 99 for identical fingerprints and about 0 for unrelated audio; how
// recordings, their degraded copies and unrelated audio score is measured in
// docs/cli.md ("Match threshold", "Short inputs").
constexpr int kMatchScore = 25;
constexpr int kMatchBlocks = 32;

// A run of blocks: [start, start + length); none when length is 0.
struct BlockSpan {
  int start = 0;
  int length = 0;
  int End() const { return start + length; }
  bool Empty() const { return length <= 0; }
};

struct MatchOptions {
  int minScore = kMatchScore;
  // Matched blocks a match needs, at least 1; also the shortest overlap that
  // the alignment search considers. Below kMatchBlocks unrelated audio
  // matches more often (docs/cli.md, "Short inputs").
  int minBlocks = kMatchBlocks;
  int count = 1;  // distinct offsets judged, best first
  int minSeparation = kMinOffsetSeparation;
};

// The verdict on one offset of B within A.
struct FingerprintMatch {
  Alignment alignment;  // the offset, with the errors over its whole overlap
  int score = 0;        // Compare's score from inside the alignment
  // The matched region in A and the same blocks in B, always at the
  // alignment's offset (inB.start == inA.start - offset): where the two agree
  // around the place Compare started from. None when no block that is not
  // silent agrees.
  BlockSpan inA;
  BlockSpan inB;
  int matchedBlocks = 0;  // blocks of the region that are not silent
  int silentBlocks = 0;   // agreeing blocks left out as silent in either
  // Differing bits per bit over the matched region; without one, over the
  // whole overlap (HasRegion tells which).
  double bitErrorRate = 0.0;
  bool match = false;

  bool HasRegion() const { return !inA.Empty(); }
};

// Whether a fingerprint of this many blocks is long enough to match
// anything under `options`.
MIREL_API bool LongEnoughToMatch(std::size_t blocks, MatchOptions const& options = MatchOptions());

// The options' count best distinct offsets of B within A (FindAlignments,
// with minBlocks as the shortest overlap), each judged; best first. Empty
// when the two cannot be aligned (either empty or too long).
MIREL_API std::vector<FingerprintMatch> MatchFingerprints(
    HashWordSpan a, HashWordSpan b, MatchOptions const& options = MatchOptions());

// The verdict on one alignment, for example an offset found elsewhere and
// scored with ScoreOffset.
MIREL_API FingerprintMatch JudgeAlignment(HashWordSpan a, HashWordSpan b,
                                          Alignment const& alignment,
                                          MatchOptions const& options = MatchOptions());

}  // namespace korvane::mirel
