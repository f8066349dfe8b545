// Matching of one fingerprint against another: Lookup, Compare, Verify and
// Align of HashBuffer.
//
// Both records are read only through their own block interface (operator[],
// GetBlockCount, GetBlockSize, GetFieldSize), block by block and by index.
// A block is read only when it is one of the record's held blocks
// (0 <= index < GetBlockCount()) and the record gives an address for it, so
// no scan can leave either record's storage, whatever the block sizes, the
// counts or the region the caller hands in. Everything the caller supplies
// (region words, request answers, record counts) is widened to 64 bits before
// any arithmetic, and results are clamped back to int.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>

#include <mirel/store/HashBuffer.h>

namespace korvane::mirel {
namespace {

constexpr int kHashWordBytes = 8;

// Defaults of the two bit-error limits, in units of 1/200 of a hash word's bits.
constexpr int kDefaultErrorLevel = 90;
constexpr int kDefaultErrorFloor = 95;

// Verify looks at 32 blocks centred on the start blocks; Align at 16 blocks
// from them. Both accept a window whose mean distance is below 25 bits.
constexpr std::int64_t kVerifyWindow = 32;
constexpr std::int64_t kAlignWindow = 16;
constexpr std::int64_t kAcceptedMeanDistance = 25;

int ClampToInt(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, INT_MIN, INT_MAX));
}

// Product of two positive numbers, saturated at the top of the 64-bit range.
std::int64_t SaturatingProduct(std::int64_t a, std::int64_t b) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  return a > kMax / b ? kMax : a * b;
}

int BitDistance(std::uint64_t x, std::uint64_t y) { return __builtin_popcountll(x ^ y); }

// The hash word of a block is its first 8 bytes, assembled little-endian so
// that "the first four bytes" are always the low 32 bits. A block shorter than
// 8 bytes contributes what it has; the rest of the word is zero.
std::uint64_t HashWordOf(unsigned char const* block, int blockSize) {
  int const bytes = std::min(blockSize, kHashWordBytes);
  std::uint64_t word = 0;
  for (int k = 0; k < bytes; ++k) word |= std::uint64_t{block[k]} << (8 * k);
  return word;
}

bool LeadIsEmpty(std::uint64_t word) { return (word & 0xFFFFFFFFu) == 0; }

// A position in one record, moved block by block.
class BlockCursor {
 public:
  BlockCursor(DataRecord* record, std::int64_t index)
      : record(record),
        index(index),
        count(record->GetBlockCount()),
        blockSize(record->GetBlockSize()) {}

  // Whether the record gives an address for block index + offset. This
  // accepts what the record's storage can address, held or not; reading is
  // narrower (ReadWord).
  bool Addressable(std::int64_t offset) const { return Address(index + offset) != nullptr; }

  // Hash word of block index + offset; false when that block is not held.
  bool ReadWord(std::int64_t offset, std::uint64_t* word) const {
    std::int64_t const block = index + offset;
    if (block < 0 || block >= count) return false;
    unsigned char const* address = Address(block);
    if (address == nullptr) return false;
    *word = HashWordOf(address, blockSize);
    return true;
  }

  void Step(std::int64_t blocks) { index += blocks; }
  std::int64_t Index() const { return index; }
  std::int64_t Count() const { return count; }
  std::int64_t Remaining() const { return count - index; }

 private:
  unsigned char const* Address(std::int64_t block) const {
    if (blockSize <= 0 || block < 0 || block > INT_MAX) return nullptr;
    return (*record)[static_cast<int>(block)];
  }

  DataRecord* record;
  std::int64_t index;
  std::int64_t count;
  int blockSize;
};

// Sum of the bit distances of n consecutive blocks from both cursors; false
// when a block is missing from either record.
bool SumDistances(BlockCursor const& a, BlockCursor const& b, std::int64_t n,
                  std::int64_t* sum) {
  *sum = 0;
  for (std::int64_t k = 0; k < n; ++k) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    if (!a.ReadWord(k, &x) || !b.ReadWord(k, &y)) return false;
    *sum += BitDistance(x, y);
  }
  return true;
}

// Whether n blocks from both cursors match: their mean distance is below 25
// bits a block. A window without blocks, or with a block missing from either
// record, is no match.
int WindowMatches(BlockCursor const& a, BlockCursor const& b, std::int64_t n) {
  std::int64_t sum = 0;
  if (n <= 0 || !SumDistances(a, b, n, &sum)) return 0;
  return sum < kAcceptedMeanDistance * n ? 1 : 0;
}

// Width W of a hash word in bytes (from record B) and the two error limits.
struct MatchLimits {
  std::int64_t width = 0;
  std::int64_t errorLevel = kDefaultErrorLevel;
  std::int64_t errorFloor = kDefaultErrorFloor;
};

std::int64_t AskRequest(DataRequest* request, char const* key) {
  return ClampToInt(request->GetKeyValue(key, 0));
}

// False when B has neither a field size nor a block size to measure by.
bool ReadLimits(DataRecord* other, DataRequest* request, MatchLimits* limits) {
  limits->width = other->GetFieldSize(0);
  if (limits->width <= 0) limits->width = other->GetBlockSize();
  if (limits->width <= 0) return false;
  if (request != nullptr) {
    std::int64_t const level = AskRequest(request, "error_level");
    limits->errorLevel = level > 0 ? level : kDefaultErrorLevel;
    limits->errorFloor = AskRequest(request, "error_floor");
    request->GetKeyValue("buffer_length", 0);  // asked for the caller's sake; not used
  }
  return true;
}

// The scan stops once the centre score passes this: the larger limit over a
// run of 32 blocks (972 for the defaults and 8-byte words).
std::int64_t StopThreshold(MatchLimits const& limits) {
  std::int64_t const limit = std::max(limits.errorLevel, limits.errorFloor);
  return SaturatingProduct(limit, 8 * limits.width * 32) / 200;
}

// A trailing block is kept when its distance d satisfies d * 200 below this.
std::int64_t TrimLimit(MatchLimits const& limits) {
  return SaturatingProduct(limits.errorLevel, 8 * limits.width);
}

struct Weights {
  int fresh;
  int kept;
};
// The first 32 blocks add up plainly; later ones decay at the same scale
// (about 32 times the mean distance).
constexpr Weights kEarlyWeights{4, 4};
constexpr Weights kLateWeights{32, 3};
constexpr std::int64_t kWeightChange = 32;

// Running distance scores of A against B one block behind, level with and one
// block ahead of B's centre position.
struct RunningScores {
  std::int64_t behind = 0;
  std::int64_t centre = 0;
  std::int64_t ahead = 0;

  static std::int64_t Updated(Weights w, int distance, std::int64_t score) {
    return (w.fresh * std::int64_t{distance} + w.kept * score) / 4;
  }
  void Update(Weights w, int dBehind, int dCentre, int dAhead) {
    behind = Updated(w, dBehind, behind);
    centre = Updated(w, dCentre, centre);
    ahead = Updated(w, dAhead, ahead);
  }
  // A moved so that the block behind B's centre becomes level with it.
  void FollowBehind() {
    ahead = centre;
    centre = behind;
  }
  // A moved so that the block ahead of B's centre becomes level with it.
  void FollowAhead() {
    behind = centre;
    centre = ahead;
  }
};

constexpr int kVotesToFollow = 4;  // a drift is followed when the vote passes this

// One directed scan of A against B's centre and its two neighbours.
struct Scan {
  BlockCursor a;
  BlockCursor b;
  std::int64_t direction;  // +1 forward, -1 backward
  std::int64_t maxSteps;
  std::int64_t limit;
  std::int64_t stopThreshold;
  RunningScores scores;
  int vote = 0;
  std::int64_t steps = 0;
  std::int64_t emptyBlocks = 0;
  std::int64_t distanceSum = 0;
};

// Blocks the scan may step from the start blocks without leaving either record.
std::int64_t MaxSteps(std::int64_t a, std::int64_t countA, std::int64_t b, std::int64_t countB,
                      int direction) {
  bool const forward = direction >= 0;
  std::int64_t stepsA = forward ? countA - a - 1 : a + 1;
  std::int64_t const stepsB = forward ? countB - b - 1 : b + 1;
  std::int64_t const cap = direction < 0 ? -std::int64_t{direction} : direction;
  if (cap > 1) stepsA = std::min(stepsA, cap);
  return std::min(stepsA, stepsB) - 1;
}

// Votes for a drift of B by one block either way (a block behind the centre
// matching better counts +1, a block ahead -1) and, once the vote passes 4 in
// either direction, moves A so that the better neighbour becomes the centre.
// Moving A toward the end of its storage leaves one step fewer when scanning
// forward and one more when scanning backward, and the other way round.
void FollowDrift(Scan& scan) {
  if (scan.scores.behind < scan.scores.centre && ++scan.vote > kVotesToFollow) {
    scan.a.Step(1);
    scan.scores.FollowBehind();
    scan.vote = 0;
    scan.limit = std::min(scan.limit - scan.direction, scan.maxSteps);
  }
  if (scan.scores.ahead < scan.scores.centre && --scan.vote < -kVotesToFollow) {
    scan.a.Step(-1);
    scan.scores.FollowAhead();
    scan.vote = 0;
    scan.limit = std::min(scan.limit + scan.direction, scan.maxSteps);
  }
}

// Scores the current block and steps past it. False when the scan ends here:
// a block is missing, or the centre score passed the stop threshold.
bool ScanBlock(Scan& scan) {
  std::uint64_t x = 0;
  std::uint64_t behind = 0;
  std::uint64_t centre = 0;
  std::uint64_t ahead = 0;
  if (!scan.a.ReadWord(0, &x) || !scan.b.ReadWord(-1, &behind) || !scan.b.ReadWord(0, &centre) ||
      !scan.b.ReadWord(1, &ahead)) {
    return false;
  }
  int const dCentre = BitDistance(x, centre);
  Weights const weights = scan.steps < kWeightChange ? kEarlyWeights : kLateWeights;
  scan.scores.Update(weights, BitDistance(x, behind), dCentre, BitDistance(x, ahead));

  scan.a.Step(scan.direction);
  scan.b.Step(scan.direction);
  std::uint64_t next = 0;
  if ((scan.a.ReadWord(0, &next) && LeadIsEmpty(next)) ||
      (scan.b.ReadWord(0, &next) && LeadIsEmpty(next))) {
    ++scan.emptyBlocks;
  }
  scan.distanceSum += dCentre;

  FollowDrift(scan);
  return scan.scores.centre <= scan.stopThreshold;
}

// Steps back over trailing blocks that do not match well enough. A drift
// followed on the last block can leave A one block past either end of its
// record: a position without a block is no match and is trimmed too.
void TrimTail(Scan& scan, std::int64_t trimLimit) {
  while (scan.steps > 0) {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    bool const held = scan.a.ReadWord(0, &x) && scan.b.ReadWord(0, &y);
    if (held && BitDistance(x, y) * std::int64_t{200} < trimLimit) return;
    scan.a.Step(-scan.direction);
    scan.b.Step(-scan.direction);
    --scan.steps;
  }
}

int Widened(std::int32_t word, std::int64_t change) { return ClampToInt(word + change); }

// Grows the region by the extent the scan covered from blocks a and b.
void WidenRegion(MatchRegion* region, Scan const& scan, std::int64_t a, std::int64_t b) {
  std::int64_t const offsetA = scan.a.Index() - a - 1;
  std::int64_t const offsetB = scan.b.Index() - b - 1;
  if (offsetA > 0 && offsetB > 0) {
    region->lengthA = Widened(region->lengthA, offsetA);
    region->lengthB = Widened(region->lengthB, offsetB);
  } else {
    region->lengthA = Widened(region->lengthA, -offsetA);
    region->lengthB = Widened(region->lengthB, -offsetB);
    region->startA = Widened(region->startA, offsetA);
    region->startB = Widened(region->startB, offsetB);
  }
  region->matchCount = std::max(0, Widened(region->matchCount, scan.steps - scan.emptyBlocks));
  region->startA = std::max(0, region->startA);
  region->startB = std::max(0, region->startB);
}

}  // namespace

int HashBuffer::Lookup(DataRecord* other, MatchRegion* region, DataRequest* request,
                       int direction) {
  if (region == nullptr || other == nullptr) return 0;
  MatchLimits limits;
  if (!ReadLimits(other, request, &limits)) return 0;

  // Block B[b - 1] is looked at too, so neither start may be block 0.
  std::int64_t a = region->startA;
  std::int64_t b = region->startB;
  if (a <= 0 || b <= 0) {
    ++a;
    ++b;
  }
  BlockCursor cursorA(this, a);
  BlockCursor cursorB(other, b);
  if (!cursorA.Addressable(0) || !cursorB.Addressable(-1) || !cursorB.Addressable(0) ||
      !cursorB.Addressable(1)) {
    return 0;
  }

  std::int64_t const maxSteps = MaxSteps(a, cursorA.Count(), b, cursorB.Count(), direction);
  Scan scan{cursorA, cursorB, direction >= 0 ? 1 : -1, maxSteps, maxSteps, StopThreshold(limits),
            RunningScores{}};
  while (scan.steps < scan.limit && ScanBlock(scan)) ++scan.steps;
  TrimTail(scan, TrimLimit(limits));

  WidenRegion(region, scan, a, b);
  return ClampToInt(scan.distanceSum / limits.width);
}

int HashBuffer::Compare(DataRecord* other, MatchRegion* region, DataRequest* request, int) {
  if (region == nullptr) return 0;
  region->matchCount = 0;
  region->score = 0;
  std::int64_t const forward = Lookup(other, region, request, 1);
  std::int64_t const backward = Lookup(other, region, request, -1);
  if (region->matchCount > 0) {
    region->score = ClampToInt(100 - (forward + backward) * 25 / region->matchCount);
  }
  region->score = std::min(region->score, 99);
  return region->score;
}

// Verify and Align read the hash word of each block in turn (for 8-byte
// blocks these are consecutive 8-byte words), so records of other block sizes
// are compared block against block and never read past their last block.
int HashBuffer::Verify(DataRecord* other, MatchRegion* region, DataRequest*, int) {
  if (region == nullptr || other == nullptr) return 0;
  // Centre the window on the start blocks, keeping the two starts aligned
  // when either would fall before block 0.
  std::int64_t a = std::int64_t{region->startA} - kVerifyWindow / 2;
  std::int64_t b = std::int64_t{region->startB} - kVerifyWindow / 2;
  if (a < 0) {
    b += -a;
    a = 0;
  }
  if (b < 0) {
    a += -b;
    b = 0;
  }
  BlockCursor cursorA(this, a);
  BlockCursor cursorB(other, b);
  std::int64_t n = kVerifyWindow;
  if (a + n >= cursorA.Count()) n = cursorA.Count() - a - 1;
  if (b + n >= cursorB.Count()) n = cursorB.Count() - b - 1;
  if (!cursorA.Addressable(0) || !cursorB.Addressable(0)) return 0;
  return WindowMatches(cursorA, cursorB, n);
}

// With fewer than 16 held blocks from either start, Align judges the blocks
// that are there by the same mean (below 25 bits a block, which is below 400
// for a full window), as Verify does with a short window; with no held block
// at either start it answers 0. So a candidate at the newest end of a live
// buffer can be confirmed, and nothing past the last block is read.
int HashBuffer::Align(DataRecord* other, MatchRegion* region, DataRequest*, int) {
  if (region == nullptr || other == nullptr) return 0;
  BlockCursor cursorA(this, region->startA);
  BlockCursor cursorB(other, region->startB);
  if (!cursorA.Addressable(0) || !cursorB.Addressable(0)) return 0;

  return WindowMatches(cursorA, cursorB,
                       std::min({kAlignWindow, cursorA.Remaining(), cursorB.Remaining()}));
}

}  // namespace korvane::mirel
