#pragma once

#include <cstdint>
#include <vector>

#include <mirel/catalog/Track.h>

#include "IndexSegment.h"

namespace korvane::mirel::catalog {

// Offsets counted together: the windows of every print of a query. A vote is
// the segment block of a print's block 0, moved up by the longest print's
// length so that it never goes below zero.
constexpr int kMaxVoteWidths = 2;

// One print as the votes see it.
struct VotingPrint {
  BlockWords const* words = nullptr;
  int firstBlock = 0;  // query blocks before it do not vote
  int limit = 0;       // windows of each width to keep
  int widthCount = 1;
  std::uint32_t widths[kMaxVoteWidths] = {1, 1};
  int floors[kMaxVoteWidths] = {0, 0};  // windows of no more votes are not wanted
  bool nearSubKeysOnly = false;  // reads only the near sub-lists (KeyReach) in any catalog
};

// The best window of a run of overlapping windows: `start` its first vote,
// `center` the vote in its middle.
struct VoteCluster {
  std::uint32_t start = 0;
  std::uint32_t center = 0;
  int votes = 0;
};

// Per print: the best windows of each width, most votes first (the earlier
// start first among equals).
struct PrintClusters {
  std::vector<VoteCluster> byWidth[kMaxVoteWidths];
};

// The votes of every print in one pass over the distinct keys of all of
// them: each posting list is read once and votes for every (print, query
// block) that has its key. The votes are partitioned by their high bits into
// ranges of 2^rangeShift offsets (larger where a window needs it), each
// range's votes, a few thousand a print, are sorted in the processor's
// cache (two passes of a radix sort) and its windows slid over them
// (KeepWindows). A run of windows ends at the end of a range. Keys far more
// frequent than the average are skipped. `threads` split the ranges among
// them; the result depends on neither them nor the one pass.
//
// How much of its key's list a query key reads: all of it, or only the
// sub-lists of its own sub-key and of the sub-keys one bit from it (9 of
// 256, SubwordKeys.h), which in a large catalog cost 3.5 % of the postings
// and keep about half of a true match's votes. A print that asks for it
// (VotingPrint::nearSubKeysOnly) reads only the near sub-lists in any
// catalog, beside prints that read whole lists.
enum class KeyReach { kWholeLists, kNearSubKeys };
constexpr int kVoteRangeShift = 20;
std::vector<PrintClusters> CountVotes(IndexSegment const& segment,
                                      std::vector<VotingPrint> const& prints, int threads = 1,
                                      int rangeShift = kVoteRangeShift,
                                      KeyReach reach = KeyReach::kWholeLists);

// A (print, query block) that looks up one key.
struct VoteKey {
  std::uint32_t slot = 0;
  std::uint32_t print = 0;
  std::uint32_t shift = 0;  // added to a posting to make the vote
  std::uint32_t subKey = 0;
};

// The keys of every trusted block of the prints, by key slot: the same for
// every segment they are counted in.
std::vector<VoteKey> KeysOf(std::vector<VotingPrint> const& prints);
std::vector<PrintClusters> CountVotes(IndexSegment const& segment,
                                      std::vector<VotingPrint> const& prints,
                                      std::vector<VoteKey> const& keys, int threads,
                                      int rangeShift = kVoteRangeShift,
                                      KeyReach reach = KeyReach::kWholeLists);

// The votes of a window that `votes` spread at random over `offsets` give
// more often than in kChanceWindows windows of `width` among them: the
// floor of the windows of a vote of near sub-keys in a large catalog.
constexpr double kChanceWindows = 1.0;
int ChanceFloor(std::uint64_t votes, std::uint64_t offsets, std::uint32_t width);

// The shift of the votes: the length of the longest print.
std::uint32_t VoteShift(std::vector<VotingPrint> const& prints);

// Whether `a` ranks before `b`: more votes, or as many and an earlier start.
inline bool RanksBefore(VoteCluster const& a, VoteCluster const& b) {
  return a.votes != b.votes ? a.votes > b.votes : a.start < b.start;
}

// Keeps `cluster` among the `limit` best of `best` (in rank order).
void KeepBest(VoteCluster const& cluster, std::vector<VoteCluster>& best, std::size_t limit);

// Keeps among `best` the best window of each run of overlapping windows of
// `width` offsets over the ascending `votes` whose first vote lies in
// [begin, end) (votes up to end + width count in them) and that have more
// than `floor` votes.
void KeepWindows(std::vector<std::uint32_t> const& votes, std::uint32_t width, std::uint64_t begin,
                 std::uint64_t end, std::size_t limit, std::vector<VoteCluster>& best, int floor = 0);

}  // namespace korvane::mirel::catalog
