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
// Offsets counted together in the narrow windows.
constexpr std::uint32_t kNarrowWidth = 3;

struct Cluster {
  std::uint32_t start = 0;   // smallest vote of the best window
  std::uint32_t center = 0;  // the vote in the middle of it
  int votes = 0;
};

// Least significant digit first, in as few passes of at most 13 bits as the
// largest value needs (two for a catalog of a thousand hours).
void RadixSort(std::vector<std::uint32_t>& values, std::vector<std::uint32_t>& scratch,
               std::uint32_t largest) {
  constexpr int kMaxBits = 13;
  int const bits = largest == 0 ? 1 : 32 - __builtin_clz(largest);
  int const passes = (bits + kMaxBits - 1) / kMaxBits;
  int const digit = (bits + passes - 1) / passes;
  std::uint32_t const mask = (1u << digit) - 1;
  scratch.resize(values.size());
  std::vector<std::uint32_t> counts(std::size_t(1) << digit);
  for (int pass = 0, shift = 0; pass < passes; ++pass, shift += digit) {
    std::fill(counts.begin(), counts.end(), 0u);
    for (std::uint32_t value : values) ++counts[(value >> shift) & mask];
    std::uint32_t total = 0;
    for (std::uint32_t& count : counts) {
      std::uint32_t const here = count;
      count = total;
      total += here;
    }
    for (std::uint32_t value : values) scratch[counts[(value >> shift) & mask]++] = value;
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
  std::vector<PostingList> lists;
  std::vector<std::uint32_t> shifts;
  std::size_t total = 0;
  for (std::uint32_t j = static_cast<std::uint32_t>(window.firstBlock); j < length; ++j) {
    for (int kind = 0; kind < kKeyKinds; ++kind) {
      PostingList const list = segment.Postings(KeySlot(query[j], kind));
      if (list.size == 0 || list.size > cap) continue;
      lists.push_back(list);
      shifts.push_back(length - j);
      total += list.size;
    }
  }
  // A vote is the segment block of query block 0, moved up by the query's
  // length so that it never goes below zero.
  votes.resize(total);
  std::uint32_t* out = votes.data();
  for (std::size_t i = 0; i < lists.size(); ++i)
    for (std::uint32_t block : lists[i])
      if (block < blocks) *out++ = block + shifts[i];
  votes.resize(std::size_t(out - votes.data()));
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
                                      int warmUp, VoteWindows windows) {
  SearchWindow const window = SearchWindowFor(query.size(), warmUp);
  // Wide windows gather the votes of a clip whose speed drifts; narrow ones
  // those of a clip at its own speed, with less of the chance votes around.
  std::uint32_t const widths[] = {static_cast<std::uint32_t>(2 * window.tolerance + 1),
                                  kNarrowWidth};
  int const kinds = windows == VoteWindows::kDriftAndNarrow ? 2 : 1;
  std::vector<std::uint32_t> votes;
  std::vector<std::uint32_t> scratch;
  std::vector<Candidate> byWidth[2];
  std::int64_t const length = static_cast<std::int64_t>(query.size());
  for (IndexSegment const* segment : segments) {
    votes.clear();
    CollectVotes(query, window, *segment, votes);
    RadixSort(votes, scratch, segment->BlockCount() + std::uint32_t(query.size()));
    for (int w = 0; w < kinds; ++w) {
      // Extra room: clusters of removed tracks are dropped below.
      for (Cluster const& cluster : BestClusters(votes, widths[w], std::size_t(limit) * 2)) {
        std::int64_t const start = std::int64_t(cluster.center) - length;
        std::int64_t const middle = std::max<std::int64_t>(0, start + length / 2);
        SegmentTrack const* track = segment->TrackAt(static_cast<std::uint32_t>(
            std::min<std::int64_t>(middle, std::int64_t(segment->BlockCount()) - 1)));
        if (track == nullptr || !live(track->id)) continue;
        byWidth[w].push_back(Candidate{track->id, start - std::int64_t(track->start), cluster.votes});
      }
    }
  }
  std::vector<Candidate> candidates;
  for (std::vector<Candidate>& list : byWidth) {
    std::stable_sort(list.begin(), list.end(),
                     [](Candidate const& a, Candidate const& b) { return a.votes > b.votes; });
    if (list.size() > std::size_t(limit)) list.resize(std::size_t(limit));
  }
  // The best of each kind first, in turn.
  for (std::size_t i = 0; i < std::size_t(limit); ++i)
    for (std::vector<Candidate> const& list : byWidth)
      if (i < list.size()) candidates.push_back(list[i]);
  return candidates;
}

}  // namespace korvane::mirel::catalog
