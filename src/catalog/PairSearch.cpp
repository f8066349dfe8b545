#include "PairSearch.h"

#include <algorithm>

#include "VoteCounter.h"

namespace korvane::mirel::catalog {

namespace {

PostingList PairList(IndexSegment const& segment, BlockWords const& words, std::size_t j, int kind) {
  return segment.PairPostings(kind, PairKey(words[j], words[j + kPairGap], kind));
}

}  // namespace

std::vector<Candidate> FindPairCandidates(std::vector<CandidateQuery> const& prints,
                                          std::vector<IndexSegment const*> const& segments,
                                          std::function<bool(std::int64_t)> const& live, int limit) {
  std::size_t longest = 0;
  for (CandidateQuery const& print : prints) longest = std::max(longest, print.words->size());
  std::uint32_t const shift = static_cast<std::uint32_t>(longest);
  std::uint32_t const width =
      static_cast<std::uint32_t>(2 * SearchWindowFor(longest).tolerance + 1);
  std::vector<Candidate> candidates;
  std::vector<std::uint32_t> votes;
  for (IndexSegment const* segment : segments) {
    votes.clear();
    std::uint32_t const blocks = static_cast<std::uint32_t>(segment->BlockCount());
    for (CandidateQuery const& print : prints) {
      BlockWords const& words = *print.words;
      std::size_t const first = std::size_t(SearchWindowFor(words.size(), print.warmUp).firstBlock);
      for (std::size_t j = first; j + kPairGap < words.size(); ++j)
        for (int kind = 0; kind < kPairKinds; ++kind) {
          PostingList const list = PairList(*segment, words, j, kind);
          if (list.size > kMaxPairList) continue;
          for (std::uint32_t block : list)
            if (block < blocks) votes.push_back(block + shift - std::uint32_t(j));
        }
    }
    std::sort(votes.begin(), votes.end());
    // Extra room: windows of removed tracks are dropped below.
    std::vector<VoteCluster> best;
    KeepWindows(votes, width, 0, UINT64_MAX, 2 * std::size_t(limit), best);
    for (VoteCluster const& cluster : best) {
      Candidate candidate;
      if (CandidateAt(*segment, cluster.center, shift, longest, cluster.votes, candidate) &&
          live(candidate.trackId))
        candidates.push_back(candidate);
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](Candidate const& a, Candidate const& b) { return a.votes > b.votes; });
  if (candidates.size() > std::size_t(limit)) candidates.resize(std::size_t(limit));
  return candidates;
}

}  // namespace korvane::mirel::catalog
