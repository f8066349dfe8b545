// The match decision: Compare from inside each alignment, a matched region
// that lies at the alignment's offset, and the verdict.

#include <gtest/gtest.h>
#include <mirel/mirel.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hash_words.h"

using namespace korvane::mirel;
using namespace korvane::mirel::testing;

namespace {

// Each bit flipped with probability 1/4.
HashWords Noisy(HashWords words, unsigned seed) {
  return WithBitErrors(std::move(words), 0.25, seed);
}

// Block i of B lies beside block i + offset of A, which bounds the region by the overlap. A clip
// of 100 blocks at 661 in a recording of 3000 may cover 661 up to 761 in A; swapped, the offset is
// -661 and A's part must stay within 0 to 100. A failed ASSERT leaves only this helper, and the
// calling test goes on.
void ExpectRegionAtTheOffset(FingerprintMatch const& match, size_t sizeA, size_t sizeB) {
  ASSERT_TRUE(match.HasRegion());
  int const offset = match.alignment.offset;
  EXPECT_EQ(match.inA.start - match.inB.start, offset);
  EXPECT_EQ(match.inA.length, match.inB.length);
  EXPECT_GE(match.inA.start, std::max(0, offset));
  EXPECT_LE(match.inA.End(), std::min(int(sizeA), offset + int(sizeB)));
  EXPECT_GE(match.inB.start, 0);
  // Within a region each block counts either as matched or as silent.
  EXPECT_EQ(match.matchedBlocks + match.silentBlocks, match.inA.length);
}

TEST(FingerprintMatch, ClipsMatchWithTheirRegionAtTheOffset) {
  struct Case {
    size_t start, length;
    bool noisy;
  };
  HashWords recording = RandomWords(3000, 1);
  // The cases cover a clip inside the recording, one at its very start, one ending on its last
  // block (2900 + 100 = 3000), and noisy clips down to 40 blocks.
  for (Case c : {Case{661, 100, false}, Case{0, 200, false}, Case{2900, 100, false},
                 Case{1234, 300, true}, Case{17, 40, true}}) {
    SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length));
    HashWords clip = Slice(recording, c.start, c.length);
    if (c.noisy) clip = Noisy(clip, unsigned(c.start));
    for (bool swapped : {false, true}) {
      HashWords const& a = swapped ? clip : recording;
      HashWords const& b = swapped ? recording : clip;
      std::vector<FingerprintMatch> found = MatchFingerprints(a, b);
      ASSERT_EQ(found.size(), 1u);
      FingerprintMatch const& match = found[0];
      // Swapping the arguments only turns the sign of the offset.
      EXPECT_EQ(match.alignment.offset, swapped ? -int(c.start) : int(c.start));
      EXPECT_TRUE(match.match);
      ExpectRegionAtTheOffset(match, a.size(), b.size());
      if (!c.noisy) {
        // A clean copy agrees over all of itself, first and last block too.
        EXPECT_EQ(match.score, 99);
        EXPECT_EQ(match.matchedBlocks, int(c.length));
        EXPECT_EQ(match.bitErrorRate, 0.0);
      } else {
        // Noise may cost a few blocks, but over nine tenths must remain: more than 270 of 300, or
        // more than 36 of 40.
        EXPECT_GT(match.matchedBlocks, int(c.length) * 9 / 10);
        EXPECT_NEAR(match.bitErrorRate, 0.25, 0.05);
      }
    }
  }
}

TEST(FingerprintMatch, MinimumBlocksDecideShortCopies) {
  HashWords recording = RandomWords(2000, 2);
  struct Case {
    size_t length;
    int minBlocks;
    bool match;
  };
  // The first two cases pin the default minimum between 31 and 32 blocks; the others show that the
  // caller's minimum replaces it in either direction.
  for (Case c :
       {Case{32, kMatchBlocks, true}, Case{31, kMatchBlocks, false}, Case{24, kMatchBlocks, false},
        Case{24, 24, true}, Case{16, 16, true}, Case{100, 101, false}}) {
    SCOPED_TRACE(std::to_string(c.length) + " blocks, " + std::to_string(c.minBlocks) + " needed");
    HashWords clip = Slice(recording, 500, c.length);
    MatchOptions options;
    options.minBlocks = c.minBlocks;
    EXPECT_EQ(LongEnoughToMatch(clip.size(), options), int(c.length) >= c.minBlocks);
    std::vector<FingerprintMatch> found = MatchFingerprints(recording, clip, options);
    // A copy that is too short is still reported with its offset and matched blocks; only the
    // verdict changes.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].alignment.offset, 500);
    EXPECT_EQ(found[0].matchedBlocks, int(c.length));
    EXPECT_EQ(found[0].match, c.match);
  }
}

TEST(FingerprintMatch, WhatIsReportedWithoutAMatchedRegion) {
  // Two identical blocks: Compare needs a block on either side of each it
  // scores, so nothing is matched; the errors are those of the overlap.
  HashWords two = RandomWords(2, 3);
  FingerprintMatch tiny = MatchFingerprints(two, two).at(0);
  EXPECT_FALSE(tiny.HasRegion());
  EXPECT_EQ(tiny.matchedBlocks, 0);
  EXPECT_EQ(tiny.bitErrorRate, 0.0);
  EXPECT_EQ(tiny.alignment.overlap, 2);
  EXPECT_FALSE(tiny.match);

  // Silence agrees everywhere, but no silent block counts.
  HashWords silence(160, 0);
  FingerprintMatch silent = MatchFingerprints(silence, silence).at(0);
  EXPECT_FALSE(silent.HasRegion());
  EXPECT_EQ(silent.inA.length, 0);
  EXPECT_EQ(silent.matchedBlocks, 0);
  // The silent blocks are counted although the region is empty, so matched plus silent equals the
  // region's length only where there is a region.
  EXPECT_EQ(silent.silentBlocks, 160);
  EXPECT_FALSE(silent.match);

  // Unrelated fingerprints do not match.
  FingerprintMatch unrelated = MatchFingerprints(RandomWords(1000, 4), RandomWords(300, 5)).at(0);
  // The best offset is reported even for unrelated input, so callers must look at the verdict and
  // not at whether a result came back.
  EXPECT_LT(unrelated.score, kMatchScore);
  EXPECT_FALSE(unrelated.match);

  // An empty fingerprint has no offset to try, so the list itself is empty.
  EXPECT_TRUE(MatchFingerprints(HashWords(), two).empty());
}

TEST(FingerprintMatch, SilentBlocksInsideAMatchAreLeftOut) {
  HashWords recording = RandomWords(1000, 6);
  // Clears the low 32 bits and keeps the high ones, which is enough to make a block silent. It
  // happens before the slice, so the clip carries the same ten blocks, at 50 to 59.
  for (size_t i = 300; i < 310; ++i) recording[i] &= ~std::uint64_t{0xFFFFFFFF};
  HashWords clip = Slice(recording, 250, 100);
  FingerprintMatch match = MatchFingerprints(recording, clip).at(0);
  ExpectRegionAtTheOffset(match, recording.size(), clip.size());
  EXPECT_EQ(match.silentBlocks, 10);
  EXPECT_EQ(match.matchedBlocks, 90);
}

TEST(FingerprintMatch, EachOfSeveralOffsetsIsJudged) {
  // The passage at 400 comes back at 2400 with errors.
  HashWords recording = RandomWords(4000, 7);
  HashWords passage = Slice(recording, 400, 300);
  HashWords again = Noisy(passage, 8);
  std::copy(again.begin(), again.end(), recording.begin() + 2400);
  MatchOptions options;
  options.count = 3;
  std::vector<FingerprintMatch> found = MatchFingerprints(recording, passage, options);
  // Three offsets are asked for but only two hold the passage, so the third is a chance alignment
  // that must fail. The clean copy comes ahead of the noisy one.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].alignment.offset, 400);
  EXPECT_EQ(found[1].alignment.offset, 2400);
  EXPECT_TRUE(found[0].match);
  EXPECT_TRUE(found[1].match);
  EXPECT_FALSE(found[2].match);
  for (FingerprintMatch const& match : found)
    if (match.HasRegion()) ExpectRegionAtTheOffset(match, recording.size(), passage.size());

  // The same verdict for an offset scored on its own.
  FingerprintMatch judged =
      JudgeAlignment(recording, passage, ScoreOffset(recording, passage, 2400));
  EXPECT_EQ(judged.score, found[1].score);
  EXPECT_EQ(judged.inA.start, found[1].inA.start);
  EXPECT_EQ(judged.matchedBlocks, found[1].matchedBlocks);
  // A default alignment, and an offset of 9000 that lies beyond the recording's 4000 blocks, must
  // be judged as no match.
  EXPECT_FALSE(JudgeAlignment(recording, passage, Alignment()).match);
  EXPECT_FALSE(JudgeAlignment(recording, passage, ScoreOffset(recording, passage, 9000)).match);
}

TEST(FingerprintMatch, ScoreThresholdIsTheCallers) {
  HashWords recording = RandomWords(1000, 9);
  HashWords copy = Noisy(Slice(recording, 100, 200), 10);
  MatchOptions strict;
  // 99 is what a clean copy scores, so a copy with a quarter of its bits flipped falls short,
  // though its offset is still found.
  strict.minScore = 99;
  FingerprintMatch match = MatchFingerprints(recording, copy, strict).at(0);
  EXPECT_EQ(match.alignment.offset, 100);
  EXPECT_LT(match.score, 99);
  EXPECT_FALSE(match.match);
}

}  // namespace
