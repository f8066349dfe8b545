// Compare of two one-hour fingerprints (16 blocks a second, 57,600 blocks).

#include <mirel/mirel.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

using namespace korvane::mirel;

namespace {

constexpr int kOneHourOfBlocks = 16 * 60 * 60;

std::unique_ptr<HashBuffer> MakeRecord(std::vector<std::uint64_t> const& words) {
  auto record = std::make_unique<HashBuffer>(kAudioFormatCode, nullptr, 0);
  std::vector<unsigned char> bytes(words.size() * 8);
  for (std::size_t k = 0; k < words.size(); ++k) {
    for (int byte = 0; byte < 8; ++byte)
      bytes[k * 8 + byte] = static_cast<unsigned char>(words[k] >> (8 * byte));
  }
  record->Render(nullptr, 0, bytes.data(), static_cast<int>(bytes.size()), 0);
  return record;
}

// A fingerprint and a degraded copy of it: a few bits of every block flipped
// (about 6 % bit errors) and a block dropped every ten minutes, so that the
// scan runs the whole hour, following each drift.
struct RelatedPair {
  std::unique_ptr<HashBuffer> a;
  std::unique_ptr<HashBuffer> b;
};

RelatedPair MakeRelatedPair() {
  std::mt19937_64 random(2024);
  std::vector<std::uint64_t> original(kOneHourOfBlocks);
  for (auto& word : original) word = random();
  std::vector<std::uint64_t> copy;
  copy.reserve(original.size());
  for (std::size_t k = 0; k < original.size(); ++k) {
    if (k % 9600 == 4800) continue;
    copy.push_back(original[k] ^ (random() & random() & random() & random()));
  }
  return {MakeRecord(original), MakeRecord(copy)};
}

void CompareOneHourRelated(benchmark::State& state) {
  RelatedPair const pair = MakeRelatedPair();
  MatchRegion region{};
  for (auto _ : state) {
    region = MatchRegion{};
    benchmark::DoNotOptimize(pair.a->Compare(pair.b.get(), &region, nullptr, 0));
  }
  state.counters["score"] = region.score;
  state.counters["matched"] = region.matchCount;
  state.SetItemsProcessed(state.iterations() * kOneHourOfBlocks);
}
BENCHMARK(CompareOneHourRelated)->Unit(benchmark::kMillisecond);

// Unrelated fingerprints stop within a few dozen blocks: the cost of
// rejecting a candidate.
void CompareOneHourUnrelated(benchmark::State& state) {
  std::mt19937_64 random(7);
  std::vector<std::uint64_t> first(kOneHourOfBlocks);
  std::vector<std::uint64_t> second(kOneHourOfBlocks);
  for (auto& word : first) word = random();
  for (auto& word : second) word = random();
  auto a = MakeRecord(first);
  auto b = MakeRecord(second);
  for (auto _ : state) {
    MatchRegion region{};
    region.startA = kOneHourOfBlocks / 2;
    region.startB = kOneHourOfBlocks / 2;
    benchmark::DoNotOptimize(a->Compare(b.get(), &region, nullptr, 0));
  }
}
BENCHMARK(CompareOneHourUnrelated)->Unit(benchmark::kMicrosecond);

}  // namespace
