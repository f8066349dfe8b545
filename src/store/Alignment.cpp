#include <mirel/store/Alignment.h>
#include <mirel/store/DataBuffer.h>

#include <algorithm>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <unordered_map>

#include "BitErrors.h"
#include "OffsetVotes.h"

namespace korvane::mirel {

using alignment::OffsetRange;
using alignment::Overlap;
using alignment::OverlapOnA;

namespace {

// Scoring every offset is kept while it costs at most this many block
// comparisons: a 10-second clip against the longest hash file (36 hours).
constexpr long long kExhaustiveBudget = 512LL * 1000 * 1000;

// Block comparisons spent scoring the voted candidates exactly.
constexpr long long kCandidateBudget = 192LL * 1000 * 1000;
// Candidates scored whatever they cost, per offset asked for, and at most.
constexpr std::size_t kCandidatesPerResult = 4;
constexpr std::size_t kMinCandidates = 8;
constexpr std::size_t kMaxCandidates = 8192;
// Voted candidates closer than this stand for the same place.
constexpr int kCandidateSpacing = 4;
// Steps a candidate may climb toward a neighbour with a higher significance.
constexpr int kMaxClimb = 8;

double Significance(long long errors, long long bits) {
  return bits > 0 ? (0.5 * double(bits) - double(errors)) / std::sqrt(double(bits)) : 0.0;
}

bool Aligns(HashWordSpan a, HashWordSpan b) {
  return !a.empty() && !b.empty() && a.size() <= kMaxAlignmentBlocks &&
         b.size() <= kMaxAlignmentBlocks;
}

Alignment Scored(HashWordSpan a, HashWordSpan b, long long offset) {
  Alignment result;
  Overlap const overlap = OverlapOnA(a.size(), b.size(), offset);
  if (overlap.Length() <= 0) return result;
  result.found = true;
  result.offset = static_cast<int>(offset);
  result.overlap = static_cast<int>(overlap.Length());
  result.bitErrors =
      alignment::BitErrorsOver(a.data(), b.data(), offset, overlap.first, overlap.end);
  result.significance = Significance(result.bitErrors, 64LL * result.overlap);
  return result;
}

// A higher significance first; an equal one goes to the lower offset.
bool Better(Alignment const& x, Alignment const& y) {
  if (x.significance != y.significance) return x.significance > y.significance;
  return x.offset < y.offset;
}

// The offsets at which the two overlap by at least the minimum, within the
// options' bounds.
OffsetRange Offsets(std::size_t sizeA, std::size_t sizeB, AlignmentOptions const& options) {
  long long const a = static_cast<long long>(sizeA);
  long long const b = static_cast<long long>(sizeB);
  long long const minOverlap =
      std::min({std::max(1LL, static_cast<long long>(options.minOverlap)), a, b});
  long long const lowest = std::max<long long>(minOverlap - b, options.lowestOffset);
  long long const highest = std::min<long long>(a - minOverlap, options.highestOffset);
  return OffsetRange{static_cast<int>(lowest), static_cast<int>(std::max(highest, lowest - 1))};
}

// Block comparisons of scoring every offset of the range, counted up to
// just past `limit`.
long long WorkOfEveryOffset(std::size_t sizeA, std::size_t sizeB, OffsetRange range,
                            long long limit) {
  long long work = 0;
  for (long long offset = range.lowest; offset <= range.highest && work <= limit; ++offset)
    work += OverlapOnA(sizeA, sizeB, offset).Length();
  return work;
}

// Best first, each at least `separation` from every better one.
std::vector<Alignment> Distinct(std::vector<Alignment> scored, int count, int separation) {
  std::sort(scored.begin(), scored.end(), Better);
  std::vector<Alignment> chosen;
  alignment::SpacedOffsets taken(separation);
  for (Alignment const& candidate : scored) {
    if (int(chosen.size()) >= count) break;
    if (taken.Take(candidate.offset)) chosen.push_back(candidate);
  }
  return chosen;
}

// Every offset scored; the best `count` distinct ones. Only the best few are
// kept while scanning: after count - 1 choices at most (count - 1) times
// (2 separation - 1) offsets are ruled out, so the next choice is always
// among the best count times that many.
std::vector<Alignment> ScoreEveryOffset(HashWordSpan a, HashWordSpan b, OffsetRange range,
                                        int count, int separation) {
  alignment::BestKept<Alignment, bool (*)(Alignment const&, Alignment const&)> best(
      std::size_t(count) * std::size_t(2 * separation - 1), &Better);
  for (long long offset = range.lowest; offset <= range.highest; ++offset)
    best.Offer(Scored(a, b, offset));
  return Distinct(best.Take(), count, separation);
}

// Exact scores of the offsets looked at, each scored once.
class ScoreMemo {
 public:
  ScoreMemo(HashWordSpan a, HashWordSpan b, OffsetRange range) : a_(a), b_(b), range_(range) {}

  Alignment const* At(long long offset) {
    if (!range_.Contains(offset)) return nullptr;
    auto found = scored_.find(static_cast<int>(offset));
    if (found != scored_.end()) return &found->second;
    Alignment scored = Scored(a_, b_, offset);
    spent_ += scored.overlap;
    return &scored_.emplace(static_cast<int>(offset), scored).first->second;
  }

  // From `offset`, steps to the neighbour with a higher significance while there is one.
  void Climb(long long offset) {
    Alignment const* here = At(offset);
    for (int step = 0; here != nullptr && step < kMaxClimb; ++step) {
      Alignment const* next = here;
      for (long long neighbour : {here->offset - 1LL, here->offset + 1LL}) {
        Alignment const* there = At(neighbour);
        if (there != nullptr && Better(*there, *next)) next = there;
      }
      if (next == here) return;
      here = next;
    }
  }

  long long Spent() const { return spent_; }

  std::vector<Alignment> All() const {
    std::vector<Alignment> all;
    all.reserve(scored_.size());
    for (auto const& entry : scored_) all.push_back(entry.second);
    return all;
  }

 private:
  HashWordSpan a_;
  HashWordSpan b_;
  OffsetRange range_;
  std::unordered_map<int, Alignment> scored_;
  long long spent_ = 0;
};

// The voted candidates scored exactly and moved to their best neighbour,
// while the budget lasts; starts and ends laid level are always looked at.
std::vector<Alignment> ScoreVotedOffsets(HashWordSpan a, HashWordSpan b, OffsetRange range,
                                         int count, int separation) {
  long long const longestOverlap = static_cast<long long>(std::min(a.size(), b.size()));
  std::size_t const assured = kMinCandidates + kCandidatesPerResult * std::size_t(count);
  std::size_t const affordable = std::size_t(kCandidateBudget / (3 * longestOverlap));
  std::size_t const limit = std::min(kMaxCandidates, std::max(assured, affordable));
  std::vector<int> const candidates =
      alignment::VoteForOffsets(a, b, range, kCandidateSpacing, limit);

  ScoreMemo memo(a, b, range);
  memo.Climb(0);
  memo.Climb(static_cast<long long>(a.size()) - static_cast<long long>(b.size()));
  std::size_t climbed = 0;
  for (int candidate : candidates) {
    if (climbed >= assured && memo.Spent() >= kCandidateBudget) break;
    memo.Climb(candidate);
    ++climbed;
  }
  return Distinct(memo.All(), count, separation);
}

}  // namespace

HashWords HashWordsOf(DataRecord* record) {
  HashWords words;
  if (record == nullptr) return words;
  int const count = record->GetBlockCount();
  int const size = std::min(record->GetBlockSize(), 8);
  if (count <= 0 || size <= 0) return words;
  words.reserve(std::size_t(count));
  for (int block = 0; block < count; ++block) {
    unsigned char const* bytes = (*record)[block];
    if (bytes == nullptr) break;
    std::uint64_t word = 0;
    for (int k = 0; k < size; ++k) word |= std::uint64_t{bytes[k]} << (8 * k);
    words.push_back(word);
  }
  return words;
}

double Alignment::BitErrorRate() const {
  return overlap > 0 ? double(bitErrors) / (64.0 * overlap) : 0.0;
}

Alignment ScoreOffset(HashWordSpan a, HashWordSpan b, int offset) {
  if (!Aligns(a, b)) return Alignment();
  return Scored(a, b, offset);
}

#ifndef NDEBUG
// As FindAlignments promises: best first (higher significance, then the
// lower offset), each at least `separation` from every better one, at most `count`.
bool RankedAndSeparated(std::vector<Alignment> const& found, int count, int separation) {
  if (found.size() > std::size_t(count)) return false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      Alignment const& better = found[j];
      Alignment const& worse = found[i];
      if (std::llabs(static_cast<long long>(better.offset) - worse.offset) < separation) return false;
      if (better.significance < worse.significance ||
          (better.significance == worse.significance && better.offset > worse.offset))
        return false;
    }
  }
  return true;
}
#endif

std::vector<Alignment> FindAlignments(HashWordSpan a, HashWordSpan b,
                                      AlignmentOptions const& options) {
  if (!Aligns(a, b) || options.count <= 0) return {};
  OffsetRange const range = Offsets(a.size(), b.size(), options);
  if (range.Size() <= 0) return {};
  int const separation = std::max(1, options.minSeparation);
  std::vector<Alignment> found =
      WorkOfEveryOffset(a.size(), b.size(), range, kExhaustiveBudget) <= kExhaustiveBudget
          ? ScoreEveryOffset(a, b, range, options.count, separation)
          : ScoreVotedOffsets(a, b, range, options.count, separation);
  assert(RankedAndSeparated(found, options.count, separation));
  return found;
}

Alignment FindBestAlignment(HashWordSpan a, HashWordSpan b) {
  std::vector<Alignment> best = FindAlignments(a, b);
  return best.empty() ? Alignment() : best.front();
}

std::vector<int> BlockErrors(HashWordSpan a, HashWordSpan b, int offset) {
  if (!Aligns(a, b)) return {};
  Overlap const overlap = OverlapOnA(a.size(), b.size(), offset);
  std::vector<int> errors(std::size_t(overlap.Length()));
  for (long long i = overlap.first; i < overlap.end; ++i)
    errors[std::size_t(i - overlap.first)] =
        __builtin_popcountll(a[std::size_t(i)] ^ b[std::size_t(i - offset)]);
  return errors;
}

int QuietestWindowStart(HashWordSpan a, HashWordSpan b, int offset, int window) {
  if (!Aligns(a, b)) return 0;
  Overlap const overlap = OverlapOnA(a.size(), b.size(), offset);
  std::vector<int> errors = BlockErrors(a, b, offset);
  int const size = int(errors.size());
  if (window <= 0 || size <= window) return static_cast<int>(std::max(0LL, overlap.first));
  long long sum = 0;
  for (int i = 0; i < window; ++i) sum += errors[size_t(i)];
  long long lowest = sum;
  int start = 0;
  for (int i = window; i < size; ++i) {
    sum += errors[size_t(i)] - errors[size_t(i - window)];
    if (sum < lowest) {
      lowest = sum;
      start = i - window + 1;
    }
  }
  return static_cast<int>(overlap.first) + start;
}

}  // namespace korvane::mirel
