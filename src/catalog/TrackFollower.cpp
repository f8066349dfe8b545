/*
 * Follows a found track through the stream, comparing each new block with the track block its
 * alignment points to. FindStart or StartAt sets the start and the counters, and Advance then adds
 * up how far each block's bit errors lie below a threshold. The peak of that sum marks the last
 * good block; a deep enough fall from it, or the end of the track, ends the following. Realign may
 * switch phase or shift in between, and the drift since the track was found gives its speed.
 */
#include "TrackFollower.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BitCount.h"

namespace korvane::mirel::catalog {

namespace {

// Blocks of the track read at once, and how many of them lie before the
// block asked for (the start is looked for backwards).
constexpr std::int64_t kWindowBlocks = 640;
// Leaves 352 of the 640 blocks for the block asked for and those after it.
constexpr std::int64_t kWindowBehind = 288;
// Unrelated 64-bit words differ in about 32 bits; this also stands in for blocks that cannot be
// compared.
constexpr int kChanceErrors = 32;
// A new phase or shift is taken when it saves this many bit errors a block.
// Blocks a track is followed before its speed is measured (10 s), and the
// drift it needs (a block either way is the alignment's own jitter between
// neighbouring places).
constexpr std::int64_t kSpeedBlocks = 160;
constexpr std::int64_t kSpeedDriftBlocks = 2;

}  // namespace

int TrackWindow::Errors(std::uint64_t word, std::int64_t block) {
  if (block < 0 || block >= blockCount_) return -1;
  if (block < first_ || block >= first_ + std::int64_t(words_.size())) {
    // Asking for block 1000 loads from block 712, up to 1351. The read may return fewer blocks,
    // hence the second check below.
    first_ = std::max<std::int64_t>(0, block - kWindowBehind);
    words_ = store_.ReadBlocks(id_, first_, kWindowBlocks);
    if (block >= first_ + std::int64_t(words_.size())) return -1;
  }
  return BitErrors(word, words_[std::size_t(block - first_)]);
}

// With background 0.5 and match 0.2 this is 9.6 bits. The floor of 2 keeps the limit in Ended from
// vanishing when the two levels nearly meet.
double MatchLevels::GainBits() const { return std::max(2.0, 32.0 * (background - match)); }

TrackFollower::TrackFollower(CatalogStore& store, TrackInfo track, StreamPrints const& prints,
                             Alignment alignment, MatchLevels levels)
    : track_(std::move(track)),
      prints_(prints),
      window_(store, track_.id, track_.blockCount),
      alignment_(alignment),
      lastGoodAlignment_(alignment),
      levels_(levels),
      foundLead_(LeadSamples()),
      foundBlock_(prints.Blocks(alignment.phase).End()) {}

double TrackFollower::TrackBlockAt(std::int64_t block) const {
  double const speed = Speed();
  if (speed == 1.0) return double(block + lastGoodAlignment_.delta);
  // Extrapolates from the place where the track was found: at speed 1.01, 1000 blocks later, the
  // track is 10 blocks further ahead than it was then.
  double const lead = double(foundLead_) + (speed - 1.0) * kSamplesPerBlock * double(block - foundBlock_);
  return double(block) + (lead + prints_.DroppedSamples(lastGoodAlignment_.phase)) / kSamplesPerBlock;
}

std::int64_t TrackFollower::LeadSamples() const { return LeadSamples(alignment_); }

std::int64_t TrackFollower::LeadSamples(Alignment const& alignment) const {
  // How far the track position runs ahead of the stream, in samples, which makes alignments of
  // different phases comparable. With 500-sample blocks, delta 3 is 1500 in a phase that drops
  // nothing and 1375 in one that drops 125.
  return std::int64_t(kSamplesPerBlock) * alignment.delta - prints_.DroppedSamples(alignment.phase);
}

double TrackFollower::Speed() const {
  std::int64_t const moved = LeadSamples(lastGoodAlignment_) - foundLead_;
  std::int64_t const followed = lastGood_ - foundBlock_;
  // Stays at 1.0 until both the drift and the distance are large enough to tell speed from jitter.
  // A drift of 2 blocks over 200 gives 1.01.
  if (std::llabs(moved) < kSpeedDriftBlocks * kSamplesPerBlock || followed < kSpeedBlocks) return 1.0;
  return 1.0 + double(moved) / (double(kSamplesPerBlock) * double(followed));
}

int TrackFollower::ErrorsAt(std::int64_t block, Alignment const& alignment) {
  Ring<std::uint64_t> const& ring = prints_.Blocks(alignment.phase);
  if (!ring.Holds(block)) return kChanceErrors;
  std::int64_t const trackBlock = block + alignment.delta;
  int const errors = window_.Errors(ring[block], trackBlock);
  if (errors >= 0) return errors;
  // Past the track's end is -1, which Advance takes as the end; before its first block, or where
  // no track block could be read, it counts as chance.
  return trackBlock >= track_.blockCount ? -1 : kChanceErrors;
}

int TrackFollower::FewestErrorsNear(std::int64_t block, int shifts, bool now) {
  std::int64_t const lead = LeadSamples(now ? alignment_ : lastGoodAlignment_);
  int fewest = kChanceErrors;
  for (int phase = 0; phase < prints_.PhaseCount(); ++phase) {
    // The shift in this phase that comes closest to the same lead; the inverse of LeadSamples,
    // rounded.
    std::int64_t const base = std::llround(double(lead + prints_.DroppedSamples(phase)) / kSamplesPerBlock);
    for (std::int64_t shift = -shifts; shift <= shifts; ++shift) {
      int const errors = ErrorsAt(block, Alignment{phase, base + shift});
      if (errors >= 0) fewest = std::min(fewest, errors);
    }
  }
  return fewest;
}

double TrackFollower::MeanErrors(std::int64_t first, std::int64_t end) {
  long long sum = 0;
  std::int64_t count = 0;
  for (std::int64_t k = first; k < end; ++k, ++count) {
    int const errors = ErrorsAt(k);
    sum += errors < 0 ? kChanceErrors : errors;
  }
  return count > 0 ? double(sum) / double(count) : double(kChanceErrors);
}

void TrackFollower::Realign(std::int64_t end, int blocks, double margin) {
  std::int64_t const lead = LeadSamples();
  Alignment const current = alignment_;
  double const currentCost = MeanErrors(std::max(start_, end - blocks), end);
  Alignment best = current;
  double bestCost = currentCost;
  for (int phase = 0; phase < prints_.PhaseCount(); ++phase) {
    std::int64_t const base = std::llround(double(lead + prints_.DroppedSamples(phase)) / kSamplesPerBlock);
    for (std::int64_t shift = -1; shift <= 1; ++shift) {
      // MeanErrors reads alignment_, so each trial is set there for a while; the assignment after
      // the loops leaves the winner in place. A trial must beat the best cost so far by `margin`,
      // which keeps the alignment from flipping between near equals.
      alignment_ = Alignment{phase, base + shift};
      if (alignment_.phase == current.phase && alignment_.delta == current.delta) continue;
      double const cost = MeanErrors(std::max(start_, end - blocks), end);
      if (cost + margin < bestCost) {
        bestCost = cost;
        best = alignment_;
      }
    }
  }
  alignment_ = best;
}

void TrackFollower::FindStart(std::int64_t end, std::int64_t lowest) {
  double const threshold = levels_.ThresholdBits();
  lowest = std::max(lowest, -alignment_.delta);  // not before the track's first block
  // Walks backwards and puts the start where the sum peaks, so a bad block is bridged when earlier
  // ones make up for it. With threshold 20 and errors 10, 12, 30, 5 the sums are 10, 18, 8, 23,
  // and the start is the fourth block back. If no sum rises above zero, the segment is empty.
  double sum = 0.0;
  double best = 0.0;
  std::int64_t start = end;
  for (std::int64_t k = end - 1; k >= lowest; --k) {
    int errors = ErrorsAt(k);
    sum += threshold - (errors < 0 ? kChanceErrors : errors);
    if (sum > best) {
      best = sum;
      start = k;
    }
  }
  StartAt(start, end);
}

void TrackFollower::StartAt(std::int64_t start, std::int64_t end) {
  start_ = start;
  errors_ = 0;
  blocks_ = 0;
  for (std::int64_t k = start; k < end; ++k, ++blocks_) {
    int const errors = ErrorsAt(k);
    errors_ += errors < 0 ? kChanceErrors : errors;
  }
  // The whole segment counts as good so far, and Advance goes on from `end` with a fresh sum.
  errorsAtBest_ = errors_;
  blocksAtBest_ = blocks_;
  checkedEnd_ = end;
  lastGood_ = end - 1;
  lastGoodAlignment_ = alignment_;
  sum_ = best_ = 0.0;
}

void TrackFollower::Advance() {
  std::int64_t const end = prints_.Blocks(alignment_.phase).End();
  for (; checkedEnd_ < end && !pastTrackEnd_; ++checkedEnd_) {
    int const errors = ErrorsAt(checkedEnd_);
    if (errors < 0) {
      pastTrackEnd_ = true;
      break;
    }
    errors_ += errors;
    ++blocks_;
    // The match level follows the segment once it is long enough to say.
    if (blocksAtBest_ >= 64)
      levels_.match = std::min(levels_.background - 0.05,
                               double(errorsAtBest_) / (64.0 * double(blocksAtBest_)));
    sum_ += levels_.ThresholdBits() - errors;
    // Ties move the peak forward. The totals are saved at the peak, so blocks after the last good
    // one do not spoil Score.
    if (sum_ >= best_) {
      best_ = sum_;
      lastGood_ = checkedEnd_;
      lastGoodAlignment_ = alignment_;
      errorsAtBest_ = errors_;
      blocksAtBest_ = blocks_;
    }
  }
}

bool TrackFollower::Ended() const {
  // The fall from the peak must exceed the worth of kEndBlocks blocks, so a short disturbance does
  // not end the track.
  return pastTrackEnd_ || best_ - sum_ > kEndBlocks * levels_.GainBits();
}

int TrackFollower::Score() const {
  if (blocksAtBest_ == 0) return 0;
  double const rate = double(errorsAtBest_) / (64.0 * double(blocksAtBest_));
  // An error rate of 0.2 scores 60; 0.5, pure chance, scores 0, and a perfect match is capped at
  // 99.
  return int(std::clamp<long>(std::lround(100.0 * (1.0 - 2.0 * rate)), 0, 99));
}

}  // namespace korvane::mirel::catalog
