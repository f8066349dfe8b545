// The alignment search: where one fingerprint lies within another, scored
// over every offset or, for long inputs, over the offsets that equal pieces
// of the hash words vote for.

#include <gtest/gtest.h>
#include <mirel/mirel.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "hash_words.h"

using namespace korvane::mirel;
using namespace korvane::mirel::testing;

namespace {

TEST(AlignmentTest, FindsClipInsideLongerFingerprintDespiteBitErrors) {
  HashWords recording = RandomWords(2000, 1);
  HashWords clip = WithBitErrors(Slice(recording, 700, 200), 0.25, 2);
  Alignment found = FindBestAlignment(recording, clip);
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.offset, 700);
  EXPECT_EQ(found.overlap, 200);
  EXPECT_NEAR(found.BitErrorRate(), 0.25, 0.02);
  EXPECT_EQ(found.FirstBlockA(), 700);
  EXPECT_EQ(found.FirstBlockB(), 0);
}

TEST(AlignmentTest, OffsetIsNegativeWhenBStartsBeforeA) {
  HashWords a = RandomWords(300, 3);
  HashWords b = RandomWords(50, 4);
  b.insert(b.end(), a.begin(), a.end());  // B: 50 other blocks, then A
  Alignment found = FindBestAlignment(a, b);
  EXPECT_EQ(found.offset, -50);
  EXPECT_EQ(found.overlap, 300);
  EXPECT_EQ(found.bitErrors, 0);
  EXPECT_EQ(found.FirstBlockB(), 50);
}

TEST(AlignmentTest, PrefersLongOverlapOverShortOneWithEqualErrorRate) {
  // B's first 40 blocks repeat A's last 40 exactly, but all of B also lies
  // over A at offset 100 with 10% errors: the long overlap has a higher significance.
  HashWords a = RandomWords(600, 5);
  HashWords b = WithBitErrors(Slice(a, 100, 400), 0.10, 6);
  std::copy(a.end() - 40, a.end(), b.begin());
  Alignment found = FindBestAlignment(a, b);
  EXPECT_EQ(found.offset, 100);
}

TEST(AlignmentTest, LongerClipInsideLongerRecording) {
  // 40000 x 4000 blocks: about 42 min against 4 min.
  HashWords recording = RandomWords(40000, 7);
  HashWords clip = WithBitErrors(Slice(recording, 23457, 4000), 0.30, 8);
  Alignment found = FindBestAlignment(recording, clip);
  EXPECT_EQ(found.offset, 23457);
  EXPECT_NEAR(found.BitErrorRate(), 0.30, 0.01);
}

TEST(AlignmentTest, UnrelatedFingerprintsShowNoEvidence) {
  Alignment found = FindBestAlignment(RandomWords(1500, 9), RandomWords(400, 10));
  ASSERT_TRUE(found.found);
  EXPECT_LT(found.significance, 6.0);
  EXPECT_NEAR(found.BitErrorRate(), 0.5, 0.05);
}

TEST(AlignmentTest, ShortAndEmptyInputs) {
  HashWords tiny = RandomWords(10, 11);
  Alignment same = FindBestAlignment(tiny, tiny);
  EXPECT_EQ(same.offset, 0);
  EXPECT_EQ(same.overlap, 10);
  EXPECT_FALSE(FindBestAlignment(tiny, HashWords()).found);
  EXPECT_FALSE(FindBestAlignment(HashWords(), tiny).found);
  EXPECT_FALSE(ScoreOffset(tiny, tiny, 10).found);  // no overlap
}

TEST(AlignmentTest, BlockErrorsAndQuietestWindow) {
  HashWords a = RandomWords(100, 12);
  HashWords b = Slice(a, 20, 60);
  for (int i = 0; i < 60; ++i)
    if (i < 25 || i >= 41) b[size_t(i)] ^= 0xFFFF;  // 16 errors outside blocks 25..40
  std::vector<int> errors = BlockErrors(a, b, 20);
  ASSERT_EQ(errors.size(), 60u);
  EXPECT_EQ(errors[0], 16);
  EXPECT_EQ(errors[30], 0);
  EXPECT_EQ(QuietestWindowStart(a, b, 20, 16), 20 + 25);
}

// -------------------------------------------------------- the voted search

// Lengths beyond the 512 million block comparisons of scoring every offset,
// so that the offsets are voted for: with 8-bit pieces (a clip against a
// long recording), 8-bit pieces from every second block (their votes would
// pass 32 million), and 16-bit pieces (two long fingerprints), with bit
// error rates up to that of a noisy recording.
struct VotedCase {
  char const* name;
  size_t recording;
  size_t clip;
  double errorRate;
};

void PrintTo(VotedCase const& c, std::ostream* out) { *out << c.name; }

class VotedSearchTest : public ::testing::TestWithParam<VotedCase> {};

TEST_P(VotedSearchTest, FindsTheTrueOffset) {
  VotedCase const& c = GetParam();
  HashWords recording = RandomWords(c.recording, 21);
  size_t const start = (c.recording - c.clip) * 2 / 3 + 7;
  HashWords clip = WithBitErrors(Slice(recording, start, c.clip), c.errorRate, 22);
  Alignment found = FindBestAlignment(recording, clip);
  ASSERT_TRUE(found.found);
  EXPECT_EQ(found.offset, int(start));
  EXPECT_EQ(found.overlap, int(c.clip));
  Alignment const truth = ScoreOffset(recording, clip, int(start));
  EXPECT_EQ(found.bitErrors, truth.bitErrors);
  EXPECT_DOUBLE_EQ(found.significance, truth.significance);
  // B first: the same offset, seen from the other side.
  Alignment swapped = FindBestAlignment(clip, recording);
  EXPECT_EQ(swapped.offset, -int(start));
  EXPECT_EQ(swapped.bitErrors, truth.bitErrors);
}

INSTANTIATE_TEST_SUITE_P(Lengths, VotedSearchTest,
                         ::testing::Values(VotedCase{"clip_8_bit_clean", 200000, 3000, 0.0},
                                           VotedCase{"clip_8_bit_noisy", 200000, 3000, 0.30},
                                           VotedCase{"short_clip_8_bit_noisy", 600000, 1000, 0.30},
                                           VotedCase{"clip_strided_8_bit", 200000, 10000, 0.30},
                                           VotedCase{"long_16_bit", 90000, 80000, 0.30},
                                           VotedCase{"long_16_bit_clean", 90000, 80000, 0.0}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST(AlignmentTest, PartialOverlapOfTwoLongFingerprints) {
  // A's last 20000 blocks are B's first, with errors; the rest of each is
  // unrelated.
  HashWords a = RandomWords(90000, 23);
  HashWords b = WithBitErrors(Slice(a, 70000, 20000), 0.25, 24);
  HashWords rest = RandomWords(70000, 25);
  b.insert(b.end(), rest.begin(), rest.end());
  Alignment found = FindBestAlignment(a, b);
  EXPECT_EQ(found.offset, 70000);
  EXPECT_EQ(found.overlap, 20000);
}

TEST(AlignmentTest, SilentInputsOfAnyLengthAlignLevel) {
  // Every piece of every word is the same: no piece votes, and the offset
  // where the two lie level is taken.
  for (size_t length : {size_t(40), size_t(100000)}) {
    HashWords silence(length, 0);
    Alignment found = FindBestAlignment(silence, silence);
    ASSERT_TRUE(found.found) << length;
    EXPECT_EQ(found.offset, 0) << length;
    EXPECT_EQ(found.bitErrors, 0) << length;
  }
}

// ------------------------------------------------------ N distinct offsets

// A recording in which a passage (a fiftieth of it) comes back: the clip
// lies at two places, the second copy noisier.
struct Repeated {
  HashWords recording;
  HashWords clip;
  int first;
  int second;
};

Repeated RepeatedPassage(size_t length, unsigned seed) {
  Repeated r{RandomWords(length, seed), {}, int(length / 5), int(length / 5 * 3)};
  HashWords passage = Slice(r.recording, size_t(r.first), length / 50);
  HashWords again = WithBitErrors(passage, 0.15, seed + 1);
  std::copy(again.begin(), again.end(), r.recording.begin() + r.second);
  r.clip = WithBitErrors(passage, 0.10, seed + 2);
  return r;
}

TEST(AlignmentTest, RepeatedPassageIsFoundAtEachPlaceBestFirst) {
  // 6000 blocks: every offset scored; 200000 (against 4000): voted.
  for (size_t length : {size_t(6000), size_t(200000)}) {
    SCOPED_TRACE(length);
    Repeated r = RepeatedPassage(length, 30);
    AlignmentOptions options;
    options.count = 3;
    std::vector<Alignment> found = FindAlignments(r.recording, r.clip, options);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].offset, r.first);
    EXPECT_EQ(found[1].offset, r.second);
    EXPECT_GT(found[1].significance, 20.0);
    EXPECT_LT(found[2].significance, 8.0) << "the third is chance";
    EXPECT_EQ(FindBestAlignment(r.recording, r.clip).offset, found[0].offset);
  }
}

TEST(AlignmentTest, DistinctOffsetsAreBestFirstAndApart) {
  struct Case {
    size_t a, b;
    int count, separation;
  };
  for (Case c : {Case{3000, 200, 6, 16}, Case{3000, 200, 50, 1}, Case{150000, 5000, 8, 40},
                 Case{300, 300, 100, 16}}) {
    SCOPED_TRACE(std::to_string(c.a) + " x " + std::to_string(c.b));
    HashWords a = RandomWords(c.a, 31);
    HashWords b = RandomWords(c.b, 32);
    AlignmentOptions options;
    options.count = c.count;
    options.minSeparation = c.separation;
    std::vector<Alignment> found = FindAlignments(a, b, options);
    ASSERT_FALSE(found.empty());
    EXPECT_LE(int(found.size()), c.count);
    std::set<int> offsets;
    for (size_t i = 0; i < found.size(); ++i) {
      Alignment const exact = ScoreOffset(a, b, found[i].offset);
      EXPECT_EQ(found[i].bitErrors, exact.bitErrors);
      EXPECT_GE(found[i].overlap, kMinOverlapBlocks);
      if (i > 0) {
        EXPECT_LE(found[i].significance, found[i - 1].significance);
      }
      for (int other : offsets) EXPECT_GE(std::abs(other - found[i].offset), c.separation);
      offsets.insert(found[i].offset);
    }
  }
  // All there are: two of 300 blocks have 537 offsets with 32 blocks in
  // common, -268 to 268.
  AlignmentOptions every;
  every.count = 1000;
  every.minSeparation = 1;
  EXPECT_EQ(FindAlignments(RandomWords(300, 33), RandomWords(300, 34), every).size(), 537u);
}

TEST(AlignmentTest, OptionsBoundTheOffsets) {
  Repeated r = RepeatedPassage(6000, 40);
  AlignmentOptions options;
  options.lowestOffset = r.first + 100;  // leaves only the second place
  Alignment second = FindAlignments(r.recording, r.clip, options).at(0);
  EXPECT_EQ(second.offset, r.second);
  options.lowestOffset = options.highestOffset = r.first;
  EXPECT_EQ(FindAlignments(r.recording, r.clip, options).at(0).offset, r.first);
  options.lowestOffset = 10000;  // past every offset
  options.highestOffset = 20000;
  EXPECT_TRUE(FindAlignments(r.recording, r.clip, options).empty());

  // A minimum overlap of 1: B may hang over either end by all but one block.
  HashWords a = RandomWords(100, 41);
  HashWords b = RandomWords(50, 42);
  AlignmentOptions loose;
  loose.count = 1000;
  loose.minSeparation = 1;
  loose.minOverlap = 1;
  std::vector<Alignment> all = FindAlignments(a, b, loose);
  EXPECT_EQ(all.size(), 149u);
  for (Alignment const& found : all) EXPECT_GE(found.overlap, 1);
  AlignmentOptions none;
  none.count = 0;
  EXPECT_TRUE(FindAlignments(a, b, none).empty());
}

TEST(AlignmentTest, RawWordsAndVectorsGiveTheSameAnswer) {
  Repeated r = RepeatedPassage(200000, 50);
  AlignmentOptions options;
  options.count = 2;
  std::vector<Alignment> fromVectors = FindAlignments(r.recording, r.clip, options);
  std::vector<Alignment> fromWords =
      FindAlignments(HashWordSpan(r.recording.data(), r.recording.size()),
                     HashWordSpan(r.clip.data(), r.clip.size()), options);
  ASSERT_EQ(fromVectors.size(), fromWords.size());
  for (size_t i = 0; i < fromWords.size(); ++i) {
    EXPECT_EQ(fromWords[i].offset, fromVectors[i].offset);
    EXPECT_EQ(fromWords[i].bitErrors, fromVectors[i].bitErrors);
  }
  // And again: the search depends on nothing but the words.
  std::vector<Alignment> again = FindAlignments(r.recording, r.clip, options);
  EXPECT_EQ(again.at(0).offset, fromVectors.at(0).offset);
  EXPECT_EQ(again.at(1).offset, fromVectors.at(1).offset);
}

TEST(AlignmentTest, InputsBeyondTheLongestAreNotRead) {
  // The count is checked before any word is read.
  std::uint64_t word = 1;
  HashWordSpan huge(&word, kMaxAlignmentBlocks + 1);
  HashWordSpan one(&word, 1);
  EXPECT_TRUE(FindAlignments(huge, one).empty());
  EXPECT_TRUE(FindAlignments(one, huge).empty());
  EXPECT_FALSE(ScoreOffset(huge, one, 0).found);
  EXPECT_TRUE(BlockErrors(one, huge, 0).empty());
  EXPECT_FALSE(FindBestAlignment(HashWordSpan(nullptr, 5), one).found);
}

TEST(AlignmentTest, HashWordsOfARecordAreItsFirstEightBytes) {
  HashBuffer record(kAudioFormatCode, nullptr, 0);
  ASSERT_GT(record.Allocate(3, 0), 0);
  ASSERT_EQ(record.SetBlockCount(3, 0), 3);
  for (int i = 0; i < 24; ++i) record.GetSample(0)[i] = static_cast<unsigned char>(i);
  HashWords words = HashWordsOf(&record);
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], 0x0706050403020100ull);
  EXPECT_EQ(words[2], 0x1716151413121110ull);
  EXPECT_TRUE(HashWordsOf(nullptr).empty());
}

}  // namespace
