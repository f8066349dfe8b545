#pragma once

// The tracks of the scale catalogs: a few real fingerprints of generated
// music, then copies of them XOR-ed with a mask of exactly four bits in each
// byte. Such a copy stays at a bit error rate of at least 0.45 from its
// source at every shift, where a plain random mask can leave a shifted copy
// close to it, so the generated tracks are unrelated to every query.

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <mirel/catalog.h>

namespace scale {

namespace cat = korvane::mirel::catalog;

constexpr int kRealTracks = 20;
// Tracks handed to the catalog at once: large enough for every core to
// build index segments, small enough to keep at most 512 MB of blocks.
constexpr std::int64_t kBatchBlocks = std::int64_t(1) << 26;

inline std::uint64_t FourBitsPerByte(std::mt19937_64& random) {
  std::uint64_t mask = 0;
  for (int byte = 0; byte < 8; ++byte) {
    int bits[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::shuffle(std::begin(bits), std::end(bits), random);
    for (int k = 0; k < 4; ++k) mask |= std::uint64_t(1) << (8 * byte + bits[k]);
  }
  return mask;
}

// Track t of a scale catalog: "real N" for the first kRealTracks,
// "generated N" after them, each with the next mask of `random`.
inline cat::NewTrack ScaleTrack(std::vector<cat::BlockWords> const& real, int t, std::mt19937_64& random) {
  cat::NewTrack track;
  track.name = (t < kRealTracks ? "real " : "generated ") + std::to_string(t);
  track.blocks = real[std::size_t(t % kRealTracks)];
  if (t >= kRealTracks) {
    std::uint64_t const mask = FourBitsPerByte(random);
    for (std::uint64_t& word : track.blocks) word ^= mask;
  }
  return track;
}

// Adds a batch, its index built on every core.
inline void AddBatch(cat::Catalog& catalog, std::vector<cat::NewTrack>&& batch) {
  for (cat::AddOutcome const& outcome : catalog.AddAll(std::move(batch)))
    if (!outcome.added) throw cat::CatalogError(outcome.error, outcome.message);
}

// Adds tracks after those the catalog holds until it holds `wanted` blocks,
// in batches of about kBatchBlocks blocks.
inline void AddScaleTracks(cat::Catalog& catalog, std::vector<cat::BlockWords> const& real,
                           std::int64_t wanted) {
  std::mt19937_64 random(1);
  cat::CatalogStats const stats = catalog.Stats();
  std::int64_t blocks = stats.blocks;
  for (int t = 0; t < int(stats.tracks); ++t)
    if (t >= kRealTracks) FourBitsPerByte(random);  // the masks of the tracks already there
  std::vector<cat::NewTrack> batch;
  std::int64_t batchBlocks = 0;
  for (int t = int(stats.tracks); blocks < wanted; ++t) {
    batch.push_back(ScaleTrack(real, t, random));
    blocks += std::int64_t(batch.back().blocks.size());
    batchBlocks += std::int64_t(batch.back().blocks.size());
    if (batchBlocks >= kBatchBlocks || blocks >= wanted) {
      AddBatch(catalog, std::move(batch));
      batch.clear();
      batchBlocks = 0;
    }
  }
}

}  // namespace scale
