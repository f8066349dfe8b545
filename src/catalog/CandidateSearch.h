#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <mirel/catalog/Track.h>

#include "IndexSegment.h"
#include "VoteCounter.h"

namespace korvane::mirel::catalog {

// A place the index's votes point at: block 0 of the query lies over block
// `offset` of the track (negative when the query starts before it).
struct Candidate {
  std::int64_t trackId = 0;
  std::int64_t offset = 0;
  int votes = 0;
};

// Blocks at the start of a query fingerprinted on its own that differ from
// the catalog's (Catalog.h: kWarmUpBlocks).
constexpr int kQueryWarmUpBlocks = 15;

struct SearchWindow {
  int firstBlock = 0;   // query blocks before it are not trusted
  int tolerance = 0;    // blocks the offset may drift through the query
};

// The part of a query of `blocks` blocks that is trusted (after the engine's
// warm-up of `warmUp` blocks; none for blocks cut from a running stream) and
// how far a speed change of a few per cent moves its offset.
SearchWindow SearchWindowFor(std::size_t blocks, int warmUp = kQueryWarmUpBlocks);

// How votes are counted: in windows as wide as the tolerance allows (a
// clip whose speed drifts), or in those and in windows of three offsets (a
// clip at its own speed, with fewer chance votes around it).
enum class VoteWindows { kDrift, kDriftAndNarrow };

// The candidate of a window whose vote in the middle is `vote` (the segment
// block of query block 0 plus `shift`): the track under the query's middle.
// False past the last track.
bool CandidateAt(IndexSegment const& segment, std::uint32_t vote, std::uint32_t shift,
                 std::size_t queryBlocks, int votes, Candidate& candidate);

// A catalog of this many blocks (about 2,300 hours) or more reads only the
// sub-lists of near sub-keys (KeyReach): their lists are long enough that
// the whole ones cost more than the votes they add are worth. Decided by the
// catalog's size, not a segment's, so that every segment of a catalog, and
// every shard of a large one, counts alike.
constexpr std::uint64_t kNearSubKeyBlocks = std::uint64_t(1) << 27;
KeyReach KeyReachFor(std::vector<IndexSegment const*> const& segments);

// One print of a query to vote: its blocks, the blocks of warm-up that do
// not vote, and the places to find.
struct CandidateQuery {
  BlockWords const* words = nullptr;
  int warmUp = kQueryWarmUpBlocks;
  int limit = 0;
  bool nearSubKeysOnly = false;  // VotingPrint::nearSubKeysOnly
};

// Every trusted query block looks up its keys; each posting votes for the
// offset it implies. The `limit` best places of tracks that `live` accepts by
// each kind of window come back, the best of each kind in turn. Keys far more
// frequent than the average (silence, steady tones) are skipped: they say
// little and cost much.
std::vector<Candidate> FindCandidates(BlockWords const& query,
                                      std::vector<IndexSegment const*> const& segments,
                                      std::function<bool(std::int64_t)> const& live, int limit,
                                      int warmUp = kQueryWarmUpBlocks,
                                      VoteWindows windows = VoteWindows::kDrift);

// The same for several prints of one query (its start phases) at once, in
// one pass over their distinct keys, split over `threads`: the candidates of
// each print, as FindCandidates gives them for that print alone.
std::vector<std::vector<Candidate>> FindCandidatesOfPrints(
    std::vector<CandidateQuery> const& queries, std::vector<IndexSegment const*> const& segments,
    std::function<bool(std::int64_t)> const& live, VoteWindows windows, int threads = 1);

// The places in one track (its blocks `track`) that the 16-bit keys of the
// prints point at, found from the track alone: every (query block, track
// block) that share a key votes for the offset between them, the votes are
// counted in windows as wide as the drift tolerance, and the `limit` windows
// of most votes (at least kMinTrackVotes, and at least half the best one's:
// a repeat of the passage gathers about as many), each farther than a window
// from a better one, come back, most votes first. Keys that the track repeats more
// than kMaxTrackKeyRepeats times (silence, a steady tone) do not vote. They
// depend on the query and the track only, not on the other tracks of the
// catalog, which is what makes the offset reported for a track the same in
// any catalog that holds it.
std::vector<Candidate> FindTrackCandidates(std::vector<CandidateQuery> const& prints,
                                           std::int64_t trackId, BlockWords const& track,
                                           int limit);
constexpr int kMinTrackVotes = 2;
constexpr int kMaxTrackKeyRepeats = 64;

}  // namespace korvane::mirel::catalog
