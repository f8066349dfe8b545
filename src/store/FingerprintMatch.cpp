#include <mirel/engine/HashFormat.h>
#include <mirel/store/FingerprintMatch.h>
#include <mirel/store/HashBuffer.h>

#include <algorithm>
#include <cstring>

#include "BitErrors.h"
#include "OffsetVotes.h"

namespace korvane::mirel {

namespace {

// Compare starts from the middle of the quietest 32 blocks of the alignment.
constexpr int kAnchorWindow = 32;

// A block agrees when fewer than this many of its 64 bits differ: the limit
// below which Compare keeps the last blocks of its scan.
constexpr int kAgreeingBits = 29;

// A block is silent when the low 32 bits of its word are zero, in either
// fingerprint; Compare counts no such block as matched.
bool Silent(std::uint64_t word) { return (word & 0xFFFFFFFFu) == 0; }

// A hash buffer holding a copy of the words, for Compare.
class WordRecord {
 public:
  explicit WordRecord(HashWordSpan words) : buffer_(kAudioFormatCode, nullptr, 0) {
    int const count = static_cast<int>(words.size());
    if (count <= 0 || buffer_.GetBlockSize() != 8 || buffer_.Allocate(count, 0) <= 0 ||
        buffer_.SetBlockCount(count, 0) != count) {
      return;
    }
    unsigned char* bytes = buffer_.GetSample(0);
    for (int block = 0; block < count; ++block) {
      std::uint64_t const word = words[std::size_t(block)];
      for (int k = 0; k < 8; ++k)
        bytes[8 * block + k] = static_cast<unsigned char>(word >> (8 * k));
    }
    holds_ = true;
  }

  bool Holds() const { return holds_; }
  HashBuffer* Record() { return &buffer_; }

 private:
  HashBuffer buffer_;
  bool holds_ = false;
};

class Judge {
 public:
  Judge(HashWordSpan a, HashWordSpan b, MatchOptions const& options)
      : a_(a), b_(b), options_(options), recordA_(a), recordB_(b) {}

  FingerprintMatch Verdict(Alignment const& alignment) {
    FingerprintMatch result;
    result.alignment = alignment;
    result.bitErrorRate = alignment.BitErrorRate();
    if (!alignment.found || !recordA_.Holds() || !recordB_.Holds()) return result;
    offset_ = alignment.offset;
    overlap_ = alignment::OverlapOnA(a_.size(), b_.size(), offset_);
    if (overlap_.Length() <= 0) return result;

    MatchRegion region = Compared();
    result.score = region.score;
    BlockSpan const agreeing = Agreeing(region);
    for (int i = agreeing.start; i < agreeing.End(); ++i) {
      if (Silent(a_[std::size_t(i)]) || Silent(b_[std::size_t(i - offset_)]))
        ++result.silentBlocks;
      else
        ++result.matchedBlocks;
    }
    if (result.matchedBlocks > 0) {
      result.inA = agreeing;
      result.inB = BlockSpan{agreeing.start - offset_, agreeing.length};
      long long const errors =
          alignment::BitErrorsOver(a_.data(), b_.data(), offset_, agreeing.start, agreeing.End());
      result.bitErrorRate = double(errors) / (64.0 * agreeing.length);
    }
    result.match = result.score >= options_.minScore &&
                   result.matchedBlocks >= std::max(1, options_.minBlocks);
    return result;
  }

 private:
  // Compare's region, grown from the middle of the quietest window.
  MatchRegion Compared() {
    int const window = static_cast<int>(std::min<long long>(kAnchorWindow, overlap_.Length()));
    int const anchorA = QuietestWindowStart(a_, b_, offset_, window) + window / 2;
    MatchRegion region{};
    region.startA = anchorA;
    region.startB = anchorA - offset_;
    recordA_.Record()->Compare(recordB_.Record(), &region, nullptr, 0);
    return region;
  }

  bool Agrees(long long blockA) const {
    if (blockA < overlap_.first || blockA >= overlap_.end) return false;
    std::uint64_t const x = a_[std::size_t(blockA)];
    std::uint64_t const y = b_[std::size_t(blockA - offset_)];
    return __builtin_popcountll(x ^ y) < kAgreeingBits;
  }

  // Where the two agree at the offset: the blocks Compare followed, seen on
  // A's time line in both records and within the overlap, with blocks that
  // disagree cut from either end and agreeing blocks beyond them added.
  // Compare neither reads the first and last block of B nor reports the
  // exact ends of its scan, so the ends are settled here, block by block.
  BlockSpan Agreeing(MatchRegion const& region) const {
    if (region.lengthA <= 0 || region.lengthB <= 0) return BlockSpan{};
    long long first = std::max({overlap_.first, static_cast<long long>(region.startA),
                                static_cast<long long>(region.startB) + offset_});
    long long end = std::min({overlap_.end, static_cast<long long>(region.startA) + region.lengthA,
                              static_cast<long long>(region.startB) + region.lengthB + offset_});
    while (first < end && !Agrees(first)) ++first;
    while (end > first && !Agrees(end - 1)) --end;
    if (end <= first) return BlockSpan{};
    while (Agrees(first - 1)) --first;
    while (Agrees(end)) ++end;
    return BlockSpan{static_cast<int>(first), static_cast<int>(end - first)};
  }

  HashWordSpan a_;
  HashWordSpan b_;
  MatchOptions options_;
  WordRecord recordA_;
  WordRecord recordB_;
  int offset_ = 0;
  alignment::Overlap overlap_;
};

}  // namespace

bool LongEnoughToMatch(std::size_t blocks, MatchOptions const& options) {
  return blocks >= static_cast<std::size_t>(std::max(1, options.minBlocks));
}

std::vector<FingerprintMatch> MatchFingerprints(HashWordSpan a, HashWordSpan b,
                                                MatchOptions const& options) {
  AlignmentOptions search;
  search.count = options.count;
  search.minOverlap = std::max(1, options.minBlocks);
  search.minSeparation = options.minSeparation;
  std::vector<Alignment> const alignments = FindAlignments(a, b, search);
  std::vector<FingerprintMatch> verdicts;
  if (alignments.empty()) return verdicts;
  Judge judge(a, b, options);
  for (Alignment const& alignment : alignments) verdicts.push_back(judge.Verdict(alignment));
  return verdicts;
}

FingerprintMatch JudgeAlignment(HashWordSpan a, HashWordSpan b, Alignment const& alignment,
                                MatchOptions const& options) {
  if (a.size() > kMaxAlignmentBlocks || b.size() > kMaxAlignmentBlocks) {
    FingerprintMatch none;
    none.alignment = alignment;
    return none;
  }
  return Judge(a, b, options).Verdict(alignment);
}

}  // namespace korvane::mirel
