#include "VoteCounter.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

namespace korvane::mirel::catalog {

namespace {

// Lists longer than this many times the average length are skipped, and
// lists up to kMinListCap are always searched.
constexpr double kFrequentKeyFactor = 24.0;
constexpr std::uint32_t kMinListCap = 256;

// The users of one key: Layout::users[first, end).
struct KeyGroup {
  PostingList list;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
};

struct Layout {
  VoteKey const* users = nullptr;  // KeysOf the prints, or their probes of near sub-keys
  std::vector<VoteKey> probes;
  std::vector<KeyGroup> groups;
  std::uint32_t blocks = 0;     // postings at or past it are ignored
  std::uint64_t largest = 0;    // the largest vote
  std::uint32_t widest = 1;     // widest window of any print
  int rangeShift = kVoteRangeShift;
  std::uint64_t ranges = 0;
  std::uint64_t votes = 0;      // of every print, with frequent keys skipped
  std::vector<std::uint64_t> printVotes;  // of each print
};

// A group of the users [first, end) of `users` reading `list`.
KeyGroup GroupOf(PostingList list, std::uint32_t first, std::uint32_t end) {
  KeyGroup group;
  group.list = list;
  group.first = first;
  group.end = end;
  return group;
}

// The groups of the users `near` (indices into `keys`) of one slot whose
// list is `range`, each sub-list read by the users whose sub-key is within
// one bit of its own.
void AddNearSubLists(IndexSegment const& segment, std::vector<VoteKey> const& keys,
                     std::vector<std::uint32_t> const& near, SlotTable::Range range,
                     Layout& layout) {
  if (near.empty()) return;
  std::uint32_t const slot = keys[near.front()].slot;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> probes;  // (sub-key, user)
  probes.reserve(9 * near.size());
  for (std::uint32_t u : near) {
    std::uint32_t const subKey = keys[u].subKey;
    probes.emplace_back(subKey, u);
    for (int bit = 0; bit < 8; ++bit) probes.emplace_back(subKey ^ (1u << bit), u);
  }
  std::sort(probes.begin(), probes.end());
  for (std::size_t i = 0; i < probes.size();) {
    std::size_t next = i;
    while (next < probes.size() && probes[next].first == probes[i].first) ++next;
    PostingList const list = segment.ListOf(segment.Slots().Sub(slot, range, probes[i].first));
    if (list.size > 0) {
      auto const begin = std::uint32_t(layout.probes.size());
      for (std::size_t p = i; p < next; ++p) {
        layout.probes.push_back(keys[probes[p].second]);
        layout.printVotes[keys[probes[p].second].print] += list.size;
      }
      auto const groupEnd = std::uint32_t(layout.probes.size());
      layout.groups.push_back(GroupOf(list, begin, groupEnd));
      layout.votes += std::uint64_t(list.size) * (groupEnd - begin);
    }
    i = next;
  }
}

// The group of the users `whole` of one slot that read its whole list,
// copied beside the users of near sub-lists.
void AddWholeList(IndexSegment const& segment, std::vector<VoteKey> const& keys,
                  std::vector<std::uint32_t> const& whole, SlotTable::Range range,
                  Layout& layout) {
  if (whole.empty()) return;
  auto const begin = std::uint32_t(layout.probes.size());
  for (std::uint32_t u : whole) layout.probes.push_back(keys[u]);
  auto const groupEnd = std::uint32_t(layout.probes.size());
  layout.groups.push_back(GroupOf(segment.ListOf(range), begin, groupEnd));
  layout.votes += std::uint64_t(range.size()) * (groupEnd - begin);
}

// Whether print `p` reads only near sub-lists.
bool ReadsNear(std::vector<VotingPrint> const& prints, std::size_t p, KeyReach reach) {
  return reach == KeyReach::kNearSubKeys || prints[p].nearSubKeysOnly;
}

Layout LayOut(IndexSegment const& segment, std::vector<VotingPrint> const& prints,
              std::vector<VoteKey> const& keys, int rangeShift, KeyReach reach) {
  Layout layout;
  layout.rangeShift = rangeShift;
  double const average = double(segment.PostingCount()) / kKeySlots;
  std::uint32_t const cap =
      std::max(kMinListCap, static_cast<std::uint32_t>(average * kFrequentKeyFactor));
  std::uint32_t const shift = VoteShift(prints);
  for (VotingPrint const& print : prints)
    for (int w = 0; w < print.widthCount; ++w) layout.widest = std::max(layout.widest, print.widths[w]);
  layout.blocks = static_cast<std::uint32_t>(segment.BlockCount());
  layout.largest = std::uint64_t(layout.blocks) + shift;
  // A range holds the windows beside its own starts too.
  while ((std::uint64_t(1) << layout.rangeShift) < 4 * std::uint64_t(layout.widest)) ++layout.rangeShift;
  layout.ranges = (layout.largest >> layout.rangeShift) + 1;
  bool anyNear = false;
  for (std::size_t p = 0; p < prints.size(); ++p) anyNear = anyNear || ReadsNear(prints, p, reach);
  layout.printVotes.assign(prints.size(), 0);
  if (anyNear) layout.probes.reserve(9 * keys.size());
  std::vector<std::uint32_t> near, whole;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t end = i;
    while (end < keys.size() && keys[end].slot == keys[i].slot) ++end;
    SlotTable::Range const range = segment.Slots().Slot(keys[i].slot);
    if (range.size() == 0 || range.size() > cap) {
      i = end;
      continue;
    }
    if (anyNear) {
      near.clear();
      whole.clear();
      for (std::size_t u = i; u < end; ++u)
        (ReadsNear(prints, keys[u].print, reach) ? near : whole).push_back(std::uint32_t(u));
      AddWholeList(segment, keys, whole, range, layout);
      AddNearSubLists(segment, keys, near, range, layout);
    } else {
      layout.groups.push_back(GroupOf(segment.ListOf(range), std::uint32_t(i), std::uint32_t(end)));
      layout.votes += std::uint64_t(range.size()) * (end - i);
    }
    i = end;
  }
  layout.users = anyNear ? layout.probes.data() : keys.data();
  return layout;
}

// Sorts the votes of one range (at least `low`): two passes of a digit of
// half their bits (11 for a range of 2^20 offsets), least significant
// first, both digits counted at once.
void SortVotes(std::vector<std::uint32_t>& votes, std::vector<std::uint32_t>& scratch,
               std::uint64_t low) {
  if (votes.size() < 64) {
    std::sort(votes.begin(), votes.end());
    return;
  }
  std::uint32_t largest = 0;
  for (std::uint32_t& vote : votes) {
    vote -= std::uint32_t(low);
    largest = std::max(largest, vote);
  }
  int const bits = largest == 0 ? 1 : 32 - __builtin_clz(largest);
  int const digit = std::max(1, (bits + 1) / 2);
  std::uint32_t const mask = (1u << digit) - 1;
  std::size_t const size = std::size_t(1) << digit;
  thread_local std::vector<std::uint32_t> counts;
  counts.assign(2 * size, 0);
  std::uint32_t* const lowCounts = counts.data();
  std::uint32_t* const highCounts = counts.data() + size;
  for (std::uint32_t vote : votes) {
    ++lowCounts[vote & mask];
    ++highCounts[(vote >> digit) & mask];
  }
  std::uint32_t lowTotal = 0, highTotal = 0;
  for (std::size_t i = 0; i < size; ++i) {
    lowTotal += std::exchange(lowCounts[i], lowTotal);
    highTotal += std::exchange(highCounts[i], highTotal);
  }
  scratch.resize(votes.size());
  for (std::uint32_t vote : votes) scratch[lowCounts[vote & mask]++] = vote;
  for (std::uint32_t vote : scratch)
    votes[highCounts[(vote >> digit) & mask]++] = vote + std::uint32_t(low);
}

// The windows of one print in one range of offsets.
class RangeCount {
 public:
  // `votes` holds every vote in [base, base + span + widest).
  void Count(std::vector<std::uint32_t>& votes, std::uint64_t base, std::uint64_t span,
             VotingPrint const& print, PrintClusters& best) {
    SortVotes(votes, scratch_, base);
    for (int w = 0; w < print.widthCount; ++w)
      KeepWindows(votes, print.widths[w], base, base + span, std::size_t(print.limit),
                  best.byWidth[w], print.floors[w]);
  }

 private:
  std::vector<std::uint32_t> scratch_;
};

// Counts the ranges [firstRange, endRange) of every print: each list is
// read once, whatever its order (a whole list is its sub-lists one after
// the other), and its votes in those ranges are partitioned by range (a
// vote within the widest window of a range's start also counts in the range
// before), then each range is sorted and its windows slid. Reading each
// range's lists tile by tile, from cursors in ascending lists, costs 15 %
// more at 10,000 hours, where the votes of near sub-keys are sparse, and
// twice as much for whole lists read sub-list by sub-list.
std::vector<PrintClusters> CountRanges(Layout const& layout, std::vector<VotingPrint> const& prints,
                                       std::uint64_t firstRange, std::uint64_t endRange) {
  std::vector<PrintClusters> best(prints.size());
  if (firstRange >= endRange) return best;
  RangeCount count;
  int const rangeShift = layout.rangeShift;
  std::uint64_t const span = std::uint64_t(1) << rangeShift;
  std::uint64_t const widest = layout.widest;
  std::uint64_t const ranges = endRange - firstRange;
  std::uint64_t const low = firstRange << rangeShift;
  std::uint64_t const end = endRange << rangeShift;  // the ranges' own votes
  std::uint64_t const high = end + widest;           // and those the last range counts
  std::vector<std::vector<std::uint32_t>> buckets(prints.size() * ranges);
  // Room for twice the votes a range of a print gets on average.
  std::size_t const perRange =
      std::size_t(2.0 * double(layout.votes) / double(prints.size()) / double(layout.ranges)) + 64;
  for (auto& bucket : buckets) bucket.reserve(perRange);
  auto place = [&](std::uint32_t print, std::uint64_t vote) {
    std::vector<std::uint32_t>* const mine = &buckets[std::size_t(print) * ranges];
    if (vote >= end) {
      mine[ranges - 1].push_back(std::uint32_t(vote));
      return;
    }
    std::uint64_t const range = (vote - low) >> rangeShift;
    mine[range].push_back(std::uint32_t(vote));
    if (range > 0 && (vote & (span - 1)) < widest) mine[range - 1].push_back(std::uint32_t(vote));
  };
  for (KeyGroup const& group : layout.groups)
    for (std::uint32_t block : group.list) {
      if (block >= layout.blocks) continue;
      for (std::uint32_t u = group.first; u < group.end; ++u) {
        VoteKey const& user = layout.users[u];
        std::uint64_t const vote = std::uint64_t(block) + user.shift;
        if (vote >= low && vote < high) place(user.print, vote);
      }
    }
  for (std::size_t p = 0; p < prints.size(); ++p)
    for (std::uint64_t r = 0; r < ranges; ++r)
      count.Count(buckets[p * ranges + r], low + (r << rangeShift), span, prints[p], best[p]);
  return best;
}

}  // namespace

std::vector<VoteKey> KeysOf(std::vector<VotingPrint> const& prints) {
  std::uint32_t const shift = VoteShift(prints);
  std::vector<VoteKey> keys;
  for (std::size_t p = 0; p < prints.size(); ++p) {
    BlockWords const& words = *prints[p].words;
    for (std::size_t j = std::size_t(std::max(0, prints[p].firstBlock)); j < words.size(); ++j)
      for (int kind = 0; kind < kKeyKinds; ++kind)
        keys.push_back(VoteKey{KeySlot(words[j], kind), std::uint32_t(p), shift - std::uint32_t(j),
                               SubKey(words[j], kind)});
  }
  std::sort(keys.begin(), keys.end(), [](VoteKey const& a, VoteKey const& b) {
    if (a.slot != b.slot) return a.slot < b.slot;
    return a.print != b.print ? a.print < b.print : a.shift > b.shift;
  });
  return keys;
}

std::uint32_t VoteShift(std::vector<VotingPrint> const& prints) {
  std::size_t longest = 0;
  for (VotingPrint const& print : prints) longest = std::max(longest, print.words->size());
  return static_cast<std::uint32_t>(longest);
}

void KeepWindows(std::vector<std::uint32_t> const& votes, std::uint32_t width, std::uint64_t begin,
                 std::uint64_t end, std::size_t limit, std::vector<VoteCluster>& best, int floor) {
  std::uint32_t const* const data = votes.data();
  std::size_t const size = votes.size();
  std::size_t i = std::size_t(
      std::lower_bound(data, data + size, begin, [](std::uint32_t v, std::uint64_t key) { return v < key; }) -
      data);
  // A window of at most `worst` votes (those of the last of a full list)
  // can neither enter the list nor change which windows do: it is looked
  // at only through the vote `worst` places after its first.
  auto worstOf = [&] {
    return std::max(std::size_t(std::max(0, floor)),
                    best.size() >= limit && limit > 0 ? std::size_t(best.back().votes) : 0);
  };
  std::size_t worst = worstOf();
  VoteCluster current;
  std::size_t reach = i;
  for (; i < size && data[i] < end; ++i) {
    if (i + worst >= size || std::uint64_t(data[i + worst]) >= std::uint64_t(data[i]) + width) continue;
    if (i > 0 && data[i] == data[i - 1]) continue;
    std::uint64_t const stop = std::uint64_t(data[i]) + width;
    reach = std::max(reach, i + worst);
    while (reach < size && data[reach] < stop) ++reach;
    int const count = static_cast<int>(reach - i);
    if (current.votes > 0 && data[i] >= std::uint64_t(current.start) + width) {
      KeepBest(current, best, limit);
      current = VoteCluster();
      worst = worstOf();
    }
    if (count > current.votes) current = VoteCluster{data[i], data[i + (reach - i) / 2], count};
  }
  KeepBest(current, best, limit);
}

void KeepBest(VoteCluster const& cluster, std::vector<VoteCluster>& best, std::size_t limit) {
  if (cluster.votes == 0 || limit == 0) return;
  if (best.size() >= limit && !RanksBefore(cluster, best.back())) return;
  best.insert(std::upper_bound(best.begin(), best.end(), cluster, RanksBefore), cluster);
  if (best.size() > limit) best.pop_back();
}

namespace {

// The ranges split among `threads`, each keeping its best, merged.
std::vector<PrintClusters> CountSplit(Layout const& layout, std::vector<VotingPrint> const& prints,
                                      int threads) {
  std::uint64_t const parts = std::min<std::uint64_t>(std::uint64_t(std::max(1, threads)), layout.ranges);
  if (parts <= 1) return CountRanges(layout, prints, 0, layout.ranges);
  std::vector<std::vector<PrintClusters>> results(parts);
  std::vector<std::thread> workers;
  auto split = [&](std::uint64_t part) { return layout.ranges * part / parts; };
  for (std::uint64_t part = 1; part < parts; ++part)
    workers.emplace_back(
        [&, part] { results[part] = CountRanges(layout, prints, split(part), split(part + 1)); });
  results[0] = CountRanges(layout, prints, 0, split(1));
  for (std::thread& worker : workers) worker.join();
  std::vector<PrintClusters> best = std::move(results[0]);
  for (std::uint64_t part = 1; part < parts; ++part)
    for (std::size_t p = 0; p < prints.size(); ++p)
      for (int w = 0; w < kMaxVoteWidths; ++w)
        for (VoteCluster const& cluster : results[part][p].byWidth[w])
          KeepBest(cluster, best[p].byWidth[w], std::size_t(prints[p].limit));
  return best;
}

}  // namespace

std::vector<PrintClusters> CountVotes(IndexSegment const& segment,
                                      std::vector<VotingPrint> const& prints, int threads,
                                      int rangeShift, KeyReach reach) {
  return CountVotes(segment, prints, KeysOf(prints), threads, rangeShift, reach);
}

int ChanceFloor(std::uint64_t votes, std::uint64_t offsets, std::uint32_t width) {
  if (offsets == 0 || votes == 0) return 0;
  double const windows = double(offsets) / double(width);
  double const mean = double(votes) * double(width) / double(offsets);
  // P(X >= k) of a Poisson count of that mean, from k = 1 on.
  double term = std::exp(-mean);  // P(X = 0)
  double tail = 1.0 - term;       // P(X >= 1)
  int k = 1;
  while (windows * tail > kChanceWindows && k < 1000) {
    term *= mean / double(k);
    tail -= term;
    ++k;
  }
  return k - 1;
}

std::vector<PrintClusters> CountVotes(IndexSegment const& segment,
                                      std::vector<VotingPrint> const& prints,
                                      std::vector<VoteKey> const& keys, int threads, int rangeShift,
                                      KeyReach reach) {
  Layout const layout = LayOut(segment, prints, keys, rangeShift, reach);
  if (reach != KeyReach::kNearSubKeys) return CountSplit(layout, prints, threads);
  // The near sub-lists of a large catalog hold so few chance postings that
  // a window of a few votes is already unlikely by chance: windows that
  // chance gives about as often as kChanceWindows in the segment are not
  // candidates.
  std::vector<VotingPrint> floored = prints;
  for (std::size_t p = 0; p < floored.size(); ++p)
    for (int w = 0; w < floored[p].widthCount; ++w)
      floored[p].floors[w] = std::max(
          floored[p].floors[w], ChanceFloor(layout.printVotes[p], layout.largest, floored[p].widths[w]));
  return CountSplit(layout, floored, threads);
}

}  // namespace korvane::mirel::catalog
