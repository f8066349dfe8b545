#include "CandidateSearch.h"

#include <algorithm>
#include <cmath>

#include <mirel/catalog/Catalog.h>

namespace korvane::mirel::catalog {

namespace {

// The largest speed change the search follows (3.5 %).
constexpr double kMaxDrift = 0.035;
constexpr int kMinTolerance = 3;
// Lists longer than this many times the average length are skipped, and
// lists longer than kMinListCap are always searched.
constexpr double kFrequentKeyFactor = 24.0;
constexpr std::uint32_t kMinListCap = 256;

struct Cluster {
  std::uint32_t start = 0;   // smallest vote of the best window
  std::uint32_t center = 0;  // the vote in the middle of it
  int votes = 0;
};

// Least significant digit first, 11 bits at a time.
void RadixSort(std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& scratch) {
  constexpr int kBits = 11;
  constexpr std::uint32_t kMask = (1u << kBits) - 1;
  scratch.resize(values.size());
  std::uint32_t counts[1u << kBits];
  for (int shift = 0; shift < 32; shift += kBits) {
    std::fill(std::begin(counts), std::end(counts), 0u);
    for (std::uint32_t value : values) ++counts[(value >> shift) & kMask];
    std::uint32_t total = 0;
    for (std::uint32_t& count : counts) {
      std::uint32_t here = count;
      count = total;
      total += here;
    }
    for (std::uint32_t value : values) scratch[counts[(value >> shift) & kMask]++] = value;
    values.swap(scratch);
  }
}

void CollectVotes(BlockWords const& query, SearchWindow window, IndexSegment const& segment,
                  std::vector<std::uint32_t>& votes) {
  double const average = double(segment.PostingCount()) / kKeySlots;
  std::uint32_t const cap =
      std::max(kMinListCap, static_cast<std::uint32_t>(average * kFrequentKeyFactor));
  std::uint32_t const blocks = segment.BlockCount();
  std::uint32_t const length = static_cast<std::uint32_t>(query.size());
  for (std::uint32_t j = static_cast<std::uint32_t>(window.firstBlock); j < length; ++j) {
    for (int kind = 0; kind < kKeyKinds; ++kind) {
      PostingList list = segment.Postings(KeySlot(query[j], kind));
      if (list.size > cap) continue;
      // A vote is the segment block of query block 0, moved up by the
      // query's length so that it never goes below zero.
      for (std::uint32_t block : list)
        if (block < blocks) votes.push_back(block + length - j);
    }
  }
}

void Keep(Cluster const& cluster, std::vector<Cluster>& best, std::size_t limit) {
  if (cluster.votes == 0) return;
  if (best.size() == limit && best.back().votes >= cluster.votes) return;
  auto place = std::upper_bound(best.begin(), best.end(), cluster,
                                [](Cluster const& a, Cluster const& b) { return a.votes > b.votes; });
  best.insert(place, cluster);
  if (best.size() > limit) best.pop_back();
}

// The windows of `width` consecutive offsets with the most votes, at most
// one per group of overlapping windows.
std::vector<Cluster> BestClusters(std::vector<std::uint32_t> const& votes, std::uint32_t width,
                                  std::size_t limit) {
  std::vector<Cluster> best;
  Cluster current;
  std::size_t end = 0;
  for (std::size_t i = 0; i < votes.size(); ++i) {
    if (i > 0 && votes[i] == votes[i - 1]) continue;
    while (end < votes.size() && votes[end] < votes[i] + width) ++end;
    int const count = static_cast<int>(end - i);
    if (current.votes > 0 && votes[i] >= current.start + width) {
      Keep(current, best, limit);
      current = Cluster();
    }
    if (count > current.votes) current = Cluster{votes[i], votes[i + (end - i) / 2], count};
  }
  Keep(current, best, limit);
  return best;
}

}  // namespace

SearchWindow SearchWindowFor(std::size_t blocks, int warmUp) {
  SearchWindow window;
  window.firstBlock = blocks >= 2 * std::size_t(warmUp) ? warmUp : static_cast<int>(blocks / 2);
  window.tolerance =
      std::max(kMinTolerance, static_cast<int>(std::ceil(kMaxDrift * double(blocks))));
  return window;
}

std::vector<Candidate> FindCandidates(BlockWords const& query,
                                      std::vector<IndexSegment const*> const& segments,
                                      std::function<bool(std::int64_t)> const& live, int limit,
                                      int warmUp) {
  SearchWindow const window = SearchWindowFor(query.size(), warmUp);
  std::uint32_t const width = static_cast<std::uint32_t>(2 * window.tolerance + 1);
  std::vector<std::uint32_t> votes;
  std::vector<std::uint32_t> scratch;
  std::vector<Candidate> candidates;
  std::int64_t const length = static_cast<std::int64_t>(query.size());
  for (IndexSegment const* segment : segments) {
    votes.clear();
    CollectVotes(query, window, *segment, votes);
    RadixSort(votes, scratch);
    // Extra room: clusters of removed tracks are dropped below.
    for (Cluster const& cluster : BestClusters(votes, width, std::size_t(limit) * 2)) {
      std::int64_t const start = std::int64_t(cluster.center) - length;
      std::int64_t const middle = std::max<std::int64_t>(0, start + length / 2);
      SegmentTrack const* track = segment->TrackAt(static_cast<std::uint32_t>(
          std::min<std::int64_t>(middle, std::int64_t(segment->BlockCount()) - 1)));
      if (track == nullptr || !live(track->id)) continue;
      candidates.push_back(Candidate{track->id, start - std::int64_t(track->start), cluster.votes});
    }
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](Candidate const& a, Candidate const& b) { return a.votes > b.votes; });
  if (candidates.size() > std::size_t(limit)) candidates.resize(std::size_t(limit));
  return candidates;
}

}  // namespace korvane::mirel::catalog
