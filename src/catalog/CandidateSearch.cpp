#include "CandidateSearch.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "SubwordKeys.h"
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

KeyReach KeyReachFor(std::vector<IndexSegment const*> const& segments) {
  std::uint64_t blocks = 0;
  for (IndexSegment const* segment : segments) blocks += segment->BlockCount();
  return blocks >= kNearSubKeyBlocks ? KeyReach::kNearSubKeys : KeyReach::kWholeLists;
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
    print.nearSubKeysOnly = query.nearSubKeysOnly;
    prints.push_back(print);
  }
  std::uint32_t const shift = VoteShift(prints);
  std::vector<VoteKey> const keys = KeysOf(prints);
  KeyReach const reach = KeyReachFor(segments);
  std::vector<std::vector<Candidate>> byWidth[kMaxVoteWidths];
  for (auto& list : byWidth) list.resize(queries.size());
  for (IndexSegment const* segment : segments) {
    std::vector<PrintClusters> const clusters = CountVotes(*segment, prints, keys, threads, kVoteRangeShift, reach);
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

namespace {

// The key slots of a query's trusted blocks in a small open-addressed table
// (it stays in the processor's cache while a track is read against it): for
// each slot, the query blocks that have it and how often the track has it.
class QueryKeys {
 public:
  explicit QueryKeys(std::vector<CandidateQuery> const& prints) {
    std::size_t keys = 0;
    for (CandidateQuery const& print : prints) keys += kKeyKinds * print.words->size();
    std::size_t size = 64;
    while (size < 4 * keys) size *= 2;
    mask_ = size - 1;
    shift_ = 32 - __builtin_ctzll(size);
    slots_.assign(size, kEmpty);
    heads_.assign(size, -1);
    counts_.assign(size, 0);
    for (CandidateQuery const& print : prints) {
      BlockWords const& words = *print.words;
      std::size_t const first = std::size_t(SearchWindowFor(words.size(), print.warmUp).firstBlock);
      for (std::size_t j = first; j < words.size(); ++j)
        for (int kind = 0; kind < kKeyKinds; ++kind) {
          std::size_t const at = Place(KeySlot(words[j], kind));
          blocks_.push_back(Use{std::int32_t(j), heads_[at]});
          heads_[at] = std::int32_t(blocks_.size() - 1);
        }
    }
  }

  // The entry of `slot`, or kMissing. Most slots of a track are in no
  // query block: a bit per slot turns them away.
  std::uint32_t Find(std::uint32_t slot) const {
    if ((present_[slot >> 6] >> (slot & 63) & 1) == 0) return kMissing;
    for (std::size_t at = Hash(slot);; at = (at + 1) & mask_) {
      if (slots_[at] == slot) return std::uint32_t(at);
      if (slots_[at] == kEmpty) return kMissing;
    }
  }
  void CountInTrack(std::size_t entry) { ++counts_[entry]; }
  int TrackCount(std::size_t entry) const { return counts_[entry]; }

  // Calls visit(query block) for every query block with the key of `entry`.
  template <class Visit>
  void ForEach(std::size_t entry, Visit const& visit) const {
    for (std::int32_t u = heads_[entry]; u >= 0; u = blocks_[std::size_t(u)].next)
      visit(blocks_[std::size_t(u)].block);
  }

  static constexpr std::uint32_t kMissing = UINT32_MAX;

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Use {
    std::int32_t block;
    std::int32_t next;
  };

  // The high bits of the product: its low bits depend on the slot's low bits alone.
  std::size_t Hash(std::uint32_t slot) const { return std::size_t((slot * 0x9E3779B1u) >> shift_); }
  std::size_t Place(std::uint32_t slot) {
    std::size_t at = Hash(slot);
    while (slots_[at] != kEmpty && slots_[at] != slot) at = (at + 1) & mask_;
    slots_[at] = slot;
    present_[slot >> 6] |= std::uint64_t(1) << (slot & 63);
    return at;
  }

  std::size_t mask_ = 0;
  int shift_ = 0;
  std::vector<std::uint64_t> present_ = std::vector<std::uint64_t>(kKeySlots / 64, 0);
  std::vector<std::uint32_t> slots_;
  std::vector<std::int32_t> heads_;
  std::vector<int> counts_;
  std::vector<Use> blocks_;
};

}  // namespace

std::vector<Candidate> FindTrackCandidates(std::vector<CandidateQuery> const& prints,
                                           std::int64_t trackId, BlockWords const& track,
                                           int limit) {
  std::vector<Candidate> candidates;
  std::size_t longest = 0;
  for (CandidateQuery const& print : prints) longest = std::max(longest, print.words->size());
  if (track.empty() || longest == 0 || limit <= 0) return candidates;
  int const tolerance = SearchWindowFor(longest).tolerance;
  std::size_t const width = std::size_t(2 * tolerance + 1);
  // votes[o + longest]: votes for track block o under query block 0.
  std::vector<int> votes(track.size() + longest, 0);
  QueryKeys keys(prints);
  std::vector<std::uint32_t> entries(track.size() * kKeyKinds);
  for (std::size_t b = 0; b < track.size(); ++b)
    for (int kind = 0; kind < kKeyKinds; ++kind) {
      std::uint32_t const entry = keys.Find(KeySlot(track[b], kind));
      entries[b * kKeyKinds + std::size_t(kind)] = std::uint32_t(entry);
      if (entry != QueryKeys::kMissing) keys.CountInTrack(entry);
    }
  for (std::size_t b = 0; b < track.size(); ++b)
    for (int kind = 0; kind < kKeyKinds; ++kind) {
      std::uint32_t const entry = entries[b * kKeyKinds + std::size_t(kind)];
      if (entry == QueryKeys::kMissing || keys.TrackCount(entry) > kMaxTrackKeyRepeats) continue;
      keys.ForEach(entry, [&](std::int32_t j) { ++votes[b + longest - std::size_t(j)]; });
    }
  // windowVotes[s]: the votes of the window of offsets [s, s + width).
  std::vector<int> windowVotes(votes.size(), 0);
  int running = 0;
  for (std::size_t i = votes.size(); i-- > 0;) {
    running += votes[i];
    if (i + width < votes.size()) running -= votes[i + width];
    windowVotes[i] = running;
  }
  std::vector<char> taken(votes.size(), 0);
  for (int n = 0; n < limit; ++n) {
    std::size_t best = votes.size();
    for (std::size_t s = 0; s < votes.size(); ++s)
      if (!taken[s] && (best == votes.size() || windowVotes[s] > windowVotes[best])) best = s;
    if (best == votes.size() || windowVotes[best] < kMinTrackVotes) break;
    // A repeat of the passage gathers about as many votes as the best place.
    if (!candidates.empty() && 2 * windowVotes[best] < candidates.front().votes) break;
    candidates.push_back(Candidate{trackId,
                                   std::int64_t(best) + tolerance - std::int64_t(longest),
                                   windowVotes[best]});
    std::size_t const from = best >= width ? best - width + 1 : 0;
    for (std::size_t s = from; s < std::min(votes.size(), best + width); ++s) taken[s] = 1;
  }
  return candidates;
}

}  // namespace korvane::mirel::catalog
