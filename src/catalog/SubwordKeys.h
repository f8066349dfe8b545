#pragma once

#include <cstdint>

namespace korvane::mirel::catalog {

// The index looks blocks up by 16-bit sub-words of their hash word. Each key
// pairs one byte of the word's first half (bytes 0-3) with one of its second
// half (bytes 4-7): the two halves fail under different degradations, so a
// key survives where a key of one half alone would not, and the four keys of
// a block use every byte once.
constexpr int kKeyKinds = 4;
constexpr int kKeyValues = 1 << 16;
constexpr int kKeyFirstByte[kKeyKinds] = {0, 1, 2, 3};
constexpr int kKeySecondByte[kKeyKinds] = {4, 5, 6, 7};

inline std::uint32_t SubwordKey(std::uint64_t word, int kind) {
  std::uint32_t const low = static_cast<std::uint32_t>(word >> (8 * kKeyFirstByte[kind])) & 0xFF;
  std::uint32_t const high = static_cast<std::uint32_t>(word >> (8 * kKeySecondByte[kind])) & 0xFF;
  return low | high << 8;
}

// The slot of a key of one kind in the index's table of posting lists.
inline std::uint32_t KeySlot(std::uint64_t word, int kind) {
  return static_cast<std::uint32_t>(kind) * kKeyValues + SubwordKey(word, kind);
}

constexpr std::uint32_t kKeySlots = kKeyKinds * kKeyValues;

// Each key's list is split into sub-lists by 8 more bits of the block's
// word, none of them in the key: the low nibble of the next byte of each
// half (bytes k + 1 and 5 + k, modulo the half, for kind k), so that, as the
// key, the sub-key draws on both halves. In a large catalog a query key
// reads only the sub-lists of its own sub-key and of those one bit from it
// (9 of 256), which hold a true match's key about half as often as the
// whole list and 28 times fewer chance postings.
constexpr int kSubKeyValues = 1 << 8;
constexpr std::uint64_t kSubSlots = std::uint64_t(kKeySlots) * kSubKeyValues;

inline std::uint32_t SubKey(std::uint64_t word, int kind) {
  int const first = (kKeyFirstByte[kind] + 1) % 4;
  int const second = 4 + (kKeySecondByte[kind] + 1) % 4;
  std::uint32_t const low = static_cast<std::uint32_t>(word >> (8 * first)) & 0xF;
  std::uint32_t const high = static_cast<std::uint32_t>(word >> (8 * second)) & 0xF;
  return low | high << 4;
}

// The first stage of the search looks blocks up by pairs: the key of one
// kind at block b and at block b + kPairGap, 32 bits that a chance block
// shares once in four billion, so that each list holds the few blocks that
// agree with the query over both. Pairs of kinds 0 to kPairKinds - 1.
constexpr int kPairGap = 2;
constexpr int kPairKinds = 2;

inline std::uint32_t PairKey(std::uint64_t word, std::uint64_t later, int pairKind) {
  return SubwordKey(word, pairKind) | SubwordKey(later, pairKind) << 16;
}

}  // namespace korvane::mirel::catalog
