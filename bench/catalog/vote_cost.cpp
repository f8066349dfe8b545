// Cost of the 16-bit vote per posting: an index of HOURS hours built in
// memory from the scale catalog's tracks (bench/catalog/scale_tracks.h), and
// the four start-phase prints of 10 s clips of music not in it voted as the
// fallback of a search votes them (one pass over their distinct keys) and
// each print alone, on one thread and on THREADS.
//
//   vote_cost --hours 100 [--queries 20] [--threads 4] [--limit N]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CandidateSearch.h"
#include "IndexSegment.h"
#include "catalog_fixtures.h"
#include "scale_tracks.h"

namespace {

using namespace catalog_test;
using Clock = std::chrono::steady_clock;
namespace mc = korvane::mirel::catalog;

double Milliseconds(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The postings the keys of a print read (frequent keys included).
double Postings(mc::IndexSegment const& segment, cat::BlockWords const& words) {
  double total = 0;
  for (std::size_t j = 15; j < words.size(); ++j)
    for (int kind = 0; kind < mc::kKeyKinds; ++kind) total += segment.Postings(mc::KeySlot(words[j], kind)).size;
  return total;
}

}  // namespace

// The vote as it was before the one-pass count, for comparison: each print
// alone, every vote radix-sorted and scanned.
namespace previous {

using mc::BlockWords;
using mc::IndexSegment;
using mc::PostingList;
using mc::SearchWindow;
using mc::kKeySlots;
using mc::kKeyKinds;
using mc::KeySlot;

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


// The best windows of both widths of one print, as the previous search found them.
std::size_t Vote(BlockWords const& query, IndexSegment const& segment, int limit) {
  SearchWindow const window = mc::SearchWindowFor(query.size());
  std::vector<std::uint32_t> votes, scratch;
  CollectVotes(query, window, segment, votes);
  RadixSort(votes, scratch, segment.BlockCount() + std::uint32_t(query.size()));
  std::size_t found = 0;
  for (std::uint32_t width : {std::uint32_t(2 * window.tolerance + 1), kNarrowWidth})
    found += BestClusters(votes, width, std::size_t(limit) * 2).size();
  return found;
}

}  // namespace previous

int main(int argc, char** argv) {
  double hours = 100;
  int queries = 20;
  int threads = 4;
  int limit = 0;  // candidates of every print; 0: as the search asks (64 and 320)
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string const name = argv[i];
    if (name == "--hours") hours = std::atof(argv[i + 1]);
    else if (name == "--queries") queries = std::atoi(argv[i + 1]);
    else if (name == "--threads") threads = std::atoi(argv[i + 1]);
    else if (name == "--limit") limit = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::vector<cat::BlockWords> real;
  for (int t = 0; t < scale::kRealTracks; ++t) real.push_back(Fingerprint(MakeMusic(std::uint32_t(10000 + t), 180.0)));
  std::int64_t const wanted = std::int64_t(hours * 3600 * cat::kBlocksPerSecond);
  std::vector<cat::BlockWords> tracks;
  std::mt19937_64 random(1);
  for (std::int64_t blocks = 0, t = 0; blocks < wanted; ++t) {
    tracks.push_back(real[std::size_t(t % scale::kRealTracks)]);
    if (t >= scale::kRealTracks) {
      std::uint64_t const mask = scale::FourBitsPerByte(random);
      for (std::uint64_t& word : tracks.back()) word ^= mask;
    }
    blocks += std::int64_t(tracks.back().size());
  }
  std::vector<mc::IndexInput> inputs;
  for (std::size_t t = 0; t < tracks.size(); ++t) inputs.push_back({std::int64_t(t + 1), &tracks[t]});
  auto const segment = mc::IndexSegment::Build(inputs);
  std::vector<mc::IndexSegment const*> const segments{segment.get()};
  auto live = [](std::int64_t) { return true; };

  // Each way votes clips of its own, so that every one reads its lists from
  // memory as a search does.
  enum Way { kTogether, kAlone, kParallel, kBefore, kWays };
  char const* const names[kWays] = {"one pass, one thread", "each print alone", "one pass, threads",
                                     "before (each alone, full sort)"};
  std::vector<double> times[kWays], postings[kWays];
  for (int way = 0; way < kWays; ++way)
    for (int q = 0; q < queries; ++q) {
      std::vector<std::int16_t> const clip =
          Clip(MakeMusic(std::uint32_t(90000 + 1000 * way + q), 12.0), 1.0, 10.0);
      std::vector<cat::BlockWords> prints;
      for (int drop : {0, 125, 250, 375})
        prints.push_back(Fingerprint(std::vector<std::int16_t>(clip.begin() + drop, clip.end())));
      std::vector<mc::CandidateQuery> asked;
      double read = 0;
      for (std::size_t p = 0; p < prints.size(); ++p) {
        asked.push_back({&prints[p], 15, limit > 0 ? limit : p == 0 ? 64 : 320});
        read += Postings(*segment, prints[p]);
      }
      auto const start = Clock::now();
      if (way == kTogether || way == kParallel)
        mc::FindCandidatesOfPrints(asked, segments, live, mc::VoteWindows::kDriftAndNarrow,
                                   way == kParallel ? threads : 1);
      else if (way == kAlone)
        for (mc::CandidateQuery const& one : asked)
          mc::FindCandidates(*one.words, segments, live, one.limit, 15, mc::VoteWindows::kDriftAndNarrow);
      else
        for (mc::CandidateQuery const& one : asked) previous::Vote(*one.words, *segment, one.limit);
      times[way].push_back(Milliseconds(start));
      postings[way].push_back(read);
    }
  std::printf("index: %.0f hours, %zu tracks, %u blocks, %.1f postings a list; %d clips of 10 s not in it, four prints each\n",
              hours, tracks.size(), segment->BlockCount(), double(segment->PostingCount()) / mc::kKeySlots, queries);
  for (int way = 0; way < kWays; ++way) {
    double total = 0, read = 0;
    for (std::size_t q = 0; q < times[way].size(); ++q) total += times[way][q], read += postings[way][q];
    std::printf("%-32s median %7.2f ms a query, %6.2f ns a posting (%.0f postings a query)%s\n", names[way],
                Median(times[way]), total * 1e6 / read, read / double(times[way].size()),
                way == kParallel ? (" on " + std::to_string(threads) + " threads").c_str() : "");
  }
  return 0;
}
