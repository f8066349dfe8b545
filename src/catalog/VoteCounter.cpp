#include "VoteCounter.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace korvane::mirel::catalog {

namespace {

// Lists longer than this many times the average length are skipped, and
// lists up to kMinListCap are always searched.
constexpr double kFrequentKeyFactor = 24.0;
constexpr std::uint32_t kMinListCap = 256;
// Offsets of a cell: the cells of a range of kVoteRangeShift take 256 KB.
constexpr int kCellShift = 3;

// A (print, query block) that looks up one key.
struct KeyUser {
  std::uint32_t slot = 0;
  std::uint32_t print = 0;
  std::uint32_t shift = 0;  // added to a posting to make the vote
};

// The users of one key: users_[first, end).
struct KeyGroup {
  PostingList list;
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  std::uint32_t minShift = 0;
  std::uint32_t maxShift = 0;
};

struct Layout {
  std::vector<KeyUser> users;
  std::vector<KeyGroup> groups;
  std::uint32_t blocks = 0;     // postings at or past it are ignored
  std::uint64_t largest = 0;    // the largest vote
  std::uint32_t widest = 1;     // widest window of any print
  int rangeShift = kVoteRangeShift;
  std::uint64_t ranges = 0;
};

Layout LayOut(IndexSegment const& segment, std::vector<VotingPrint> const& prints, int rangeShift) {
  Layout layout;
  layout.rangeShift = rangeShift;
  double const average = double(segment.PostingCount()) / kKeySlots;
  std::uint32_t const cap =
      std::max(kMinListCap, static_cast<std::uint32_t>(average * kFrequentKeyFactor));
  std::uint32_t const shift = VoteShift(prints);
  for (std::size_t p = 0; p < prints.size(); ++p) {
    BlockWords const& words = *prints[p].words;
    for (int w = 0; w < prints[p].widthCount; ++w)
      layout.widest = std::max(layout.widest, prints[p].widths[w]);
    for (std::size_t j = std::size_t(std::max(0, prints[p].firstBlock)); j < words.size(); ++j)
      for (int kind = 0; kind < kKeyKinds; ++kind)
        layout.users.push_back(KeyUser{KeySlot(words[j], kind), std::uint32_t(p),
                                       shift - std::uint32_t(j)});
  }
  std::sort(layout.users.begin(), layout.users.end(), [](KeyUser const& a, KeyUser const& b) {
    return a.slot != b.slot ? a.slot < b.slot : a.print != b.print ? a.print < b.print : a.shift > b.shift;
  });
  for (std::size_t i = 0; i < layout.users.size();) {
    std::size_t end = i;
    KeyGroup group;
    group.minShift = UINT32_MAX;
    while (end < layout.users.size() && layout.users[end].slot == layout.users[i].slot) {
      group.minShift = std::min(group.minShift, layout.users[end].shift);
      group.maxShift = std::max(group.maxShift, layout.users[end].shift);
      ++end;
    }
    group.list = segment.Postings(layout.users[i].slot);
    group.first = std::uint32_t(i);
    group.end = std::uint32_t(end);
    if (group.list.size > 0 && group.list.size <= cap) layout.groups.push_back(group);
    i = end;
  }
  layout.blocks = static_cast<std::uint32_t>(segment.BlockCount());
  layout.largest = std::uint64_t(layout.blocks) + shift;
  // A range holds the windows beside its own starts too.
  while ((std::uint64_t(1) << layout.rangeShift) < 4 * std::uint64_t(layout.widest)) ++layout.rangeShift;
  layout.ranges = (layout.largest >> layout.rangeShift) + 1;
  return layout;
}

// Sorts votes of one range (at least `low`) in two passes of 11 bits or
// more, least significant first.
void SortVotes(std::vector<std::uint32_t>& votes, std::vector<std::uint32_t>& scratch, std::uint64_t low) {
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
  scratch.resize(votes.size());
  thread_local std::vector<std::uint32_t> counts;
  counts.assign(std::size_t(1) << digit, 0);
  for (int shift = 0; shift < bits; shift += digit) {
    std::fill(counts.begin(), counts.end(), 0u);
    for (std::uint32_t vote : votes) ++counts[(vote >> shift) & mask];
    std::uint32_t total = 0;
    for (std::uint32_t& count : counts) total += std::exchange(count, total);
    for (std::uint32_t vote : votes) scratch[counts[(vote >> shift) & mask]++] = vote;
    votes.swap(scratch);
  }
  for (std::uint32_t& vote : votes) vote += std::uint32_t(low);
}

// The windows of one print in one range of offsets.
class RangeCount {
 public:
  RangeCount(Layout const& layout, std::vector<std::uint8_t>& hot, std::vector<std::uint16_t>& cells)
      : layout_(layout), hot_(hot), cells_(cells) {
    std::size_t const size =
        ((std::size_t(1) << layout.rangeShift) + 4 * std::size_t(layout.widest)) / (1u << kCellShift) + 4;
    if (cells_.size() < size) {
      cells_.assign(size, 0);
      hot_.assign(size, 0);
    }
  }

  // `votes` holds every vote in [low, base + span + 2 x widest), low being
  // base - widest or 0.
  void Count(std::vector<std::uint32_t>& votes, std::uint64_t base, VotingPrint const& print,
             int floor, PrintClusters& best) {
    std::uint64_t const span = std::uint64_t(1) << layout_.rangeShift;
    low_ = base > layout_.widest ? base - layout_.widest : 0;
    for (std::uint32_t vote : votes) ++cells_[Cell(vote)];
    bool anyHot = false;
    // Votes beside the range too: a window there may beat one inside it.
    for (std::uint32_t vote : votes) {
      for (int w = 0; w < print.widthCount; ++w) {
        std::uint32_t const width = print.widths[w];
        std::vector<VoteCluster> const& list = best.byWidth[w];
        int const worst =
            std::max(floor, list.size() >= std::size_t(print.limit) ? list.back().votes : 0);
        int bound = 0;
        for (std::size_t c = Cell(vote), last = Cell(vote + width - 1); c <= last; ++c) bound += cells_[c];
        if (bound <= worst) continue;
        // The window's votes. Those of a window beside it that beats it are
        // gathered too, since that window passes this test as well.
        std::size_t const first = Cell(vote), last = Cell(vote + width - 1);
        for (std::size_t c = first; c <= last; ++c) hot_[c] = 1;
        marked_.emplace_back(first, last);
        anyHot = true;
      }
    }
    gathered_.clear();
    if (anyHot)
      for (std::uint32_t vote : votes)
        if (hot_[Cell(vote)]) gathered_.push_back(vote);
    for (std::uint32_t vote : votes) cells_[Cell(vote)] = 0;
    if (!anyHot) return;
    for (auto const& [first, last] : marked_) std::fill(hot_.begin() + std::ptrdiff_t(first), hot_.begin() + std::ptrdiff_t(last) + 1, 0);
    marked_.clear();
    SortVotes(gathered_, scratch_, low_);
    for (int w = 0; w < print.widthCount; ++w)
      KeepWindows(gathered_, print.widths[w], base, base + span, std::size_t(print.limit),
                  best.byWidth[w], floor);
  }

 private:
  std::size_t Cell(std::uint64_t vote) const { return std::size_t((vote - low_) >> kCellShift); }

  Layout const& layout_;
  std::vector<std::uint8_t>& hot_;
  std::vector<std::uint16_t>& cells_;
  std::uint64_t low_ = 0;
  std::vector<std::uint32_t> gathered_;
  std::vector<std::uint32_t> scratch_;
  std::vector<std::pair<std::size_t, std::size_t>> marked_;  // hot cells, first and last
};

// Counts the ranges [firstRange, endRange) of every print.
std::vector<PrintClusters> CountRanges(Layout const& layout, std::vector<VotingPrint> const& prints,
                                       std::uint64_t firstRange, std::uint64_t endRange, int floor) {
  std::vector<PrintClusters> best(prints.size());
  if (firstRange >= endRange) return best;
  thread_local std::vector<std::uint8_t> hot;
  thread_local std::vector<std::uint16_t> cells;
  RangeCount count(layout, hot, cells);
  std::vector<std::vector<std::uint32_t>> votes(prints.size());
  std::uint64_t const widest = layout.widest;
  std::vector<std::uint32_t> cursors(layout.groups.size(), 0);
  for (std::uint64_t range = firstRange; range < endRange; ++range) {
    std::uint64_t const base = range << layout.rangeShift;
    std::uint64_t const low = base > widest ? base - widest : 0;
    std::uint64_t const high = base + (std::uint64_t(1) << layout.rangeShift) + 2 * widest;
    for (auto& list : votes) list.clear();
    for (std::size_t g = 0; g < layout.groups.size(); ++g) {
      KeyGroup const& group = layout.groups[g];
      std::uint32_t const* data = group.list.data;
      std::uint32_t position = cursors[g];
      if (range == firstRange) {
        // The first posting that can reach the range.
        std::uint64_t const first = low > group.maxShift ? low - group.maxShift : 0;
        position = std::uint32_t(
            std::lower_bound(data, data + group.list.size, first,
                             [](std::uint32_t block, std::uint64_t key) { return block < key; }) -
            data);
      } else {
        while (position < group.list.size && std::uint64_t(data[position]) + group.maxShift < low) ++position;
      }
      cursors[g] = position;
      for (std::uint32_t i = position; i < group.list.size; ++i) {
        std::uint64_t const block = data[i];
        if (block + group.minShift >= high || block >= layout.blocks) break;
        for (std::uint32_t u = group.first; u < group.end; ++u) {
          KeyUser const& user = layout.users[u];
          std::uint64_t const vote = block + user.shift;
          if (vote >= low && vote < high) votes[user.print].push_back(std::uint32_t(vote));
        }
      }
    }
    for (std::size_t p = 0; p < prints.size(); ++p) count.Count(votes[p], base, prints[p], floor, best[p]);
  }
  return best;
}

}  // namespace

std::uint32_t VoteShift(std::vector<VotingPrint> const& prints) {
  std::size_t longest = 0;
  for (VotingPrint const& print : prints) longest = std::max(longest, print.words->size());
  return static_cast<std::uint32_t>(longest);
}

void KeepWindows(std::vector<std::uint32_t> const& votes, std::uint32_t width, std::uint64_t begin,
                 std::uint64_t end, std::size_t limit, std::vector<VoteCluster>& best, int floor) {
  // Distinct votes: the first place of each and its window's count.
  thread_local std::vector<std::uint32_t> starts;
  thread_local std::vector<int> counts;
  starts.clear();
  counts.clear();
  std::size_t reach = 0;
  for (std::size_t i = 0; i < votes.size(); ++i) {
    if (i > 0 && votes[i] == votes[i - 1]) continue;
    reach = std::max(reach, i);
    while (reach < votes.size() && votes[reach] < std::uint64_t(votes[i]) + width) ++reach;
    starts.push_back(std::uint32_t(i));
    counts.push_back(int(reach - i));
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::uint32_t const start = votes[starts[k]];
    int const count = counts[k];
    if (start < begin || start >= end || count <= floor) continue;
    if (best.size() >= limit && !RanksBefore(VoteCluster{start, start, count}, best.back())) continue;
    bool beaten = false;
    for (std::size_t l = k; l-- > 0 && !beaten;) {
      if (std::uint64_t(votes[starts[l]]) + width < start) break;
      beaten = counts[l] >= count;
    }
    for (std::size_t l = k + 1; l < starts.size() && !beaten; ++l) {
      if (votes[starts[l]] > std::uint64_t(start) + width) break;
      beaten = counts[l] > count;
    }
    if (!beaten) KeepBest(VoteCluster{start, votes[starts[k] + std::uint32_t(count) / 2], count}, best, limit);
  }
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
                                      int threads, int floor) {
  std::uint64_t const parts = std::min<std::uint64_t>(std::uint64_t(std::max(1, threads)), layout.ranges);
  if (parts <= 1) return CountRanges(layout, prints, 0, layout.ranges, floor);
  std::vector<std::vector<PrintClusters>> results(parts);
  std::vector<std::thread> workers;
  auto split = [&](std::uint64_t part) { return layout.ranges * part / parts; };
  for (std::uint64_t part = 1; part < parts; ++part)
    workers.emplace_back(
        [&, part] { results[part] = CountRanges(layout, prints, split(part), split(part + 1), floor); });
  results[0] = CountRanges(layout, prints, 0, split(1), floor);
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
                                      int rangeShift) {
  Layout const layout = LayOut(segment, prints, rangeShift);
  // Windows of one vote are left out at first; they count only when fewer
  // windows of more votes fill a print's best, and then every window is
  // counted again.
  std::vector<PrintClusters> best = CountSplit(layout, prints, threads, 1);
  bool full = true;
  for (std::size_t p = 0; p < prints.size(); ++p)
    for (int w = 0; w < prints[p].widthCount; ++w)
      full = full && best[p].byWidth[w].size() >= std::size_t(prints[p].limit);
  return full ? best : CountSplit(layout, prints, threads, 0);
}

}  // namespace korvane::mirel::catalog
