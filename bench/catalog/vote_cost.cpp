// Cost of the 16-bit vote per posting: an index of HOURS hours built in
// memory from the scale catalog's tracks (bench/catalog/scale_tracks.h), and
// the four start-phase prints of 10 s clips of music not in it voted as the
// fallback of a search votes them (one pass over their distinct keys) and
// each print alone, on one thread and on THREADS.
//
//   vote_cost --hours 100 [--queries 20] [--threads 4]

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

int main(int argc, char** argv) {
  double hours = 100;
  int queries = 20;
  int threads = 4;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string const name = argv[i];
    if (name == "--hours") hours = std::atof(argv[i + 1]);
    else if (name == "--queries") queries = std::atoi(argv[i + 1]);
    else if (name == "--threads") threads = std::atoi(argv[i + 1]);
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

  std::vector<double> together, alone, parallel, postings;
  for (int q = 0; q < queries; ++q) {
    std::vector<std::int16_t> const clip = Clip(MakeMusic(std::uint32_t(90000 + q), 12.0), 1.0, 10.0);
    std::vector<cat::BlockWords> prints;
    for (int drop : {0, 125, 250, 375})
      prints.push_back(Fingerprint(std::vector<std::int16_t>(clip.begin() + drop, clip.end())));
    std::vector<mc::CandidateQuery> asked;
    double read = 0;
    for (std::size_t p = 0; p < prints.size(); ++p) {
      asked.push_back({&prints[p], 15, p == 0 ? 64 : 320});
      read += Postings(*segment, prints[p]);
    }
    postings.push_back(read);
    auto start = Clock::now();
    mc::FindCandidatesOfPrints(asked, segments, live, mc::VoteWindows::kDriftAndNarrow, 1);
    together.push_back(Milliseconds(start));
    start = Clock::now();
    for (mc::CandidateQuery const& one : asked)
      mc::FindCandidates(*one.words, segments, live, one.limit, 15, mc::VoteWindows::kDriftAndNarrow);
    alone.push_back(Milliseconds(start));
    start = Clock::now();
    mc::FindCandidatesOfPrints(asked, segments, live, mc::VoteWindows::kDriftAndNarrow, threads);
    parallel.push_back(Milliseconds(start));
  }
  double const perQuery = Median(postings);
  std::printf("index:      %.0f hours, %zu tracks, %u blocks, %.1f postings a list\n", hours, tracks.size(),
              segment->BlockCount(), double(segment->PostingCount()) / mc::kKeySlots);
  std::printf("votes:      %.0f postings of four prints a query (median)\n", perQuery);
  std::printf("one pass:   %.2f ms a query, %.2f ns a posting (one thread)\n", Median(together),
              Median(together) * 1e6 / perQuery);
  std::printf("each alone: %.2f ms a query, %.2f ns a posting (one thread)\n", Median(alone),
              Median(alone) * 1e6 / perQuery);
  std::printf("one pass:   %.2f ms a query on %d threads\n", Median(parallel), threads);
  return 0;
}
