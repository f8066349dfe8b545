// Speed of the tool's alignment search (mirel compare): a 10-second clip
// against an hour, and an hour against an hour, on random fingerprints with
// the clip's bits 25% wrong.

#include <benchmark/benchmark.h>

#include <random>

#include <mirel/mirel.h>

namespace {

using korvane::mirel::HashWords;

constexpr int kBlocksPerSecond = 16;

HashWords Random(size_t count, unsigned seed) {
  std::mt19937_64 random(seed);
  HashWords words(count);
  for (auto& word : words) word = random();
  return words;
}

HashWords NoisyCopy(HashWords const& source, size_t start, size_t count, unsigned seed) {
  std::mt19937_64 random(seed);
  HashWords words(source.begin() + long(start), source.begin() + long(start + count));
  for (auto& word : words) word ^= random() & random();  // each bit flipped with p = 1/4
  return words;
}

void BM_ClipAgainstHour(benchmark::State& state) {
  HashWords hour = Random(3600 * kBlocksPerSecond, 1);
  HashWords clip = NoisyCopy(hour, 31234, 10 * kBlocksPerSecond, 2);
  for (auto _ : state) benchmark::DoNotOptimize(korvane::mirel::FindBestAlignment(hour, clip));
}
BENCHMARK(BM_ClipAgainstHour)->Unit(benchmark::kMillisecond);

void BM_MinuteAgainstHour(benchmark::State& state) {
  HashWords hour = Random(3600 * kBlocksPerSecond, 3);
  HashWords minute = NoisyCopy(hour, 20000, 60 * kBlocksPerSecond, 4);
  for (auto _ : state) benchmark::DoNotOptimize(korvane::mirel::FindBestAlignment(hour, minute));
}
BENCHMARK(BM_MinuteAgainstHour)->Unit(benchmark::kMillisecond);

void BM_HourAgainstHour(benchmark::State& state) {
  HashWords hour = Random(3600 * kBlocksPerSecond, 5);
  HashWords copy = NoisyCopy(hour, 0, hour.size(), 6);
  for (auto _ : state) benchmark::DoNotOptimize(korvane::mirel::FindBestAlignment(hour, copy));
}
BENCHMARK(BM_HourAgainstHour)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
