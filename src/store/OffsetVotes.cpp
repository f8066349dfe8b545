#include "OffsetVotes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

namespace korvane::mirel::alignment {

namespace {

// Votes cast at most, whatever the lengths.
constexpr long long kVoteBudget = 32LL * 1000 * 1000;

// Offsets ranked and kept per candidate asked for: neighbours of a strong
// offset rank high too and are then passed over as too close.
constexpr std::size_t kKeptPerCandidate = 4;

// A bucket with more than this many times the blocks an even spread of
// piece values would put in it holds a piece too common to tell offsets
// apart; its piece does not vote.
constexpr std::size_t kCommonPieceFactor = 8;
constexpr std::size_t kMinBucketLimit = 16;

// Blocks of an index that share a piece value, ascending.
struct Run {
  std::uint32_t const* first;
  std::uint32_t const* end;
  std::size_t Size() const { return std::size_t(end - first); }
};

// Blocks 0, stride, 2 stride, ... of one fingerprint, listed by the value of
// each piece of their hash words: pieces of `bits` bits, the lowest first.
class PieceIndex {
 public:
  PieceIndex(HashWordSpan words, int bits, std::size_t stride = 1)
      : bits_(bits),
        pieces_(64 / bits),
        values_(std::size_t{1} << bits),
        indexed_(words.empty() ? 0 : (words.size() - 1) / stride + 1),
        starts_(std::size_t(pieces_) * (values_ + 1), 0),
        blocks_(std::size_t(pieces_) * indexed_) {
    for (int piece = 0; piece < pieces_; ++piece) {
      std::uint32_t* starts = &starts_[std::size_t(piece) * (values_ + 1)];
      for (std::size_t block = 0; block < words.size(); block += stride)
        ++starts[PieceOf(words[block], piece) + 1];
      for (std::size_t value = 0; value < values_; ++value) starts[value + 1] += starts[value];
      std::vector<std::uint32_t> next(starts, starts + values_);
      std::uint32_t* blocks = &blocks_[std::size_t(piece) * indexed_];
      for (std::size_t block = 0; block < words.size(); block += stride)
        blocks[next[PieceOf(words[block], piece)]++] = static_cast<std::uint32_t>(block);
    }
    bucketLimit_ = std::max(kMinBucketLimit, kCommonPieceFactor * (indexed_ / values_ + 1));
  }

  int Bits() const { return bits_; }
  int Pieces() const { return pieces_; }
  std::size_t Values() const { return values_; }
  std::size_t Indexed() const { return indexed_; }

  std::uint32_t PieceOf(std::uint64_t word, int piece) const {
    return static_cast<std::uint32_t>((word >> (bits_ * piece)) & (values_ - 1));
  }

  Run Bucket(int piece, std::size_t value) const {
    std::uint32_t const* starts = &starts_[std::size_t(piece) * (values_ + 1)];
    std::uint32_t const* base = &blocks_[std::size_t(piece) * indexed_];
    return Run{base + starts[value], base + starts[value + 1]};
  }

  // The bucket, or none when its piece is too common to vote.
  Run VotingBucket(int piece, std::size_t value) const {
    Run const run = Bucket(piece, value);
    return run.Size() > bucketLimit_ ? Run{run.first, run.first} : run;
  }

 private:
  int bits_;
  int pieces_;
  std::size_t values_;
  std::size_t indexed_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint32_t> blocks_;
  std::size_t bucketLimit_ = kMinBucketLimit;
};

// Pieces of 8 bits agree far more often between noisy copies than pieces of
// 16 bits, but cast 256 times as many chance votes. While only every few
// blocks need be skipped to keep them within the budget, they still tell the
// true offset apart better.
constexpr long long kMaxStrideOf8BitPieces = 4;

// Votes that every block of `queried` would cast.
long long VotesOfAll(PieceIndex const& index, HashWordSpan queried) {
  std::vector<std::uint32_t> counts(index.Values());
  long long votes = 0;
  for (int piece = 0; piece < index.Pieces(); ++piece) {
    std::fill(counts.begin(), counts.end(), 0);
    for (std::size_t block = 0; block < queried.size(); ++block)
      ++counts[index.PieceOf(queried[block], piece)];
    for (std::size_t value = 0; value < counts.size(); ++value)
      votes += static_cast<long long>(counts[value]) * index.VotingBucket(piece, value).Size();
  }
  return votes;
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

// The votes of one search: the index of the shorter side, the counts per
// offset and what chance would give each.
class Ballot {
 public:
  Ballot(HashWordSpan a, HashWordSpan b, OffsetRange range)
      : a_(a),
        b_(b),
        range_(range),
        indexB_(b.size() <= a.size()),
        indexed_(indexB_ ? b : a),
        queried_(indexB_ ? a : b) {
    ChooseIndex();
    Cast();
  }

  bool Empty() const { return cast_ == 0; }

  // Votes at `offset` and at its two neighbours, and how far they stand above
  // chance, in standard deviations.
  double Standing(long long offset) const {
    double seen = 0.0;
    double chance = 0.0;
    for (long long at = offset - 1; at <= offset + 1; ++at) {
      seen += VotesAt(at);
      chance += ChanceAt(at);
    }
    return seen == 0.0 ? 0.0 : (seen - chance) / std::sqrt(chance + 1.0);
  }

  bool HasVotesNear(long long offset) const {
    return VotesAt(offset - 1) + VotesAt(offset) + VotesAt(offset + 1) > 0.0;
  }

 private:
  // 8-bit pieces while their votes, from every block or from every few, fit
  // the budget; 16-bit pieces otherwise. Every s-th block of the longer side
  // then votes, s chosen so that the votes fit.
  void ChooseIndex() {
    long long const most8BitVotes = kMaxStrideOf8BitPieces * kVoteBudget;
    long double const chanceVotesOf8Bits =
        static_cast<long double>(indexed_.size()) * queried_.size() * 8 / 256;
    long long votesOfAll = 0;
    if (chanceVotesOf8Bits <= most8BitVotes) {
      index_ = std::make_unique<PieceIndex>(indexed_, 8);
      votesOfAll = VotesOfAll(*index_, queried_);
    }
    if (!index_ || votesOfAll > most8BitVotes) {
      index_ = std::make_unique<PieceIndex>(indexed_, 16);
      votesOfAll = VotesOfAll(*index_, queried_);
    }
    stride_ = std::max(1LL, (votesOfAll + kVoteBudget - 1) / kVoteBudget);
  }

  void Cast() {
    votes_.assign(static_cast<std::size_t>(range_.Size()), 0);
    long long sampled = 0;
    if (index_->Bits() == 8)
      sampled = CastBlockByBlock();
    else
      sampled = CastValueByValue();
    if (sampled > 0) chancePerPair_ = double(cast_) / (double(sampled) * double(indexed_.size()));
  }

  // Each voting block of the longer side looks up its pieces in the index of
  // the shorter one, which is small (8-bit pieces). Returns the voting blocks.
  long long CastBlockByBlock() {
    long long sampled = 0;
    for (std::size_t block = 0; block < queried_.size(); block += std::size_t(stride_)) {
      ++sampled;
      for (int piece = 0; piece < index_->Pieces(); ++piece) {
        Run const run = index_->VotingBucket(piece, index_->PieceOf(queried_[block], piece));
        cast_ += static_cast<long long>(run.Size());
        for (std::uint32_t const* at = run.first; at != run.end; ++at) Vote(block, *at);
      }
    }
    return sampled;
  }

  // The voting blocks of the longer side are indexed too, and the two
  // indexes are walked value by value: both are read in order, where
  // looking up one block at a time would jump through an index larger than
  // the processor's caches. Returns the voting blocks.
  long long CastValueByValue() {
    PieceIndex const voters(queried_, index_->Bits(), std::size_t(stride_));
    for (int piece = 0; piece < index_->Pieces(); ++piece) {
      for (std::size_t value = 0; value < index_->Values(); ++value) {
        Run const shorter = index_->VotingBucket(piece, value);
        if (shorter.Size() == 0) continue;
        Run const longer = voters.Bucket(piece, value);
        cast_ += static_cast<long long>(shorter.Size() * longer.Size());
        for (std::uint32_t const* q = longer.first; q != longer.end; ++q)
          for (std::uint32_t const* at = shorter.first; at != shorter.end; ++at) Vote(*q, *at);
      }
    }
    return static_cast<long long>(voters.Indexed());
  }

  // Block `longer` of the longer side and block `shorter` of the shorter one
  // share a piece. Counts saturate: an offset with that many votes is found
  // anyway.
  void Vote(std::size_t longer, std::uint32_t shorter) {
    long long const offset = indexB_
                                 ? static_cast<long long>(longer) - shorter
                                 : static_cast<long long>(shorter) - static_cast<long long>(longer);
    if (!range_.Contains(offset)) return;
    std::uint16_t& count = votes_[std::size_t(offset - range_.lowest)];
    if (count != UINT16_MAX) ++count;
  }

  double VotesAt(long long offset) const {
    return range_.Contains(offset) ? double(votes_[std::size_t(offset - range_.lowest)]) : 0.0;
  }

  // Chance votes per sampled block of the longer side and block of the
  // shorter one, times the sampled blocks in the offset's overlap (one in
  // `stride` of its blocks).
  double ChanceAt(long long offset) const {
    if (!range_.Contains(offset)) return 0.0;
    return chancePerPair_ * double(OverlapOnA(a_.size(), b_.size(), offset).Length()) /
           double(stride_);
  }

  HashWordSpan a_;
  HashWordSpan b_;
  OffsetRange range_;
  bool indexB_;
  HashWordSpan indexed_;
  HashWordSpan queried_;
  std::unique_ptr<PieceIndex> index_;
  long long stride_ = 1;
  std::vector<std::uint16_t> votes_;
  long long cast_ = 0;
  double chancePerPair_ = 0.0;
};

}  // namespace

std::vector<int> VoteForOffsets(HashWordSpan a, HashWordSpan b, OffsetRange range, int spacing,
                                std::size_t limit) {
  std::vector<int> candidates;
  if (range.Size() <= 0 || limit == 0 || a.empty() || b.empty()) return candidates;
  Ballot const ballot(a, b, range);
  if (ballot.Empty()) return candidates;

  BestKept<Ranked, bool (*)(Ranked const&, Ranked const&)> best(limit * kKeptPerCandidate,
                                                                &RanksBefore);
  for (long long offset = range.lowest; offset <= range.highest; ++offset)
    if (ballot.HasVotesNear(offset)) best.Offer(Ranked{ballot.Standing(offset), int(offset)});

  SpacedOffsets taken(spacing);
  for (Ranked const& ranked : best.Take()) {
    if (candidates.size() >= limit) break;
    if (taken.Take(ranked.offset)) candidates.push_back(ranked.offset);
  }
  return candidates;
}

}  // namespace korvane::mirel::alignment
