#pragma once

#include <cstdint>
#include <vector>

namespace korvane::mirel::catalog {

// How far each bit of a query block is from flipping. The bits are signs of
// computed values (ValuedPrint); under loud noise or speech a bit whose
// value lies near 0 flips about half the time, one whose value stands far
// out a fifth of the time. Each bit's measure is its value's magnitude over
// the median magnitude of its position in the query's blocks, since the
// positions' values differ in scale.
struct ReliableBits {
  float measure[64] = {};
};

// The measures of each block of a print from the values behind its bits
// (64 per block).
std::vector<ReliableBits> ReliableBitsOf(std::vector<double> const& bitValues);

// The words with, in each block, the bits of each 16-bit key (SubwordKey,
// every kind) that rank `ranks` among the key's least reliable flipped
// (rank 0: the least reliable). Under loud noise few keys survive whole,
// but many lose a bit or two, most often their least reliable: the keys
// of the result are those keys with their likeliest errors undone, for
// the vote, which takes whole prints.
std::vector<std::uint64_t> WeakestKeyBitsFlipped(std::vector<std::uint64_t> const& words,
                                                 std::vector<ReliableBits> const& reliable,
                                                 std::vector<int> const& ranks);

}  // namespace korvane::mirel::catalog
