/*
 * Finds tracks that may match a query by letting pair keys vote for the offset at which it lies.
 * The prints are flattened into one list of lookups, which is run against each segment in turn:
 * postings become votes, sorted votes are counted in windows, and windows that resolve to an
 * accepted track become candidates. Votes carry a shift common to all prints, so CandidateAt has
 * to be given that same shift.
 */
#include "PairSearch.h"

#include <algorithm>

#include "VoteCounter.h"

namespace korvane::mirel::catalog {

namespace {

// One pair key of one print to look up: its kind, key, and the vote's shift.
struct PairLookup {
  int kind = 0;
  std::uint32_t key = 0;
  std::uint32_t shift = 0;
};

// Each lookup holds shift - j, so adding a posting's block gives its offset plus the shift. With
// shift 100, query block 20 found at block 500 votes 580, and so does block 21 found at 501.
std::vector<PairLookup> LookupsOf(std::vector<CandidateQuery> const& prints, std::uint32_t shift) {
  std::vector<PairLookup> lookups;
  for (CandidateQuery const& print : prints) {
    BlockWords const& words = *print.words;
    std::size_t const first = std::size_t(SearchWindowFor(words.size(), print.warmUp).firstBlock);
    // Written as a sum because words.size() - kPairGap would wrap for a print shorter than the
    // gap.
    for (std::size_t j = first; j + kPairGap < words.size(); ++j)
      for (int kind = 0; kind < kPairKinds; ++kind)
        lookups.push_back(PairLookup{kind, PairKey(words[j], words[j + kPairGap], kind),
                                     shift - std::uint32_t(j)});
  }
  return lookups;
}

std::uint32_t BucketOf(PairTable const& table, std::uint32_t key) {
  // Shifting a 32-bit value by 32 is undefined, so 0 bits is a case of its own.
  return table.Bits() == 0 ? 0 : MixPairKey(key) >> (32 - table.Bits());
}

// Brings the directory entries and then the buckets of every lookup into the
// cache before they are read, so that their misses overlap instead of
// following one another.
void Prefetch(IndexSegment const& segment, std::vector<PairLookup> const& lookups) {
  for (PairLookup const& lookup : lookups) {
    PairTable const& table = segment.Pairs()[std::size_t(lookup.kind)];
    if (table.Directory() != nullptr) __builtin_prefetch(table.Directory() + BucketOf(table, lookup.key));
  }
  for (PairLookup const& lookup : lookups) {
    PairTable const& table = segment.Pairs()[std::size_t(lookup.kind)];
    if (table.Directory() == nullptr) continue;
    std::uint32_t const first = table.Directory()[BucketOf(table, lookup.key)];
    // An empty bucket at the table's end starts at EntryCount(), where there is nothing to fetch.
    if (first < table.EntryCount()) {
      __builtin_prefetch(table.Low() + first);
      __builtin_prefetch(table.Blocks() + first);
    }
  }
}

}  // namespace

std::vector<Candidate> FindPairCandidates(std::vector<CandidateQuery> const& prints,
                                          std::vector<IndexSegment const*> const& segments,
                                          std::function<bool(std::int64_t)> const& live, int limit) {
  // The longest print sets the shift, so j never exceeds it and no vote falls below zero.
  std::size_t longest = 0;
  for (CandidateQuery const& print : prints) longest = std::max(longest, print.words->size());
  std::uint32_t const shift = static_cast<std::uint32_t>(longest);
  // A tolerance of 3 gives 7 offsets: the centre and 3 on either side.
  std::uint32_t const width =
      static_cast<std::uint32_t>(2 * SearchWindowFor(longest).tolerance + 1);
  std::vector<PairLookup> const lookups = LookupsOf(prints, shift);
  std::vector<Candidate> candidates;
  std::vector<std::uint32_t> votes;
  for (IndexSegment const* segment : segments) {
    votes.clear();
    std::uint32_t const blocks = static_cast<std::uint32_t>(segment->BlockCount());
    Prefetch(*segment, lookups);
    for (PairLookup const& lookup : lookups) {
      PostingList const list = segment->PairPostings(lookup.kind, lookup.key);
      // A list of 64 still votes; one of 65 is dropped whole, not cut short.
      if (list.size > kMaxPairList) continue;
      for (std::uint32_t block : list)
        if (block < blocks) votes.push_back(block + lookup.shift);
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
  // Stable, so candidates with equal votes stay in segment order.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](Candidate const& a, Candidate const& b) { return a.votes > b.votes; });
  // Cut only after all segments are merged, so a later segment can still displace weaker
  // candidates.
  if (candidates.size() > std::size_t(limit)) candidates.resize(std::size_t(limit));
  return candidates;
}

}  // namespace korvane::mirel::catalog
