#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "SubwordKeys.h"

namespace korvane::mirel::catalog {

// Where the postings of a segment lie, by key slot and sub-key. The postings
// of one slot follow each other, sorted by sub-key and, within one sub-key,
// by block: each sub-list is ascending.
//
// Three layouts, by the segment's size:
// - small (kSparsePostings): the sub-slot (slot × 256 + sub-key) of every
//   posting, searched, so that a segment of a few tracks costs a few
//   kilobytes and not the megabyte of a full table;
// - a start per key slot and the sub-key of every posting (a byte each,
//   searched within the slot's list);
// - large (kSubStartsPostings): a start per sub-slot (4 bytes × 2^26, less
//   than a byte a posting).
class SlotTable {
 public:
  struct Range {
    std::uint32_t begin = 0;
    std::uint32_t end = 0;
    std::uint32_t size() const { return end - begin; }
  };

  SlotTable() = default;
  // A start per slot (kKeySlots + 1), and per posting its sub-key or per
  // sub-slot its start (kSubSlots + 1).
  static SlotTable Dense(std::uint32_t const* starts, std::uint8_t const* subKeys,
                         std::uint32_t const* subStarts);
  // The ascending sub-slot of each of `postings` postings.
  static SlotTable Sparse(std::uint32_t const* subSlots, std::uint32_t postings);

  Range Slot(std::uint32_t slot) const;
  // The sub-list of `subKey` within `list`, the range of `slot`.
  Range Sub(std::uint32_t slot, Range list, std::uint32_t subKey) const;
  // The sub-lists of `list`, the range of `slot`, by sub-key (empty ones
  // empty; a damaged file's unsorted sub-keys only make them wrong).
  std::array<Range, kSubKeyValues> Subs(std::uint32_t slot, Range list) const;

  std::uint64_t PostingCount() const {
    return starts_ != nullptr ? starts_[kKeySlots] : postings_;
  }
  bool IsSparse() const { return subSlots_ != nullptr; }
  std::uint32_t const* Starts() const { return starts_; }
  std::uint8_t const* SubKeys() const { return subKeys_; }
  std::uint32_t const* SubStarts() const { return subStarts_; }
  std::uint32_t const* SubSlots() const { return subSlots_; }

 private:
  std::uint32_t const* starts_ = nullptr;
  std::uint8_t const* subKeys_ = nullptr;
  std::uint32_t const* subStarts_ = nullptr;
  std::uint32_t const* subSlots_ = nullptr;
  std::uint32_t postings_ = 0;
};

// Below this many postings a segment keeps the sub-slot of each posting
// (4 bytes a posting against a 1 MB table and a byte a posting).
constexpr std::uint64_t kSparsePostings = std::uint64_t(1) << 18;
// From this many postings on, a segment keeps a start per sub-slot instead
// of a sub-key per posting.
constexpr std::uint64_t kSubStartsPostings = std::uint64_t(1) << 28;

enum class SlotLayout : std::uint32_t { kSubKeys = 0, kSubStarts = 1, kSparse = 2 };
inline SlotLayout SlotLayoutFor(std::uint64_t postings) {
  if (postings < kSparsePostings) return SlotLayout::kSparse;
  return postings < kSubStartsPostings ? SlotLayout::kSubKeys : SlotLayout::kSubStarts;
}

// A table in memory.
struct SlotTableData {
  std::vector<std::uint32_t> starts;
  std::vector<std::uint8_t> subKeys;
  std::vector<std::uint32_t> subStarts;
  std::vector<std::uint32_t> subSlots;

  // From the start of every slot (kKeySlots + 1) and the sub-key of every
  // posting, in the layout that suits their size.
  static SlotTableData From(std::vector<std::uint32_t> const& denseStarts,
                            std::vector<std::uint8_t> subKeys);
  SlotTable View() const;
};

// The sub-slot starts of one slot's postings (kSubKeyValues entries), from
// the sub-keys of its list of `count` starting at `begin`.
void SubStartsOf(std::uint32_t begin, std::uint8_t const* subKeys, std::uint32_t count,
                 std::uint32_t* out);
// The sub-slot of each posting of a slot's list.
void SubSlotsOf(std::uint32_t slot, std::uint8_t const* subKeys, std::uint32_t count,
                std::uint32_t* out);

}  // namespace korvane::mirel::catalog
