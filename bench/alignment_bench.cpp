// Speed of the alignment search (FindAlignments): a clip against hours and
// fingerprints of equal length against each other, up to the longest a hash
// file holds (36 hours). The words are random and the searched copy has a
// quarter of its bits flipped, about the bit error rate of a noisy recording.
//
//   build/release/bench/alignment_bench --benchmark_filter=.

#include <benchmark/benchmark.h>
#include <mirel/mirel.h>

#include <random>

namespace {

using korvane::mirel::Alignment;
using korvane::mirel::AlignmentOptions;
using korvane::mirel::FindAlignments;
using korvane::mirel::HashWords;

using korvane::mirel::kBlocksPerSecond;

constexpr long long kHour = 3600LL * kBlocksPerSecond;

HashWords Random(long long count, unsigned seed) {
  std::mt19937_64 random(seed);
  HashWords words(static_cast<size_t>(count));
  for (auto& word : words) word = random();
  return words;
}

// Blocks [start, start + count) of `source`, each bit flipped with p = 1/4.
HashWords NoisyCopy(HashWords const& source, long long start, long long count, unsigned seed) {
  std::mt19937_64 random(seed);
  HashWords words(source.begin() + start, source.begin() + start + count);
  for (auto& word : words) word ^= random() & random();
  return words;
}

// A: `lengthA` blocks; B: `lengthB` blocks of A from a third of the way in
// (or all of A when as long), with bit errors.
void Align(benchmark::State& state, long long lengthA, long long lengthB) {
  HashWords a = Random(lengthA, 1);
  long long const start = lengthB < lengthA ? lengthA / 3 : 0;
  HashWords b = NoisyCopy(a, start, lengthB, 2);
  AlignmentOptions options;
  options.count = int(state.range(0));
  int found = 0;
  for (auto _ : state) {
    std::vector<Alignment> best = FindAlignments(a, b, options);
    found = !best.empty() && best.front().offset == start;
    benchmark::DoNotOptimize(best);
  }
  state.counters["found"] = found;
}

BENCHMARK_CAPTURE(Align, clip_10s_vs_1h, kHour, 10 * kBlocksPerSecond)->Arg(1)->Arg(5);
BENCHMARK_CAPTURE(Align, clip_10s_vs_10h, 10 * kHour, 10 * kBlocksPerSecond)->Arg(1);
BENCHMARK_CAPTURE(Align, clip_10s_vs_36h, 36 * kHour, 10 * kBlocksPerSecond)->Arg(1);
BENCHMARK_CAPTURE(Align, minute_vs_1h, kHour, 60 * kBlocksPerSecond)->Arg(1);
BENCHMARK_CAPTURE(Align, hour_vs_1h, kHour, kHour)->Arg(1)->Arg(5);
BENCHMARK_CAPTURE(Align, hours_10_vs_10h, 10 * kHour, 10 * kHour)->Arg(1);
BENCHMARK_CAPTURE(Align, hours_36_vs_36h, 36 * kHour, 36 * kHour)->Arg(1)->Arg(5);

}  // namespace
