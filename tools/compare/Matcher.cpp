/*
 * Compares two fingerprints in two stages: aligning their hash words gives an offset, then
 * Compare, started inside that alignment, gives score and regions. An offset is a block's index in
 * A minus its index in B. Regions are clamped to the stored blocks before the error rate indexes
 * them.
 */
#include "Matcher.h"

#include <algorithm>

namespace mirel_tool {

namespace {

constexpr int kAnchorWindow = 32;

// The end comes from the unclamped start: of 100 blocks, start -5 and length 20 leave start 0 and
// length 15.
BlockSpan ClampSpan(int start, int length, int blocks) {
  int first = std::clamp(start, 0, blocks);
  int end = std::clamp(start + length, first, blocks);
  return BlockSpan{first, end - first};
}

// Bit error rate over the part of A's region that B covers at the offset.
double RegionBitErrorRate(HashWords const& a, HashWords const& b, int offset, BlockSpan inA) {
  long long errors = 0;
  long long blocks = 0;
  for (int i = inA.start; i < inA.start + inA.length; ++i) {
    int j = i - offset;
    if (j < 0 || j >= int(b.size())) continue;
    errors += __builtin_popcountll(a[size_t(i)] ^ b[size_t(j)]);
    ++blocks;
  }
  // With no common block there is nothing to divide by; 0.5 is what unrelated bits would average.
  return blocks > 0 ? double(errors) / (64.0 * blocks) : 0.5;
}

}  // namespace

MatchResult MatchFingerprints(Fingerprint const& a, Fingerprint const& b, int minScore) {
  MatchResult result;
  HashWords wordsA = ReadHashWords(a.buffer.get());
  HashWords wordsB = ReadHashWords(b.buffer.get());
  result.alignment = FindBestAlignment(wordsA, wordsB);
  if (!result.alignment.found) return result;
  int const offset = result.alignment.offset;
  int const window = std::min(kAnchorWindow, result.alignment.overlap);
  // The middle of the window: 16 blocks in for a full 32, less when the overlap is shorter.
  int const anchorA = QuietestWindowStart(wordsA, wordsB, offset, window) + window / 2;

  mirel::MatchRegion region{};
  region.startA = anchorA;
  region.startB = anchorA - offset;
  mirel::HashBuffer* recordA = AsHashBuffer(a.buffer.get());
  mirel::HashBuffer* recordB = AsHashBuffer(b.buffer.get());
  result.score = recordA->Compare(recordB, &region, nullptr, 0);
  result.matchedBlocks = region.matchCount;
  result.inA = ClampSpan(region.startA, region.lengthA, int(wordsA.size()));
  result.inB = ClampSpan(region.startB, region.lengthB, int(wordsB.size()));
  result.bitErrorRate = RegionBitErrorRate(wordsA, wordsB, offset, result.inA);
  result.match = result.score >= minScore && result.matchedBlocks >= kMatchBlocks;
  return result;
}

}  // namespace mirel_tool
