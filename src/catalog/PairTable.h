#pragma once

#include <cstdint>
#include <vector>

#include "PostingList.h"

namespace korvane::mirel::catalog {

// The blocks of one segment by the pair key of one kind (SubwordKeys.h).
//
// A key is first mixed (a multiplication by an odd number, so no two keys
// mix alike) to spread keys that music makes frequent. The top `bits` of the
// mixed key choose a bucket in a directory sized to the segment (about eight
// entries a bucket); each entry holds the rest of the mixed key (16 bits in
// `low`, more in `high` only in small segments, whose directory has fewer
// than 16 bits) and its block, in parallel arrays sorted by that rest and
// block within the bucket. A lookup reads one directory entry, the bucket's
// rests and the blocks: a few cache misses, about 6 bytes a block and a
// directory of at most half a byte a block.
class PairTable {
 public:
  PairTable() = default;
  PairTable(int bits, std::uint32_t const* directory, std::uint16_t const* low,
            std::uint16_t const* high, std::uint32_t const* blocks)
      : bits_(bits), directory_(directory), low_(low), high_(high), blocks_(blocks) {}

  // The ascending blocks whose pair key is `key`.
  PostingList Find(std::uint32_t key) const;

  int Bits() const { return bits_; }
  std::uint32_t Buckets() const { return std::uint32_t(1) << bits_; }
  std::uint32_t EntryCount() const { return directory_ ? directory_[Buckets()] : 0; }
  std::uint32_t const* Directory() const { return directory_; }
  std::uint16_t const* Low() const { return low_; }
  std::uint16_t const* High() const { return high_; }
  std::uint32_t const* Blocks() const { return blocks_; }
  // The mixed key of entry `i` of bucket `bucket`.
  std::uint32_t MixedKey(std::uint32_t bucket, std::uint32_t i) const {
    return RestBits() == 32 ? Rest(i) : bucket << RestBits() | Rest(i);
  }

 private:
  int RestBits() const { return 32 - bits_; }
  // The first entry of [first, last) whose rest is not below `rest`.
  std::uint32_t LowerBound(std::uint32_t first, std::uint32_t last, std::uint64_t rest) const;
  std::uint32_t Rest(std::uint32_t i) const {
    return std::uint32_t(low_[i]) | (high_ ? std::uint32_t(high_[i]) << 16 : 0u);
  }

  int bits_ = 0;
  std::uint32_t const* directory_ = nullptr;  // Buckets() + 1 running starts
  std::uint16_t const* low_ = nullptr;
  std::uint16_t const* high_ = nullptr;
  std::uint32_t const* blocks_ = nullptr;
};

inline std::uint32_t MixPairKey(std::uint32_t key) { return key * 0x9E3779B1u; }

// Directory bits for a table of `entries`: about eight entries a bucket.
int PairDirectoryBits(std::uint64_t entries);
// Whether entries keep more than 16 bits of their mixed key.
inline bool PairTableHasHigh(int bits) { return bits < 16; }

// The memory of a table made here.
struct PairTableData {
  int bits = 0;
  std::vector<std::uint32_t> directory;
  std::vector<std::uint16_t> low;
  std::vector<std::uint16_t> high;
  std::vector<std::uint32_t> blocks;

  PairTable View() const {
    return PairTable(bits, directory.data(), low.data(), high.empty() ? nullptr : high.data(),
                     blocks.data());
  }
};

// Entries of the buckets [firstBucket, lastBucket) of a table of `bits`
// whose `directory` is known, placed by PlaceEntry and then sorted (rest,
// block) within each bucket; appended to `low`, `high`, `blocks`.
class PairChunk {
 public:
  PairChunk(int bits, std::uint32_t const* directory, std::uint32_t firstBucket,
            std::uint32_t lastBucket);
  void Place(std::uint32_t mixed, std::uint32_t block) {
    std::uint32_t const bucket = Bucket(mixed);
    entries_[fill_[bucket - firstBucket_]++] = std::uint64_t(Rest(mixed)) << 32 | block;
  }
  bool Holds(std::uint32_t mixed) const {
    std::uint32_t const bucket = Bucket(mixed);
    return bucket >= firstBucket_ && bucket < lastBucket_;
  }
  void AppendTo(std::vector<std::uint16_t>& low, std::vector<std::uint16_t>& high,
                std::vector<std::uint32_t>& blocks);

 private:
  std::uint32_t Bucket(std::uint32_t mixed) const {
    return bits_ == 0 ? 0 : mixed >> (32 - bits_);
  }
  std::uint32_t Rest(std::uint32_t mixed) const {
    return bits_ == 0 ? mixed : mixed & ((std::uint32_t(1) << (32 - bits_)) - 1);
  }

  int bits_;
  std::uint32_t const* directory_;
  std::uint32_t firstBucket_;
  std::uint32_t lastBucket_;
  std::vector<std::uint32_t> fill_;
  std::vector<std::uint64_t> entries_;
};

}  // namespace korvane::mirel::catalog
