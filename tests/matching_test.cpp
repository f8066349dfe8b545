#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace korvane::mirel;

namespace {

using Words = std::vector<std::uint64_t>;

Words RandomWords(std::size_t count, unsigned seed) {
  std::mt19937_64 random(seed);
  Words words(count);
  for (auto& word : words) word = random();
  return words;
}

// A word with the lowest `bits` bits set.
std::uint64_t Mask(int bits) { return bits >= 64 ? ~0ull : (1ull << bits) - 1; }

Words Xor(Words words, std::uint64_t mask) {
  for (auto& word : words) word ^= mask;
  return words;
}

// Words whose neighbours are each other's complement, so that a block is
// 64 bits away from both of its neighbours and only the aligned position
// can ever match.
Words AlternatingWords(std::size_t count, unsigned seed) {
  Words words = RandomWords(count, seed);
  for (std::size_t k = 1; k < count; ++k) words[k] = ~words[k - 1];
  return words;
}

// Words exactly 32 bits apart from one another: rows of a 64 x 64 Hadamard
// matrix (bit i of row j is the parity of i & j), all xor-ed with the same
// constant, repeating every 62 blocks. Rows 0 and 32 are left out: their low
// 32 bits are constant, which would make every word of one of them look
// empty after the xor.
Words EquidistantWords(std::size_t count) {
  std::vector<int> rows;
  for (int j = 1; j < 64; ++j)
    if (j != 32) rows.push_back(j);
  Words words(count);
  for (std::size_t k = 0; k < count; ++k) {
    std::uint64_t row = 0;
    for (int i = 0; i < 64; ++i)
      row |= std::uint64_t(__builtin_popcount(i & rows[k % rows.size()]) & 1) << i;
    words[k] = row ^ 0x9E3779B97F4A7C15ull;
  }
  return words;
}

// A record holding one hash word per block, little-endian in the first
// min(8, blockSize) bytes, the rest of each block filled with 0xA5. The
// storage is exactly as large as the blocks, so any read past the last block
// leaves the allocation.
std::unique_ptr<HashBuffer> MakeRecord(Words const& words, int blockSize = 8,
                                       unsigned int code = kAudioFormatCode) {
  auto record = std::make_unique<HashBuffer>(code, nullptr, 0);
  record->SetBlockSize(blockSize);
  std::vector<unsigned char> bytes(words.size() * blockSize, 0xA5);
  for (std::size_t k = 0; k < words.size(); ++k) {
    for (int byte = 0; byte < blockSize && byte < 8; ++byte)
      bytes[k * blockSize + byte] = static_cast<unsigned char>(words[k] >> (8 * byte));
  }
  if (!bytes.empty()) {
    EXPECT_EQ(record->Render(nullptr, 0, bytes.data(), static_cast<int>(bytes.size()), 0),
              static_cast<int>(words.size()));
  }
  return record;
}

MatchRegion Region(int startA, int startB) {
  MatchRegion region{};
  region.startA = startA;
  region.startB = startB;
  return region;
}

// Answers the keys it is given (0 for others) and records what was asked.
class FakeRequest : public DataRequest {
 public:
  explicit FakeRequest(std::map<std::string, long long> answers) : answers(std::move(answers)) {}
  long long GetKeyValue(char const* key, int flags) override {
    asked.emplace_back(key);
    EXPECT_EQ(flags, 0);
    auto const found = answers.find(key);
    return found == answers.end() ? 0 : found->second;
  }
  std::map<std::string, long long> answers;
  std::vector<std::string> asked;
};

constexpr std::size_t kCount = 200;

}  // namespace

TEST(Matching, IdenticalRecordsScore99) {
  Words const words = RandomWords(kCount, 1);
  auto a = MakeRecord(words);
  auto b = MakeRecord(words);
  MatchRegion region = Region(0, 0);
  EXPECT_EQ(a->Compare(b.get(), &region, nullptr, 0), 99);
  EXPECT_EQ(region.score, 99);
  // Forward from blocks 1/1 to the end, backward one block to 0.
  EXPECT_EQ(region.matchCount, static_cast<int>(kCount) - 2);
  EXPECT_EQ(region.startA, 0);
  EXPECT_EQ(region.startB, 0);
  EXPECT_EQ(a->Verify(b.get(), &region, nullptr, 0), 1);
  EXPECT_EQ(a->Align(b.get(), &region, nullptr, 0), 1);
}

TEST(Matching, EmptyBlocksDoNotCountAsMatches) {
  Words words = RandomWords(kCount, 2);
  for (std::size_t k = 50; k < 60; ++k) words[k] &= ~Mask(32);  // first four bytes zero
  auto a = MakeRecord(words);
  auto b = MakeRecord(words);
  MatchRegion region = Region(0, 0);
  EXPECT_EQ(a->Compare(b.get(), &region, nullptr, 0), 99);
  EXPECT_EQ(region.matchCount, static_cast<int>(kCount) - 2 - 10);
}

TEST(Matching, ComplementStopsAtOnce) {
  Words const words = RandomWords(kCount, 3);
  auto a = MakeRecord(words);
  auto b = MakeRecord(Xor(words, ~0ull));
  MatchRegion region = Region(0, 0);
  // Every block is 64 bits off: the centre score passes 972 after 16 blocks.
  EXPECT_EQ(a->Lookup(b.get(), &region, nullptr, 1), 16 * 64 / 8);
  EXPECT_EQ(region.matchCount, 0);  // the whole scan was trimmed away
  region = Region(0, 0);
  EXPECT_LE(a->Compare(b.get(), &region, nullptr, 0), 0);
}

TEST(Matching, ScoreFollowsTheBitErrorRate) {
  // Blocks 28 bits off stay under the stop threshold (28 * 32 < 972) and
  // under the trim limit (28 * 200 < 90 * 64): about 100 * (1 - 2 * 28 / 64).
  Words const words = AlternatingWords(kCount, 4);
  auto a = MakeRecord(words);
  auto b = MakeRecord(Xor(words, Mask(28)));
  MatchRegion region = Region(0, 0);
  // 197 blocks forward from block 1, one backward.
  EXPECT_EQ(a->Compare(b.get(), &region, nullptr, 0), 100 - (197 * 28 / 8 + 28 / 8) * 25 / 198);
  EXPECT_EQ(region.matchCount, 198);
}

TEST(Matching, StartBlocksMoveOffBlockZero) {
  struct Case {
    int startA, startB;  // as given
    int scanA, scanB;    // where the scan must start
  };
  for (Case c : {Case{0, 5, 1, 6}, Case{3, 0, 4, 1}, Case{0, 0, 1, 1}, Case{-1, 4, 0, 5},
                 Case{2, 5, 2, 5}}) {
    SCOPED_TRACE(std::to_string(c.startA) + "," + std::to_string(c.startB));
    // B agrees with A from the scan start on; the pair just before it is
    // complementary, so a scan starting one block early picks up 64 bits.
    Words const wordsA = AlternatingWords(100, 5);
    Words wordsB = RandomWords(100 + c.scanB, 6);
    for (int k = c.scanA; k < 100; ++k) wordsB[c.scanB + k - c.scanA] = wordsA[k];
    if (c.scanA > 0) wordsB[c.scanB - 1] = ~wordsA[c.scanA - 1];
    auto a = MakeRecord(wordsA);
    auto b = MakeRecord(wordsB);
    MatchRegion region = Region(c.startA, c.startB);
    EXPECT_EQ(a->Lookup(b.get(), &region, nullptr, 1), 0);
    // A limits the scan: it reaches block 98, so the region grows by
    // 98 - scanA - 1 blocks past the scan start.
    EXPECT_EQ(region.lengthA, 98 - c.scanA - 1);
    EXPECT_EQ(region.matchCount, 98 - c.scanA - 1 + 1);
  }
}

TEST(Matching, DirectionCapsTheScanLength) {
  Words const words = RandomWords(kCount, 7);
  auto a = MakeRecord(words);
  auto b = MakeRecord(words);
  struct Case {
    int start, direction, matched;
  };
  // Forward |direction| caps A's steps; backward from block 50 a cap of 10
  // scans 9 blocks, a plain -1 scans down to block 0.
  for (Case c : {Case{0, 10, 9}, Case{0, 1, 197}, Case{50, -10, 9}, Case{50, -1, 50},
                 Case{50, INT_MIN, 50}}) {
    SCOPED_TRACE(std::to_string(c.start) + " " + std::to_string(c.direction));
    MatchRegion region = Region(c.start, c.start);
    EXPECT_EQ(a->Lookup(b.get(), &region, nullptr, c.direction), 0);
    EXPECT_EQ(region.matchCount, c.matched);
  }
}

TEST(Matching, ErrorLimitsSetTheStopThreshold) {
  // Against the complement every block adds 64 to the centre score, so the
  // scan stops after the first block that takes it past the threshold
  // floor(max(level, floor) * 64 * 32 / 200); Lookup returns 8 per block.
  Words const words = RandomWords(kCount, 8);
  auto a = MakeRecord(words);
  auto b = MakeRecord(Xor(words, ~0ull));
  struct Case {
    char const* name;
    bool hasRequest;
    long long level, floor;
    int expected;
  };
  for (Case c : {
           Case{"no request: 90, 95 -> 972", false, 0, 0, 16 * 8},
           Case{"floor 0 -> level alone, 921", true, 0, 0, 15 * 8},
           Case{"level 90, floor 0", true, 90, 0, 15 * 8},
           Case{"negative floor as it comes", true, 0, -5, 15 * 8},
           Case{"level 50, floor 0 -> 512", true, 50, 0, 9 * 8},
           Case{"level 50, floor 95 -> 972", true, 50, 95, 16 * 8},
           Case{"level below 0 -> 90", true, -7, 95, 16 * 8},
           Case{"floor 100 -> 1024", true, 10, 100, 17 * 8},
           Case{"floor 200 never stops", true, 0, 200, 197 * 8},
           Case{"huge answers saturate", true, LLONG_MAX, LLONG_MAX, 197 * 8},
       }) {
    SCOPED_TRACE(c.name);
    FakeRequest request({{"error_level", c.level}, {"error_floor", c.floor}});
    MatchRegion region = Region(0, 0);
    EXPECT_EQ(a->Lookup(b.get(), &region, c.hasRequest ? &request : nullptr, 1), c.expected);
    if (c.hasRequest) {
      EXPECT_EQ(request.asked,
                (std::vector<std::string>{"error_level", "error_floor", "buffer_length"}));
    }
  }
}

TEST(Matching, ErrorLevelSetsTheTailTrim) {
  // Blocks 30 bits off never stop the scan (30 * 32 < 972) but fail the trim
  // test 30 * 200 < level * 64 at the default level 90; at level 100 they pass.
  Words const words = AlternatingWords(kCount, 9);
  auto a = MakeRecord(words);
  auto b = MakeRecord(Xor(words, Mask(30)));
  MatchRegion region = Region(0, 0);
  a->Lookup(b.get(), &region, nullptr, 1);
  EXPECT_EQ(region.matchCount, 0);

  FakeRequest request({{"error_level", 100}, {"error_floor", 95}});
  region = Region(0, 0);
  a->Lookup(b.get(), &region, &request, 1);
  EXPECT_EQ(region.matchCount, 197);
}

TEST(Matching, WeightsChangeAtBlock32) {
  // 30 bits off for the first 32 blocks scanned (score 960), then 31: the
  // plain sum would pass 972 at once, the decaying score only one block later
  // ((32*31 + 3*960)/4 = 968, then 974).
  Words const words = AlternatingWords(kCount, 10);
  Words other = words;
  for (std::size_t k = 0; k < kCount; ++k) other[k] ^= Mask(k <= 32 ? 30 : 31);
  auto a = MakeRecord(words);
  auto b = MakeRecord(other);
  MatchRegion region = Region(0, 0);
  EXPECT_EQ(a->Lookup(b.get(), &region, nullptr, 1), (32 * 30 + 2 * 31) / 8);
}

TEST(Matching, OneBlockDriftInBIsFollowed) {
  Words const words = RandomWords(400, 11);
  Words repeated = words;  // B shows block 100 twice
  repeated.insert(repeated.begin() + 100, words[100]);
  Words dropped = words;  // B lacks block 100
  dropped.erase(dropped.begin() + 100);
  for (Words const* other : {&repeated, &dropped}) {
    SCOPED_TRACE(other == &repeated ? "repeated block" : "dropped block");
    auto a = MakeRecord(words);
    auto b = MakeRecord(*other);
    MatchRegion region = Region(0, 0);
    int const score = a->Compare(b.get(), &region, nullptr, 0);
    // Without following the drift the scan would stop a few blocks after 100.
    EXPECT_GE(score, 90);
    EXPECT_GE(region.matchCount, 380);
    EXPECT_EQ(region.lengthB - region.lengthA, static_cast<int>(other->size()) - 400);
  }
}

TEST(Matching, DriftIsFollowedOnTheFifthVote) {
  // With words 32 bits apart the scores are exact. Aligned, the centre score
  // is 0 and both neighbours 1024. Once B slips, the centre gains 32 bits a
  // block while one neighbour decays toward 0; it falls below the centre
  // after two (repeat) or three (drop) blocks, and the fifth vote after that
  // moves A. Lookup returns 32 / 8 for each block scanned out of step.
  // A moving toward its start may not lengthen the scan past either record;
  // moving toward its end shortens it by one block.
  constexpr std::size_t kLength = 300;
  constexpr std::size_t kSlip = 100;
  Words const words = EquidistantWords(kLength);
  Words repeated = words;  // B shows block 100 twice
  repeated.insert(repeated.begin() + kSlip, words[kSlip]);
  Words dropped = words;  // B lacks block 100; A is the shorter record
  dropped.erase(dropped.begin() + kSlip);
  Words const shortA(words.begin(), words.end() - 10);
  // Two slips 20 blocks apart: following the first hands the centre the
  // neighbour's low score, so the second one takes a block or two longer to
  // win the vote than it would from a centre left at its high score.
  Words twoRepeats = words;
  twoRepeats.insert(twoRepeats.begin() + kSlip + 20, words[kSlip + 20]);
  twoRepeats.insert(twoRepeats.begin() + kSlip, words[kSlip]);
  Words twoDrops = words;
  twoDrops.erase(twoDrops.begin() + kSlip + 20);
  twoDrops.erase(twoDrops.begin() + kSlip);
  struct Case {
    char const* name;
    Words const& a;
    Words const& b;
    int outOfStep, matched;
  };
  for (Case c : {Case{"repeated block", words, repeated, 6, 300 - 3},
                 Case{"dropped block", shortA, dropped, 7, 290 - 3 - 1},
                 Case{"two repeated blocks", words, twoRepeats, 12, 300 - 3},
                 Case{"two dropped blocks", words, twoDrops, 14, 298 - 3 - 2}}) {
    SCOPED_TRACE(c.name);
    auto a = MakeRecord(c.a);
    auto b = MakeRecord(c.b);
    MatchRegion region = Region(0, 0);
    EXPECT_EQ(a->Lookup(b.get(), &region, nullptr, 1), c.outOfStep * 32 / 8);
    EXPECT_EQ(region.matchCount, c.matched);
    EXPECT_EQ(region.lengthB - region.lengthA, static_cast<int>(c.b.size()) - static_cast<int>(kLength));
  }
}

TEST(Matching, VerifyWindowNearTheStart) {
  struct Case {
    int startA, startB;
    int windowA, windowB;  // first blocks of the 32-block windows
  };
  // startA 3: A's window is 0..31 and B's starts 13 blocks later than 20-16.
  // startB 2: the other way round.
  for (Case c : {Case{3, 20, 0, 17}, Case{30, 2, 28, 0}, Case{40, 40, 24, 24}}) {
    SCOPED_TRACE(std::to_string(c.startA) + "," + std::to_string(c.startB));
    Words const wordsA = RandomWords(100, 12);
    Words wordsB = RandomWords(100, 13);
    for (int k = 0; k < 32; ++k) wordsB[c.windowB + k] = wordsA[c.windowA + k];
    auto a = MakeRecord(wordsA);
    auto b = MakeRecord(wordsB);
    MatchRegion region = Region(c.startA, c.startB);
    EXPECT_EQ(a->Verify(b.get(), &region, nullptr, 0), 1);
    // One block more or less on B's side misses the window.
    region.startB = c.startB + 1;
    EXPECT_EQ(a->Verify(b.get(), &region, nullptr, 0), 0);
  }
}

TEST(Matching, VerifyAndAlignAcceptAMeanBelow25Bits) {
  Words const words = AlternatingWords(100, 14);
  auto a = MakeRecord(words);
  auto near = MakeRecord(Xor(words, Mask(24)));
  auto far = MakeRecord(Xor(words, Mask(25)));
  MatchRegion region = Region(50, 50);
  EXPECT_EQ(a->Verify(near.get(), &region, nullptr, 0), 1);  // 32 * 24 < 800
  EXPECT_EQ(a->Verify(far.get(), &region, nullptr, 0), 0);   // 32 * 25 = 800
  EXPECT_EQ(a->Align(near.get(), &region, nullptr, 0), 1);   // 16 * 24 < 400
  EXPECT_EQ(a->Align(far.get(), &region, nullptr, 0), 0);    // 16 * 25 = 400
  // Near the end Verify's window shrinks to the blocks before the last one.
  region = Region(90, 90);
  EXPECT_EQ(a->Verify(near.get(), &region, nullptr, 0), 1);
  EXPECT_EQ(a->Verify(far.get(), &region, nullptr, 0), 0);
  // Neither changes the region.
  EXPECT_EQ(region.startA, 90);
  EXPECT_EQ(region.lengthA, 0);
  EXPECT_EQ(region.matchCount, 0);
}

TEST(Matching, AlignWithFewerThan16BlocksJudgesThoseThere) {
  Words const words = AlternatingWords(100, 15);
  auto a = MakeRecord(words);
  auto near = MakeRecord(Xor(words, Mask(24)));
  auto far = MakeRecord(Xor(words, Mask(25)));
  auto shortB = MakeRecord(Words(words.begin(), words.begin() + 53));
  struct Case {
    HashBuffer* other;
    int startA, startB;
    int expected;
  };
  for (Case c : {Case{near.get(), 97, 97, 1},   // 3 blocks, 72 < 75
                 Case{far.get(), 97, 97, 0},    // 3 blocks, 75
                 Case{near.get(), 99, 99, 1},   // the last block alone
                 Case{shortB.get(), 50, 50, 1}, // B ends 3 blocks after its start
                 Case{near.get(), 100, 100, 0}, // no block held at the start
                 Case{shortB.get(), 50, 53, 0}}) {
    SCOPED_TRACE(std::to_string(c.startA) + "," + std::to_string(c.startB));
    MatchRegion region = Region(c.startA, c.startB);
    EXPECT_EQ(a->Align(c.other, &region, nullptr, 0), c.expected);
  }
}

TEST(Matching, NullRegionOrRecordAnswersZero) {
  Words const words = RandomWords(kCount, 16);
  auto a = MakeRecord(words);
  auto b = MakeRecord(words);
  EXPECT_EQ(a->Lookup(b.get(), nullptr, nullptr, 1), 0);
  EXPECT_EQ(a->Compare(b.get(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(a->Verify(b.get(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(a->Align(b.get(), nullptr, nullptr, 0), 0);

  MatchRegion region = Region(10, 10);
  EXPECT_EQ(a->Lookup(nullptr, &region, nullptr, 1), 0);
  EXPECT_EQ(a->Compare(nullptr, &region, nullptr, 0), 0);
  EXPECT_EQ(a->Verify(nullptr, &region, nullptr, 0), 0);
  EXPECT_EQ(a->Align(nullptr, &region, nullptr, 0), 0);
  EXPECT_EQ(region.startA, 10);
  EXPECT_EQ(region.lengthA, 0);
}

// Region words at the ends of the int range must neither overflow nor lead
// to a read outside either record.
TEST(MatchingFaults, ExtremeRegionValues) {
  Words const words = RandomWords(kCount, 17);
  auto a = MakeRecord(words);
  auto b = MakeRecord(words);
  struct Case {
    int startA, startB;
  };
  for (Case c : {Case{INT_MAX, INT_MAX}, Case{5, INT_MAX}, Case{INT_MAX, 5}, Case{5, INT_MAX - 1},
                 Case{INT_MIN, INT_MIN}, Case{INT_MIN, 5}, Case{5, INT_MIN}, Case{INT_MIN, INT_MAX},
                 Case{INT_MAX, INT_MIN}}) {
    SCOPED_TRACE(std::to_string(c.startA) + "," + std::to_string(c.startB));
    MatchRegion region = Region(c.startA, c.startB);
    EXPECT_EQ(a->Lookup(b.get(), &region, nullptr, 1), 0);
    EXPECT_EQ(a->Lookup(b.get(), &region, nullptr, -1), 0);
    region = Region(c.startA, c.startB);
    EXPECT_EQ(a->Compare(b.get(), &region, nullptr, 0), 0);
    EXPECT_EQ(a->Align(b.get(), &region, nullptr, 0), 0);
    a->Verify(b.get(), &region, nullptr, 0);  // any answer, no overflow
  }
  // INT_MIN on both sides keeps the two starts aligned: both windows at 0.
  MatchRegion region = Region(INT_MIN, INT_MIN);
  EXPECT_EQ(a->Verify(b.get(), &region, nullptr, 0), 1);
}

TEST(MatchingFaults, RegionArithmeticClampsToInt) {
  Words const words = RandomWords(kCount, 18);
  auto a = MakeRecord(words);
  auto b = MakeRecord(words);

  MatchRegion region = Region(0, 0);
  region.lengthA = INT_MAX;
  region.lengthB = INT_MAX - 5;
  region.matchCount = INT_MAX - 5;
  a->Lookup(b.get(), &region, nullptr, 1);
  EXPECT_EQ(region.lengthA, INT_MAX);
  EXPECT_EQ(region.lengthB, INT_MAX);
  EXPECT_EQ(region.matchCount, INT_MAX);
  EXPECT_EQ(a->Compare(b.get(), &region, nullptr, 0), 99);

  region = Region(100, 100);
  region.lengthA = INT_MAX;
  region.matchCount = INT_MIN;
  a->Lookup(b.get(), &region, nullptr, -1);  // a backward scan adds to the length
  EXPECT_EQ(region.lengthA, INT_MAX);
  EXPECT_EQ(region.matchCount, 0);  // negative is set to 0
  EXPECT_EQ(region.startA, 0);
}

// Records of different block sizes are compared hash word against hash word
// (the first 8 bytes of each block, or the whole of a shorter block).
TEST(MatchingFaults, DriftFollowedOnTheLastBackwardStepStaysInsideA) {
  // Scanning backward from block 5, the fifth vote for B's next block comes
  // on the last step, when A has just reached block 0: following it moves A
  // to block -1, where the tail trim looks next. That position holds no
  // block, so it is trimmed without being read.
  std::uint64_t const p[] = {0x484a49b8bdab52f4, 0x74f979c15419a65d, 0xb73d4b5d8659a522};
  auto a = MakeRecord({p[2], p[2], p[2], p[1], p[0], p[0]});
  auto b = MakeRecord({p[1], p[1], p[0], p[1], p[1], p[1], p[0]});
  MatchRegion region = Region(5, 5);
  EXPECT_EQ(a->Lookup(b.get(), &region, nullptr, -1), 138 / 8);
  EXPECT_EQ(region.matchCount, 4);
  EXPECT_EQ(region.startA, 0);
  EXPECT_EQ(region.lengthA, 6);
  EXPECT_EQ(region.startB, 0);
  EXPECT_EQ(region.lengthB, 5);
}

TEST(MatchingFaults, DifferentBlockSizes) {
  struct Case {
    int sizeA, sizeB;
    unsigned int codeB;
  };
  for (Case c : {Case{8, 4, kAudioFormatCode}, Case{4, 8, kAudioFormatCode},
                 Case{8, 16, kAudioFormatCode}, Case{16, 8, kAudioFormatCode},
                 Case{8, 1, kAudioFormatCode}, Case{1, 8, kAudioFormatCode},
                 Case{8, 18, kVideoFormatCode}, Case{18, 8, kAudioFormatCode}}) {
    SCOPED_TRACE(std::to_string(c.sizeA) + " against " + std::to_string(c.sizeB));
    int const common = std::min({c.sizeA, c.sizeB, 8});
    Words shared = RandomWords(kCount, 19);
    for (auto& word : shared) word &= Mask(8 * common);
    auto a = MakeRecord(shared, c.sizeA);
    auto b = MakeRecord(shared, c.sizeB, c.codeB);
    MatchRegion region = Region(0, 0);
    EXPECT_EQ(a->Compare(b.get(), &region, nullptr, 0), 99);
    EXPECT_GT(region.matchCount, 0);
    for (int start : {0, 10, static_cast<int>(kCount) - 3, static_cast<int>(kCount) - 1}) {
      region = Region(start, start);
      EXPECT_EQ(a->Verify(b.get(), &region, nullptr, 0), 1);
      EXPECT_EQ(a->Align(b.get(), &region, nullptr, 0), 1);
    }
  }
}

TEST(MatchingFaults, EmptyRecordsAndStartsBeyondTheCounts) {
  Words const words = RandomWords(kCount, 20);
  auto full = MakeRecord(words);
  HashBuffer noStorage(kAudioFormatCode, nullptr, 0);
  HashBuffer noBlocks(kAudioFormatCode, nullptr, 0);
  ASSERT_GT(noBlocks.Allocate(1000, 0), 0);
  HashBuffer noBlockSize(FormatCode("none"), nullptr, 0);  // no format, no block size
  auto roomy = MakeRecord(words);                          // capacity beyond its blocks
  ASSERT_GT(roomy->Allocate(1000, 0), 0);

  struct Case {
    char const* name;
    HashBuffer* a;
    HashBuffer* b;
    int startA, startB;
  };
  int const n = static_cast<int>(kCount);
  for (Case c : {Case{"A without storage", &noStorage, full.get(), 10, 10},
                 Case{"B without storage", full.get(), &noStorage, 10, 10},
                 Case{"A without blocks", &noBlocks, full.get(), 10, 10},
                 Case{"B without blocks", full.get(), &noBlocks, 10, 10},
                 Case{"A without block size", &noBlockSize, full.get(), 10, 10},
                 Case{"B without block size", full.get(), &noBlockSize, 10, 10},
                 Case{"both empty", &noStorage, &noBlocks, 0, 0},
                 Case{"starts beyond the storage", full.get(), full.get(), n + 20, n + 20},
                 Case{"start A at the count", full.get(), full.get(), n, 10},
                 Case{"starts inside capacity, beyond count", roomy.get(), roomy.get(), 500, 500},
                 Case{"start B inside capacity, beyond count", full.get(), roomy.get(), 100, 500}}) {
    SCOPED_TRACE(c.name);
    MatchRegion region = Region(c.startA, c.startB);
    EXPECT_EQ(c.a->Lookup(c.b, &region, nullptr, 1), 0);
    EXPECT_EQ(c.a->Lookup(c.b, &region, nullptr, -1), 0);
    EXPECT_EQ(region.matchCount, 0);
    region = Region(c.startA, c.startB);
    EXPECT_EQ(c.a->Compare(c.b, &region, nullptr, 0), 0);
    EXPECT_EQ(region.matchCount, 0);
    region = Region(c.startA, c.startB);
    EXPECT_EQ(c.a->Verify(c.b, &region, nullptr, 0), 0);
    EXPECT_EQ(c.a->Align(c.b, &region, nullptr, 0), 0);
  }
}

namespace {

constexpr int kSampleRate = 8000;

// A music-like signal: a melody of notes a quarter to half a second long,
// each a tone with two overtones and a decaying envelope, over a slower bass
// line and a little noise. Different seeds give different tunes.
std::vector<double> Tune(double seconds, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> semitone(0, 24);
  std::uniform_int_distribution<int> noteLength(2, 4);  // in eighths of a second
  std::normal_distribution<double> noise(0.0, 0.01);
  auto const count = static_cast<std::size_t>(seconds * kSampleRate);
  std::vector<double> signal(count, 0.0);
  double const pi = std::acos(-1.0);
  std::size_t start = 0;
  double bass = 110.0;
  while (start < count) {
    double const pitch = 440.0 * std::pow(2.0, semitone(random) / 12.0);
    std::size_t const length = static_cast<std::size_t>(noteLength(random)) * kSampleRate / 8;
    if (start % (kSampleRate * 2) < length) bass = 110.0 * std::pow(2.0, semitone(random) / 24.0);
    for (std::size_t k = 0; k < length && start + k < count; ++k) {
      double const t = static_cast<double>(k) / kSampleRate;
      double const envelope = std::exp(-3.0 * t);
      double const phase = 2.0 * pi * pitch * t;
      double tone = std::sin(phase) + 0.5 * std::sin(2.0 * phase) + 0.25 * std::sin(3.0 * phase);
      double const time = static_cast<double>(start + k) / kSampleRate;
      signal[start + k] = 0.3 * envelope * tone + 0.2 * std::sin(2.0 * pi * bass * time);
    }
    start += length;
  }
  for (auto& sample : signal) sample += noise(random);
  return signal;
}

// The same signal at another gain with white noise added.
std::vector<double> Degraded(std::vector<double> signal, double gain, double noiseLevel) {
  std::mt19937 random(99);
  std::normal_distribution<double> noise(0.0, noiseLevel);
  for (auto& sample : signal) sample = gain * sample + noise(random);
  return signal;
}

struct HashRelease {
  void operator()(AudioHash1* hash) const { hash->Release(); }
};
using HashPtr = std::unique_ptr<AudioHash1, HashRelease>;

// Fingerprint of a signal in [-1, 1], rendered as 16-bit mono PCM at 8000 Hz.
HashPtr Fingerprint(std::vector<double> const& signal) {
  std::vector<unsigned char> pcm;
  pcm.reserve(signal.size() * 2);
  for (double sample : signal) {
    double const clipped = std::fmax(-1.0, std::fmin(1.0, sample));
    auto const value = static_cast<std::int16_t>(std::lround(clipped * 32767.0));
    pcm.push_back(static_cast<unsigned char>(value & 0xFF));
    pcm.push_back(static_cast<unsigned char>((value >> 8) & 0xFF));
  }
  DataType type{};
  type.kind = kKindAudio;
  type.sampleRate = kSampleRate;
  type.bitsPerSample = 16;
  type.channelCount = 1;
  HashPtr hash(new AudioHash1(kAudioFormatCode, nullptr, 0));
  hash->Retain();
  EXPECT_GT(hash->Render(&type, 0, pcm.data(), static_cast<int>(pcm.size()), 0), 0);
  return hash;
}

}  // namespace

TEST(MatchingAudio, DegradedCopyScoresWellAboveUnrelatedAudio) {
  std::vector<double> const tune = Tune(20.0, 1);
  HashPtr const original = Fingerprint(tune);
  HashPtr const noisy = Fingerprint(Degraded(tune, 0.5, 0.02));
  HashPtr const louder = Fingerprint(Degraded(tune, 1.6, 0.005));
  HashPtr const unrelated = Fingerprint(Tune(20.0, 2));
  ASSERT_GT(original->GetBlockCount(), 300);

  MatchRegion region = Region(0, 0);
  int const noisyScore = original->Compare(noisy.get(), &region, nullptr, 0);
  int const noisyMatched = region.matchCount;
  region = Region(0, 0);
  int const louderScore = original->Compare(louder.get(), &region, nullptr, 0);
  region = Region(0, 0);
  int const unrelatedScore = original->Compare(unrelated.get(), &region, nullptr, 0);

  EXPECT_GE(noisyScore, 50);
  EXPECT_GE(louderScore, 50);
  EXPECT_GE(noisyMatched, original->GetBlockCount() * 9 / 10);
  EXPECT_LE(unrelatedScore, 20);
  EXPECT_GE(noisyScore - unrelatedScore, 40);

  // The quick checks agree along the tune (away from its first blocks, which
  // every fingerprint fills in much the same way while the analysis warms up).
  for (int start : {40, 150, 250}) {
    region = Region(start, start);
    EXPECT_EQ(original->Verify(noisy.get(), &region, nullptr, 0), 1) << start;
    EXPECT_EQ(original->Align(noisy.get(), &region, nullptr, 0), 1) << start;
    EXPECT_EQ(original->Verify(unrelated.get(), &region, nullptr, 0), 0) << start;
    EXPECT_EQ(original->Align(unrelated.get(), &region, nullptr, 0), 0) << start;
  }
}

TEST(MatchingAudio, ExcerptIsFoundAtItsOffset) {
  // A noisy, quieter excerpt cut off the block grid, 40.25 blocks into the
  // tune. From a candidate within a block or two of the true offset the scan
  // covers the whole excerpt; ten blocks off it breaks down at once.
  std::vector<double> const tune = Tune(20.0, 3);
  std::vector<double> const excerpt(tune.begin() + 40 * 500 + 125, tune.end() - 8000);
  HashPtr const original = Fingerprint(tune);
  HashPtr const copy = Fingerprint(Degraded(excerpt, 0.7, 0.02));
  for (int candidate : {39, 40, 42}) {
    SCOPED_TRACE(candidate);
    MatchRegion region = Region(candidate, 0);
    EXPECT_GE(original->Compare(copy.get(), &region, nullptr, 0), 70);
    EXPECT_GE(region.lengthB, copy->GetBlockCount() - 5);
  }
  MatchRegion region = Region(50, 0);
  EXPECT_LE(original->Compare(copy.get(), &region, nullptr, 0), 20);
  EXPECT_LT(region.matchCount, 40);
}
