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

inline std::uint64_t FourBitsPerByte(std::mt19937_64& random) {
  std::uint64_t mask = 0;
  for (int byte = 0; byte < 8; ++byte) {
    int bits[8] = {0, 1, 2, 3, 4, 5, 6, 7};
    std::shuffle(std::begin(bits), std::end(bits), random);
    for (int k = 0; k < 4; ++k) mask |= std::uint64_t(1) << (8 * byte + bits[k]);
  }
  return mask;
}

// Adds tracks after those the catalog holds until it holds `wanted` blocks:
// "real N" for the first kRealTracks, "generated N" after them.
inline void AddScaleTracks(cat::Catalog& catalog, std::vector<cat::BlockWords> const& real,
                           std::int64_t wanted) {
  std::mt19937_64 random(1);
  cat::CatalogStats const stats = catalog.Stats();
  std::int64_t blocks = stats.blocks;
  for (int t = int(stats.tracks); blocks < wanted; ++t) {
    cat::NewTrack track;
    track.name = (t < kRealTracks ? "real " : "generated ") + std::to_string(t);
    track.blocks = real[std::size_t(t % kRealTracks)];
    if (t >= kRealTracks) {
      std::uint64_t const mask = FourBitsPerByte(random);
      for (std::uint64_t& word : track.blocks) word ^= mask;
    }
    blocks += std::int64_t(track.blocks.size());
    catalog.Add(track);
  }
}

}  // namespace scale
