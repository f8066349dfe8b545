#include "CandidateSearch.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "VoteCounter.h"

namespace korvane::mirel::catalog {

namespace {

// The largest speed change the search follows (3.5 %).
constexpr double kMaxDrift = 0.035;
constexpr int kMinTolerance = 3;
// Offsets counted together in the narrow windows.
constexpr std::uint32_t kNarrowWidth = 3;

// The votes of the limit-th candidate by votes, or 0 when there are fewer.
int LimitVotes(std::vector<Candidate> const& candidates, std::size_t limit) {
  if (limit == 0 || candidates.size() < limit) return 0;
  std::vector<int> votes;
  votes.reserve(candidates.size());
  for (Candidate const& candidate : candidates) votes.push_back(candidate.votes);
  std::nth_element(votes.begin(), votes.begin() + std::ptrdiff_t(limit - 1), votes.end(),
                   std::greater<int>());
  return votes[limit - 1];
}

}  // namespace

SearchWindow SearchWindowFor(std::size_t blocks, int warmUp) {
  SearchWindow window;
  window.firstBlock = blocks >= 2 * std::size_t(warmUp) ? warmUp : static_cast<int>(blocks / 2);
  window.tolerance =
      std::max(kMinTolerance, static_cast<int>(std::ceil(kMaxDrift * double(blocks))));
  return window;
}

bool CandidateAt(IndexSegment const& segment, std::uint32_t vote, std::uint32_t shift,
                 std::size_t queryBlocks, int votes, Candidate& candidate) {
  std::int64_t const start = std::int64_t(vote) - std::int64_t(shift);
  std::int64_t const middle = std::max<std::int64_t>(0, start + std::int64_t(queryBlocks) / 2);
  SegmentTrack const* track = segment.TrackAt(static_cast<std::uint32_t>(
      std::min<std::int64_t>(middle, std::int64_t(segment.BlockCount()) - 1)));
  if (track == nullptr) return false;
  candidate = Candidate{track->id, start - std::int64_t(track->start), votes};
  return true;
}

std::vector<std::vector<Candidate>> FindCandidatesOfPrints(
    std::vector<CandidateQuery> const& queries, std::vector<IndexSegment const*> const& segments,
    std::function<bool(std::int64_t)> const& live, VoteWindows windows, int threads) {
  std::vector<VotingPrint> prints;
  for (CandidateQuery const& query : queries) {
    SearchWindow const window = SearchWindowFor(query.words->size(), query.warmUp);
    VotingPrint print;
    print.words = query.words;
    print.firstBlock = window.firstBlock;
    // Extra room: clusters of removed tracks are dropped below.
    print.limit = 2 * query.limit;
    // Wide windows gather the votes of a clip whose speed drifts; narrow ones
    // those of a clip at its own speed, with less of the chance votes around.
    print.widths[0] = static_cast<std::uint32_t>(2 * window.tolerance + 1);
    print.widths[1] = kNarrowWidth;
    print.widthCount = windows == VoteWindows::kDriftAndNarrow ? 2 : 1;
    prints.push_back(print);
  }
  std::uint32_t const shift = VoteShift(prints);
  std::vector<VoteKey> const keys = KeysOf(prints);
  std::vector<std::vector<Candidate>> byWidth[kMaxVoteWidths];
  for (auto& list : byWidth) list.resize(queries.size());
  for (IndexSegment const* segment : segments) {
    std::vector<PrintClusters> const clusters = CountVotes(*segment, prints, keys, threads);
    for (std::size_t p = 0; p < prints.size(); ++p)
      for (int w = 0; w < prints[p].widthCount; ++w)
        for (VoteCluster const& cluster : clusters[p].byWidth[w]) {
          Candidate candidate;
          if (CandidateAt(*segment, cluster.center, shift, queries[p].words->size(), cluster.votes,
                          candidate) &&
              live(candidate.trackId))
            byWidth[w][p].push_back(candidate);
        }
    // A later segment's window needs more votes than the limit-th candidate
    // so far to be among the best (equal ones rank after the earlier).
    for (std::size_t p = 0; p < prints.size(); ++p)
      for (int w = 0; w < prints[p].widthCount; ++w)
        prints[p].floors[w] = LimitVotes(byWidth[w][p], std::size_t(std::max(0, queries[p].limit)));
  }
  std::vector<std::vector<Candidate>> candidates(queries.size());
  for (std::size_t p = 0; p < queries.size(); ++p) {
    std::size_t const limit = std::size_t(std::max(0, queries[p].limit));
    for (auto& perPrint : byWidth) {
      std::vector<Candidate>& list = perPrint[p];
      std::stable_sort(list.begin(), list.end(),
                       [](Candidate const& a, Candidate const& b) { return a.votes > b.votes; });
      if (list.size() > limit) list.resize(limit);
    }
    // The best of each kind first, in turn.
    for (std::size_t i = 0; i < limit; ++i)
      for (auto const& perPrint : byWidth)
        if (i < perPrint[p].size()) candidates[p].push_back(perPrint[p][i]);
  }
  return candidates;
}

std::vector<Candidate> FindCandidates(BlockWords const& query,
                                      std::vector<IndexSegment const*> const& segments,
                                      std::function<bool(std::int64_t)> const& live, int limit,
                                      int warmUp, VoteWindows windows) {
  return FindCandidatesOfPrints({CandidateQuery{&query, warmUp, limit}}, segments, live, windows)
      .front();
}

}  // namespace korvane::mirel::catalog
