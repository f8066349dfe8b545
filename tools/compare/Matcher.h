#pragma once

#include "../decode/Fingerprinter.h"
#include "../common/Library.h"

namespace mirel_tool {

// A pair of fingerprints "match" when the library's Compare, started inside
// the best alignment, scores at least kMatchScore and follows the match over
// at least kMatchBlocks blocks (2 s).
constexpr int kMatchScore = 25;
constexpr int kMatchBlocks = 32;

struct BlockSpan {
  int start = 0;   // first block
  int length = 0;  // blocks
};

struct MatchResult {
  Alignment alignment;  // best offset over all offsets
  int score = 0;        // Compare's score, 99 for identical fingerprints
  int matchedBlocks = 0;
  BlockSpan inA;              // the matched region in A
  BlockSpan inB;              // and in B
  double bitErrorRate = 0.5;  // over the matched region at the best offset
  bool match = false;
};

// Aligns B against A over all offsets, then lets the library's Compare grow
// and score the match from the quietest 32 blocks of that alignment.
MatchResult MatchFingerprints(Fingerprint const& a, Fingerprint const& b, int minScore);

}  // namespace mirel_tool
