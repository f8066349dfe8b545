/*
 * Looks up the blocks of a pair key in a bucketed table and fills the buckets of such a table.
 * Both halves rest on one order: PairChunk sorts each bucket by rest and then block, which lets
 * Find return a key's blocks as one contiguous run. The directory must be complete before a
 * PairChunk is made, and chunks must be appended in ascending bucket order to agree with it.
 */
#include "PairTable.h"

#include <algorithm>

namespace korvane::mirel::catalog {

namespace {

constexpr int kMinDirectoryBits = 4;
constexpr int kMaxDirectoryBits = 28;
constexpr std::uint64_t kEntriesPerBucket = 8;
constexpr std::uint32_t kLinearBucket = 32;

}  // namespace

// Doubles the buckets while that leaves at least eight entries each on average: 1000 entries give
// 6 bits, as 8 * 64 fits and 8 * 128 does not. Below 256 entries the minimum stays.
int PairDirectoryBits(std::uint64_t entries) {
  int bits = kMinDirectoryBits;
  while (bits < kMaxDirectoryBits && (kEntriesPerBucket << (bits + 1)) <= entries) ++bits;
  return bits;
}

PostingList PairTable::Find(std::uint32_t key) const {
  // A default table has 0 bits, for which the shifts below would be by 32 and undefined.
  if (!directory_) return PostingList{};
  std::uint32_t const mixed = MixPairKey(key);
  std::uint32_t const bucket = mixed >> RestBits();
  std::uint32_t const rest = mixed & ((std::uint32_t(1) << RestBits()) - 1);
  // A damaged file's directory only makes lists wrong, never reads outside.
  std::uint32_t const count = EntryCount();
  std::uint32_t first = std::min(directory_[bucket], count);
  // Keeps last from falling below first, so that the unsigned last - first cannot wrap.
  std::uint32_t last = std::max(first, std::min(directory_[bucket + 1], count));
  // Buckets hold about eight entries; one that a frequent key fills is
  // searched by halves.
  if (last - first > kLinearBucket) {
    first = LowerBound(first, last, rest);
    // The run ends where the next higher rest would start; a missing key gives two equal bounds
    // and an empty list.
    last = LowerBound(first, last, rest + 1);
    return PostingList{blocks_ + first, last - first};
  }
  while (first < last && Rest(first) < rest) ++first;
  std::uint32_t end = first;
  while (end < last && Rest(end) == rest) ++end;
  return PostingList{blocks_ + first, end - first};
}

std::uint32_t PairTable::LowerBound(std::uint32_t first, std::uint32_t last,
                                    std::uint64_t rest) const {
  while (first < last) {
    std::uint32_t const middle = first + (last - first) / 2;
    if (Rest(middle) < rest) {
      first = middle + 1;
    } else {
      last = middle;
    }
  }
  return first;
}

PairChunk::PairChunk(int bits, std::uint32_t const* directory, std::uint32_t firstBucket,
                     std::uint32_t lastBucket)
    : bits_(bits), directory_(directory), firstBucket_(firstBucket), lastBucket_(lastBucket) {
  // Directory starts count from the table's beginning, the chunk's from its own: starts 10, 13 and
  // 18 become fills 0 and 3 and 8 entries.
  std::uint32_t const base = directory[firstBucket];
  fill_.resize(lastBucket - firstBucket);
  for (std::uint32_t b = firstBucket; b < lastBucket; ++b) fill_[b - firstBucket] = directory[b] - base;
  entries_.resize(directory[lastBucket] - base);
}

void PairChunk::AppendTo(std::vector<std::uint16_t>& low, std::vector<std::uint16_t>& high,
                         std::vector<std::uint32_t>& blocks) {
  std::uint32_t const base = directory_[firstBucket_];
  for (std::uint32_t b = firstBucket_; b < lastBucket_; ++b) {
    auto first = entries_.begin() + (directory_[b] - base);
    auto last = entries_.begin() + (directory_[b + 1] - base);
    // The rest sits in the upper 32 bits, so plain integer order is rest first, then block.
    if (last - first > 1) std::sort(first, last);
  }
  bool const withHigh = PairTableHasHigh(bits_);
  for (std::uint64_t entry : entries_) {
    std::uint32_t const rest = static_cast<std::uint32_t>(entry >> 32);
    low.push_back(static_cast<std::uint16_t>(rest));
    if (withHigh) high.push_back(static_cast<std::uint16_t>(rest >> 16));
    blocks.push_back(static_cast<std::uint32_t>(entry));
  }
}

}  // namespace korvane::mirel::catalog
