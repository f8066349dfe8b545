/*
 * Finds the catalog track that best fits a stretch of stream blocks. The blocks are copied out of
 * the rings, the first print proposes candidates, and each candidate's excerpt is read from the
 * store and verified with the prints of the phases, first over the whole stretch and then over
 * ever shorter tails. The first part that matches decides for its candidate, and the highest
 * contrast wins between candidates. The snapshot fixes which tracks are considered, while their
 * blocks are read later from the store.
 */
#include "StreamSearch.h"

#include <algorithm>

#include <mirel/catalog/CatalogError.h>

#include "CandidateSearch.h"
#include "CatalogInternals.h"
#include "MatchVerifier.h"

namespace korvane::mirel::catalog {

namespace {

constexpr int kCandidates = 12;
// Lengths of the stretch's end verified besides the whole stretch.
constexpr std::int64_t kTailBlocks[] = {64, 48, 40, 32};
constexpr std::int64_t kMinTailBlocks = 32;
// A candidate whose first phase errs this often is not verified further:
// the best phase of a match lies at most about 0.1 below the worst, and a
// match needs a rate far below this.
constexpr double kQuickRejectRate = 0.40;

std::vector<QueryPrint> StretchPrints(StreamPrints const& prints, std::int64_t first,
                                      std::int64_t end) {
  std::vector<QueryPrint> stretch;
  // Warm-up is counted from the start of the stream, so a stretch that begins at or after
  // kQueryWarmUpBlocks has none.
  int const warmUp = int(std::max<std::int64_t>(0, kQueryWarmUpBlocks - first));
  for (int phase = 0; phase < prints.PhaseCount(); ++phase) {
    QueryPrint print;
    print.words = prints.Blocks(phase).Copy(first, end);
    print.droppedSamples = prints.DroppedSamples(phase);
    print.warmUpBlocks = warmUp;
    // An empty phase is left out, so a position in the result need not be a phase number; PhaseOf
    // goes by the dropped samples for that reason.
    if (!print.words.empty()) stretch.push_back(std::move(print));
  }
  return stretch;
}

std::vector<QueryPrint> Tail(std::vector<QueryPrint> const& prints, std::size_t skip) {
  std::vector<QueryPrint> tail;
  for (QueryPrint const& print : prints) {
    if (print.words.size() <= skip) continue;
    QueryPrint part;
    part.words.assign(print.words.begin() + std::ptrdiff_t(skip), print.words.end());
    part.droppedSamples = print.droppedSamples;
    // The cut takes warm-up blocks away first, since they lie at the front.
    part.warmUpBlocks = std::max(0, print.warmUpBlocks - int(skip));
    tail.push_back(std::move(part));
  }
  return tail;
}

int PhaseOf(StreamPrints const& prints, int droppedSamples) {
  for (int phase = 0; phase < prints.PhaseCount(); ++phase)
    if (prints.DroppedSamples(phase) == droppedSamples) return phase;
  return 0;
}

}  // namespace

std::optional<StreamMatch> SearchStream(Catalog const& catalog, StreamPrints const& prints,
                                        std::int64_t first, std::int64_t end, int minScore,
                                        std::int64_t onlyTrack, std::int64_t otherThan) {
  std::vector<QueryPrint> const stretch = StretchPrints(prints, first, end);
  if (stretch.empty() || stretch.front().words.size() < std::size_t(kMinTailBlocks))
    return std::nullopt;
  auto const view = CatalogInternals::Snapshot(catalog);
  CatalogStore& store = CatalogInternals::Store(catalog);
  auto live = [&view, onlyTrack, otherThan](std::int64_t id) {
    return (onlyTrack == 0 || id == onlyTrack) && id != otherThan && view->Contains(id);
  };
  std::size_t const length = stretch.front().words.size();
  std::optional<StreamMatch> best;
  double bestContrast = 0.0;
  for (Candidate const& candidate :
       FindCandidates(stretch.front().words, view->SegmentPointers(), live, kCandidates,
                      stretch.front().warmUpBlocks)) {
    TrackInfo const* track = view->Find(candidate.trackId);
    ExcerptRange const range = ExcerptFor(candidate, length);
    TrackExcerpt excerpt{range.first, track->blockCount, {}};
    try {
      excerpt.words = store.ReadBlocks(track->id, range.first, range.count);
    } catch (CatalogError const& error) {
      if (error.Code() == CatalogErrc::kNoSuchTrack) continue;  // removed meanwhile
      throw;
    }
    // Skip 0 is the whole stretch. A stretch of 100 blocks gives skips 0, 36, 52, 60 and 68; one
    // of 32 blocks gives 0 alone.
    std::vector<std::size_t> skips{0};
    for (std::int64_t tail : kTailBlocks)
      if (tail < std::int64_t(length) && tail >= kMinTailBlocks)
        skips.push_back(length - std::size_t(tail));
    for (std::size_t skip : skips) {
      std::vector<QueryPrint> const part = skip == 0 ? stretch : Tail(stretch, skip);
      Candidate shifted = candidate;
      // Block 0 of the part is block `skip` of the stretch, so the track block it lines up with
      // moves on by as much.
      shifted.offset += std::int64_t(skip);
      if (PathErrorRate(part.front(), shifted, excerpt) > kQuickRejectRate) continue;
      Verification const verification = Verify(part, shifted, excerpt);
      if (!IsMatch(verification, minScore)) continue;
      if (!best || verification.Contrast() > bestContrast) {
        bestContrast = verification.Contrast();
        StreamMatch match;
        match.track = *track;
        match.alignment.phase = PhaseOf(prints, verification.droppedSamples);
        // Turns an offset relative to the part into one relative to the stream, so that track
        // block = stream block + delta, as TrackFollower expects. With first 1000, skip 36 and
        // offset 50, delta is -986, and stream block 1036 falls on track block 50.
        match.alignment.delta = verification.offsetBlocks - (first + std::int64_t(skip));
        match.levels.match = verification.BitErrorRate();
        // Unrelated words differ in about half their bits; the clamp keeps an unusual measurement
        // from pulling the follower's levels far from that.
        match.levels.background = std::clamp(verification.background, 0.35, 0.5);
        match.score = verification.Score();
        best = match;
      }
      break;  // the longest stretch that matches
    }
  }
  return best;
}

}  // namespace korvane::mirel::catalog
