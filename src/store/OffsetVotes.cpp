#include "OffsetVotes.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <memory>
#include <queue>

namespace korvane::mirel::alignment {

namespace {

// Votes cast at most, whatever the lengths: about 40 ms of work.
constexpr long long kVoteBudget = 32LL * 1000 * 1000;

// Offsets ranked and kept per candidate asked for: neighbours of a strong
// offset rank high too and are then passed over as too close.
constexpr std::size_t kKeptPerCandidate = 4;

// A bucket with more than this many times the blocks an even spread of
// piece values would put in it holds a piece too common to tell offsets
// apart; its piece does not vote.
constexpr std::size_t kCommonPieceFactor = 8;
constexpr std::size_t kMinBucketLimit = 16;

// The blocks of one fingerprint listed by the value of each piece of their
// hash words: pieces of `bits` bits, the lowest piece first.
class PieceIndex {
 public:
  PieceIndex(HashWordSpan words, int bits)
      : bits_(bits),
        pieces_(64 / bits),
        values_(std::size_t{1} << bits),
        starts_(std::size_t(pieces_) * (values_ + 1), 0),
        blocks_(std::size_t(pieces_) * words.size()) {
    std::size_t const count = words.size();
    for (int piece = 0; piece < pieces_; ++piece) {
      std::uint32_t* starts = &starts_[std::size_t(piece) * (values_ + 1)];
      for (std::size_t block = 0; block < count; ++block) ++starts[PieceOf(words[block], piece) + 1];
      for (std::size_t value = 0; value < values_; ++value) starts[value + 1] += starts[value];
      std::vector<std::uint32_t> next(starts, starts + values_);
      std::uint32_t* blocks = &blocks_[std::size_t(piece) * count];
      for (std::size_t block = 0; block < count; ++block)
        blocks[next[PieceOf(words[block], piece)]++] = static_cast<std::uint32_t>(block);
    }
    count_ = count;
    bucketLimit_ = std::max(kMinBucketLimit, kCommonPieceFactor * (count / values_ + 1));
  }

  int Pieces() const { return pieces_; }

  std::uint32_t PieceOf(std::uint64_t word, int piece) const {
    return static_cast<std::uint32_t>((word >> (bits_ * piece)) & (values_ - 1));
  }

  // The blocks whose `piece` equals that of `word`, ascending; none when the
  // piece is too common to vote.
  std::pair<std::uint32_t const*, std::uint32_t const*> Blocks(std::uint64_t word,
                                                               int piece) const {
    std::uint32_t const* starts = &starts_[std::size_t(piece) * (values_ + 1)];
    std::uint32_t const value = PieceOf(word, piece);
    std::uint32_t const* base = &blocks_[std::size_t(piece) * count_];
    std::uint32_t const first = starts[value];
    std::uint32_t const end = starts[value + 1];
    if (end - first > bucketLimit_) return {base, base};
    return {base + first, base + end};
  }

 private:
  int bits_;
  int pieces_;
  std::size_t values_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> blocks_;
  std::size_t count_ = 0;
  std::size_t bucketLimit_ = kMinBucketLimit;
};

// Pieces of 8 bits agree far more often between noisy copies than pieces of
// 16 bits, but cast 256 times as many chance votes. While only every few
// blocks need be skipped to keep them within the budget, they still tell the
// true offset apart better.
constexpr long long kMaxStrideOf8BitPieces = 4;

// Votes that every block of `queried` would cast.
long long VotesOfAll(PieceIndex const& index, HashWordSpan queried) {
  long long votes = 0;
  for (std::size_t block = 0; block < queried.size(); ++block) {
    for (int piece = 0; piece < index.Pieces(); ++piece) {
      auto blocks = index.Blocks(queried[block], piece);
      votes += blocks.second - blocks.first;
    }
  }
  return votes;
}

// Blocks b with b % stride == 0 in [first, end).
long long SampledIn(long long first, long long end, long long stride) {
  if (end <= first) return 0;
  auto up = [stride](long long x) { return x >= 0 ? (x + stride - 1) / stride : -((-x) / stride); };
  return up(end) - up(first);
}

struct Ranked {
  double standing;
  int offset;
};

// Higher standing first, then the lower offset.
bool RanksBefore(Ranked const& x, Ranked const& y) {
  if (x.standing != y.standing) return x.standing > y.standing;
  return x.offset < y.offset;
}

}  // namespace

std::vector<int> VoteForOffsets(HashWordSpan a, HashWordSpan b, OffsetRange range, int spacing,
                                std::size_t limit) {
  std::vector<int> candidates;
  if (range.Size() <= 0 || limit == 0 || a.empty() || b.empty()) return candidates;

  // The shorter side is indexed; every (sampled) block of the longer side
  // looks its pieces up.
  bool const indexB = b.size() <= a.size();
  HashWordSpan const indexed = indexB ? b : a;
  HashWordSpan const queried = indexB ? a : b;
  long long const most8BitVotes = kMaxStrideOf8BitPieces * kVoteBudget;
  long double const chanceVotesOf8Bits =
      static_cast<long double>(indexed.size()) * queried.size() * 8 / 256;
  std::unique_ptr<PieceIndex> index;
  long long votesOfAll = 0;
  if (chanceVotesOf8Bits <= most8BitVotes) {
    index = std::make_unique<PieceIndex>(indexed, 8);
    votesOfAll = VotesOfAll(*index, queried);
  }
  if (!index || votesOfAll > most8BitVotes) {
    index = std::make_unique<PieceIndex>(indexed, 16);
    votesOfAll = VotesOfAll(*index, queried);
  }
  long long const stride = std::max(1LL, (votesOfAll + kVoteBudget - 1) / kVoteBudget);

  // Counts saturate: an offset with that many votes is found anyway.
  std::vector<std::uint16_t> votes(static_cast<std::size_t>(range.Size()), 0);
  long long cast = 0;
  long long sampled = 0;
  for (std::size_t block = 0; block < queried.size(); block += std::size_t(stride)) {
    ++sampled;
    long long const q = static_cast<long long>(block);
    for (int piece = 0; piece < index->Pieces(); ++piece) {
      auto blocks = index->Blocks(queried[block], piece);
      cast += blocks.second - blocks.first;
      for (std::uint32_t const* at = blocks.first; at != blocks.second; ++at) {
        long long const offset = indexB ? q - *at : static_cast<long long>(*at) - q;
        if (!range.Contains(offset)) continue;
        std::uint16_t& count = votes[std::size_t(offset - range.lowest)];
        if (count != UINT16_MAX) ++count;
      }
    }
  }
  if (cast == 0) return candidates;

  // Chance votes per sampled block of the longer side and block of the
  // shorter one; an offset expects that many for each sampled block in its
  // overlap.
  double const chance = double(cast) / (double(sampled) * double(indexed.size()));
  auto expected = [&](long long offset) {
    if (!range.Contains(offset)) return 0.0;
    Overlap overlap = OverlapOnA(a.size(), b.size(), offset);
    long long const first = indexB ? overlap.first : overlap.first - offset;
    long long const end = indexB ? overlap.end : overlap.end - offset;
    return chance * double(SampledIn(first, end, stride));
  };
  auto votesAt = [&](long long offset) {
    return range.Contains(offset) ? double(votes[std::size_t(offset - range.lowest)]) : 0.0;
  };

  // The best few by standing, kept in a heap whose top is the worst kept.
  // Votes and chance of the offset before, at and after the one ranked.
  std::size_t const keep = limit * kKeptPerCandidate;
  auto worstFirst = [](Ranked const& x, Ranked const& y) { return RanksBefore(x, y); };
  std::priority_queue<Ranked, std::vector<Ranked>, decltype(worstFirst)> best(worstFirst);
  double observed[3] = {0.0, votesAt(range.lowest), votesAt(range.lowest + 1LL)};
  double chanceOf[3] = {0.0, expected(range.lowest), expected(range.lowest + 1LL)};
  for (long long offset = range.lowest; offset <= range.highest; ++offset) {
    if (offset > range.lowest) {
      observed[0] = observed[1];
      observed[1] = observed[2];
      observed[2] = votesAt(offset + 1);
      chanceOf[0] = chanceOf[1];
      chanceOf[1] = chanceOf[2];
      chanceOf[2] = expected(offset + 1);
    }
    double const seen = observed[0] + observed[1] + observed[2];
    if (seen == 0.0) continue;
    double const chanceVotes = chanceOf[0] + chanceOf[1] + chanceOf[2];
    Ranked const ranked{(seen - chanceVotes) / std::sqrt(chanceVotes + 1.0), int(offset)};
    if (best.size() < keep) {
      best.push(ranked);
    } else if (RanksBefore(ranked, best.top())) {
      best.pop();
      best.push(ranked);
    }
  }

  std::vector<Ranked> ranked;
  ranked.reserve(best.size());
  for (; !best.empty(); best.pop()) ranked.push_back(best.top());
  std::sort(ranked.begin(), ranked.end(), RanksBefore);
  SpacedOffsets taken(spacing);
  for (Ranked const& r : ranked) {
    if (candidates.size() >= limit) break;
    if (taken.Take(r.offset)) candidates.push_back(r.offset);
  }
  return candidates;
}

}  // namespace korvane::mirel::alignment
