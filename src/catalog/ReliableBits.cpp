/*
 * Measures how far the value behind each bit lies from 0 and flips the least reliable bits of
 * every key. ReliableBitsOf divides each magnitude by the median of its bit position;
 * WeakestKeyBitsFlipped ranks a key's bits by these measures and returns a changed copy of the
 * words.
 */
#include "ReliableBits.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "SubwordKeys.h"

namespace korvane::mirel::catalog {

namespace {

constexpr int kBitsPerBlock = 64;
constexpr int kKeyBits = 16;

// The median magnitude of each bit position's values over the blocks; a
// position whose values are mostly 0 gets 1, so that its bits rank lowest.
std::array<double, kBitsPerBlock> MedianMagnitudes(std::vector<double> const& bitValues,
                                                   std::size_t blocks) {
  std::array<double, kBitsPerBlock> medians{};
  std::vector<double> magnitudes(blocks);
  for (int b = 0; b < kBitsPerBlock; ++b) {
    for (std::size_t i = 0; i < blocks; ++i)
      magnitudes[i] = std::fabs(bitValues[i * kBitsPerBlock + std::size_t(b)]);
    // Needs at least one block, which the caller checks. For an even count this is the upper of
    // the two middle values: 3 for 1, 2, 3, 4.
    auto middle = magnitudes.begin() + std::ptrdiff_t(blocks / 2);
    std::nth_element(magnitudes.begin(), middle, magnitudes.end());
    medians[std::size_t(b)] = *middle > 0.0 ? *middle : 1.0;
  }
  return medians;
}

}  // namespace

std::vector<ReliableBits> ReliableBitsOf(std::vector<double> const& bitValues) {
  // Values left over after the last full block are ignored: 130 values make 2 blocks.
  std::size_t const blocks = bitValues.size() / kBitsPerBlock;
  std::vector<ReliableBits> reliable(blocks);
  if (blocks == 0) return reliable;
  std::array<double, kBitsPerBlock> const medians = MedianMagnitudes(bitValues, blocks);
  for (std::size_t i = 0; i < blocks; ++i)
    for (int b = 0; b < kBitsPerBlock; ++b)
      reliable[i].measure[b] = float(std::fabs(bitValues[i * kBitsPerBlock + std::size_t(b)]) /
                                     medians[std::size_t(b)]);
  return reliable;
}

std::vector<std::uint64_t> WeakestKeyBitsFlipped(std::vector<std::uint64_t> const& words,
                                                 std::vector<ReliableBits> const& reliable,
                                                 std::vector<int> const& ranks) {
  std::vector<std::uint64_t> flipped = words;
  // A rank outside 0 to 15 would index past `bits`. With such a rank, or without one measure per
  // word, the words come back unflipped.
  bool const ranked = std::all_of(ranks.begin(), ranks.end(),
                                  [](int rank) { return rank >= 0 && rank < kKeyBits; });
  if (reliable.size() != words.size() || !ranked) return flipped;
  for (std::size_t i = 0; i < words.size(); ++i) {
    float const* measure = reliable[i].measure;
    for (int kind = 0; kind < kKeyKinds; ++kind) {
      // Holds positions within the 64-bit word, 8 from each of the key's two bytes: with bytes 2
      // and 5, k = 3 is bit 19 and k = 11 is bit 43.
      std::array<int, kKeyBits> bits{};
      for (int k = 0; k < kKeyBits; ++k)
        bits[std::size_t(k)] = 8 * (k < 8 ? kKeyFirstByte[kind] : kKeySecondByte[kind]) + k % 8;
      // Ties (values of 0) keep the lower bit first: the same probes on
      // every run.
      std::stable_sort(bits.begin(), bits.end(),
                       [measure](int a, int b) { return measure[a] < measure[b]; });
      // This is an XOR, so a rank listed twice cancels itself.
      for (int rank : ranks) flipped[i] ^= std::uint64_t{1} << bits[std::size_t(rank)];
    }
  }
  return flipped;
}

}  // namespace korvane::mirel::catalog
