#pragma once

// Hash words made for tests: random fingerprints, slices of them and copies
// with bit errors.

#include <mirel/mirel.h>

#include <cstddef>
#include <cstdint>
#include <random>

namespace korvane::mirel::testing {

inline HashWords RandomWords(std::size_t count, unsigned seed) {
  std::mt19937_64 random(seed);
  HashWords words(count);
  for (auto& word : words) word = random();
  return words;
}

// Each bit flipped with probability `rate`.
inline HashWords WithBitErrors(HashWords words, double rate, unsigned seed) {
  std::mt19937_64 random(seed);
  std::bernoulli_distribution flip(rate);
  for (auto& word : words)
    for (int bit = 0; bit < 64; ++bit)
      if (flip(random)) word ^= std::uint64_t{1} << bit;
  return words;
}

inline HashWords Slice(HashWords const& words, std::size_t start, std::size_t count) {
  return HashWords(words.begin() + long(start), words.begin() + long(start + count));
}

}  // namespace korvane::mirel::testing
