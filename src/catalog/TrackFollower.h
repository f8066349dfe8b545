#pragma once

#include <cstdint>
#include <memory>

#include <mirel/catalog/CatalogStore.h>
#include <mirel/catalog/Track.h>

#include "BlockRing.h"
#include "PhasePrints.h"

namespace korvane::mirel::catalog {

// The blocks of one track near the place being compared, read from the
// store as they are needed: a fixed window, so following a track costs the
// same memory however long it is.
class TrackWindow {
 public:
  TrackWindow(CatalogStore& store, std::int64_t id, std::int64_t blockCount)
      : store_(store), id_(id), blockCount_(blockCount) {}

  // The bit errors between `word` and track block `block`; -1 when the track
  // has no such block. Throws CatalogError (kNoSuchTrack) once the track is
  // gone from the store.
  int Errors(std::uint64_t word, std::int64_t block);
  std::size_t MemoryBytes() const { return words_.capacity() * sizeof(std::uint64_t); }

 private:
  CatalogStore& store_;
  std::int64_t id_;
  std::int64_t blockCount_;
  std::int64_t first_ = 0;
  BlockWords words_;
};

// Bits of mean errors by which another alignment must be better to be taken.
constexpr double kRealignMargin = 1.0;

// Where the stream lies in a track: block k of the stream's phase `phase`
// is over block k + delta of the track.
struct Alignment {
  int phase = 0;
  std::int64_t delta = 0;
};

// Bit error rates that tell the track playing from anything else: `match`
// of the track where it plays, `background` of it at other places.
struct MatchLevels {
  double match = 0.1;
  double background = 0.45;

  // A block with fewer errors than this counts for the track, more against.
  double ThresholdBits() const { return 32.0 * (background + match); }
  // What a block is expected to add (or take) while the track plays (or not).
  double GainBits() const;
};

// Follows one track through the stream: each new block is compared with the
// block of the track where the alignment puts it, and a cumulative sum of
// (threshold - errors) tells how long the track has played: it rises while
// the track plays and falls once it does not; the segment ends at its
// highest point once it has fallen far enough below it.
class TrackFollower {
 public:
  TrackFollower(CatalogStore& store, TrackInfo track, StreamPrints const& prints,
                Alignment alignment, MatchLevels levels);

  TrackInfo const& Track() const { return track_; }
  Alignment const& Place() const { return alignment_; }
  // The alignment at the last good block: where the segment followed lies
  // (once the track has stopped, the newest blocks' alignment follows noise).
  Alignment const& LastGoodPlace() const { return lastGoodAlignment_; }
  MatchLevels const& Levels() const { return levels_; }

  // The best phase and shift (by a block at most) over the newest
  // `blocks` blocks before `end`; the alignment moves when another is
  // clearly better, which follows a stream played a little fast or slow.
  void Realign(std::int64_t end, int blocks, double margin = kRealignMargin);
  // The track's sample under the stream's sample, as a difference at 8 kHz.
  std::int64_t LeadSamples() const;
  // Errors of stream block `block` of the aligned phase (32, chance, where
  // the track has no block there; -1 past the track's end).
  int ErrorsAt(std::int64_t block) { return ErrorsAt(block, alignment_); }
  // The same by the alignment the track had at its last good block: once
  // the track has stopped, the alignment of the newest blocks follows noise.
  int ErrorsAtLastGood(std::int64_t block) { return ErrorsAt(block, lastGoodAlignment_); }
  // The fewest bit errors of stream block `block` at any phase within
  // `shifts` blocks of the alignment at the last good block (or now, with
  // `now`): seconds away from where an alignment was measured, a stream
  // played a little fast or slow lies a block or two off it. Chance (32)
  // where the track has no such block.
  int FewestErrorsNear(std::int64_t block, int shifts, bool now = false);
  // Where the track starts in the stream: going back from `end` as far as
  // `lowest`, the block where the cumulative sum is highest. Makes it the
  // segment's start and counts its errors.
  void FindStart(std::int64_t end, std::int64_t lowest);
  // Makes `block` the segment's start (the track's first block, whose
  // errors say nothing) and counts the errors from there to `end`.
  void StartAt(std::int64_t block, std::int64_t end);
  // Compares the blocks that arrived since the last call.
  void Advance();

  // The mean errors of blocks [first, end) of the aligned phase.
  double MeanErrors(std::int64_t first, std::int64_t end);

  bool Ended() const;
  // Whether the cumulative sum lies `blocks` blocks' expected gain below its
  // highest point: the track may have stopped.
  bool Falling(double blocks) const { return best_ - sum_ > blocks * levels_.GainBits(); }
  // Whether the stream went on past the track's last block.
  bool PastTrackEnd() const { return pastTrackEnd_; }
  std::int64_t StartBlock() const { return start_; }
  std::int64_t LastGoodBlock() const { return lastGood_; }
  std::int64_t CheckedEnd() const { return checkedEnd_; }
  int Score() const;
  // How fast the stream plays against the track: how far the alignment
  // has moved from where the track was found to its last good block;
  // 1 until it has moved by two blocks or more (one is the alignment's
  // jitter between neighbouring places).
  double Speed() const;
  // The track block under stream block `block` of the phase at the last
  // good block: by the alignment there, or, for a stream that drifts, by
  // the alignment when found and the drift since (the alignment at the
  // last good block is that of the newest blocks that matched).
  double TrackBlockAt(std::int64_t block) const;
  std::size_t MemoryBytes() const { return window_.MemoryBytes(); }

 private:
  int ErrorsAt(std::int64_t block, Alignment const& alignment);
  std::int64_t LeadSamples(Alignment const& alignment) const;

  TrackInfo track_;
  StreamPrints const& prints_;
  TrackWindow window_;
  Alignment alignment_;
  Alignment lastGoodAlignment_;
  MatchLevels levels_;
  std::int64_t foundLead_ = 0;   // LeadSamples() when found
  std::int64_t foundBlock_ = 0;  // the stream's blocks then
  std::int64_t start_ = 0;
  std::int64_t checkedEnd_ = 0;
  std::int64_t lastGood_ = -1;
  double sum_ = 0.0;
  double best_ = 0.0;
  long long errors_ = 0;
  std::int64_t blocks_ = 0;
  long long errorsAtBest_ = 0;
  std::int64_t blocksAtBest_ = 0;
  bool pastTrackEnd_ = false;
};

// Stream blocks of a fall of this many blocks' gain end a segment.
constexpr int kEndBlocks = 32;

}  // namespace korvane::mirel::catalog
