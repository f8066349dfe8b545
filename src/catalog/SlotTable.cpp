/*
 * Finds the stretch of a segment's postings that belongs to a key slot and, within it, to a
 * sub-key, over three storage layouts. A lookup goes through Slot first and passes the range it
 * returns to Sub or Subs. SlotTable only points at arrays owned elsewhere, and which pointers are
 * set tells the layout. SlotTableData::From fills the arrays for one layout; the SlotTable from
 * View holds only while those vectors live and keep their storage.
 */
#include "SlotTable.h"

#include <algorithm>

namespace korvane::mirel::catalog {

SlotTable SlotTable::Dense(std::uint32_t const* starts, std::uint8_t const* subKeys,
                           std::uint32_t const* subStarts) {
  SlotTable table;
  table.starts_ = starts;
  // Only one of the two stays set, so `subKeys_` must not be read when there are sub-starts.
  table.subKeys_ = subStarts == nullptr ? subKeys : nullptr;
  table.subStarts_ = subStarts;
  return table;
}

SlotTable SlotTable::Sparse(std::uint32_t const* subSlots, std::uint32_t postings) {
  SlotTable table;
  static std::uint32_t const kNone = 0;
  table.subSlots_ = postings > 0 ? subSlots : &kNone;
  table.postings_ = postings;
  return table;
}

namespace {

SlotTable::Range RangeOf(std::uint32_t const* base, std::uint32_t const* first,
                         std::uint32_t const* last) {
  return SlotTable::Range{std::uint32_t(first - base), std::uint32_t(last - base)};
}

}  // namespace

SlotTable::Range SlotTable::Slot(std::uint32_t slot) const {
  if (slot >= kKeySlots) return Range{};
  if (subSlots_ != nullptr) {
    std::uint32_t const* const end = subSlots_ + postings_;
    // The slot's sub-slots are the values from here up to 256 further: slot 3 covers 768 to 1023.
    std::uint32_t const first = slot * std::uint32_t(kSubKeyValues);
    std::uint32_t const* const begin = std::lower_bound(subSlots_, end, first);
    return RangeOf(subSlots_, begin, std::lower_bound(begin, end, first + std::uint32_t(kSubKeyValues)));
  }
  if (starts_ == nullptr) return Range{};
  // Clamped: a damaged file's starts make lists wrong, never outside them.
  std::uint32_t const begin = std::min(starts_[slot], starts_[kKeySlots]);
  // The minimum above keeps `begin` within the total, as std::clamp requires its lower bound not
  // to exceed the upper.
  return Range{begin, std::clamp(starts_[slot + 1], begin, starts_[kKeySlots])};
}

SlotTable::Range SlotTable::Sub(std::uint32_t slot, Range list, std::uint32_t subKey) const {
  // Also ensures that the clamps below get ordered bounds and that a default table's null pointers
  // are not touched.
  if (list.end <= list.begin) return Range{list.begin, list.begin};
  if (subSlots_ != nullptr) {
    auto const found = std::equal_range(subSlots_ + list.begin, subSlots_ + list.end,
                                        slot * std::uint32_t(kSubKeyValues) + subKey);
    return RangeOf(subSlots_, found.first, found.second);
  }
  if (subStarts_ != nullptr) {
    // The next sub-slot's start is this one's end; the last sub-slot uses the extra entry that
    // closes the array.
    std::uint64_t const at = std::uint64_t(slot) * kSubKeyValues + subKey;
    std::uint32_t const begin = std::clamp(subStarts_[at], list.begin, list.end);
    std::uint32_t const end = std::clamp(subStarts_[at + 1], begin, list.end);
    return Range{begin, end};
  }
  auto const key = static_cast<std::uint8_t>(subKey);
  auto const found = std::equal_range(subKeys_ + list.begin, subKeys_ + list.end, key);
  return Range{std::uint32_t(found.first - subKeys_), std::uint32_t(found.second - subKeys_)};
}

std::array<SlotTable::Range, kSubKeyValues> SlotTable::Subs(std::uint32_t slot, Range list) const {
  std::array<Range, kSubKeyValues> subs{};
  // With sub-starts each sub-key is a direct lookup; the other layouts are read in one pass over
  // the list instead of 256 searches.
  if (subStarts_ != nullptr) {
    for (std::uint32_t key = 0; key < std::uint32_t(kSubKeyValues); ++key)
      subs[key] = Sub(slot, list, key);
    return subs;
  }
  auto keyAt = [&](std::uint32_t i) {
    return subSlots_ != nullptr ? subSlots_[i] % kSubKeyValues : std::uint32_t(subKeys_[i]);
  };
  // Each run of equal sub-keys becomes one range: 2, 2, 7 from posting 10 on gives 10-12 for
  // sub-key 2 and 12-13 for sub-key 7. Sub-keys not met keep the range 0-0.
  for (std::uint32_t i = list.begin; i < list.end;) {
    std::uint32_t const key = keyAt(i);
    std::uint32_t end = i + 1;
    while (end < list.end && keyAt(end) == key) ++end;
    subs[key] = Range{i, end};
    i = end;
  }
  return subs;
}

// A sub-key without postings gets the same start as the next one, which makes its list empty. For
// `begin` 100 and sub-keys 0, 0, 3 the starts are 100 for 0, 102 for 1 to 3, and 103 from 4 on.
// The sub-keys must be ascending, since the scan does not go back.
void SubStartsOf(std::uint32_t begin, std::uint8_t const* subKeys, std::uint32_t count,
                 std::uint32_t* out) {
  std::uint32_t i = 0;
  for (std::uint32_t key = 0; key < std::uint32_t(kSubKeyValues); ++key) {
    out[key] = begin + i;
    while (i < count && subKeys[i] == key) ++i;
  }
}

void SubSlotsOf(std::uint32_t slot, std::uint8_t const* subKeys, std::uint32_t count,
                std::uint32_t* out) {
  for (std::uint32_t i = 0; i < count; ++i) out[i] = slot * std::uint32_t(kSubKeyValues) + subKeys[i];
}

SlotTableData SlotTableData::From(std::vector<std::uint32_t> const& denseStarts,
                                  std::vector<std::uint8_t> subKeys) {
  SlotTableData table;
  // The entry after the last slot's start is the total number of postings, and it alone decides
  // the layout.
  std::uint64_t const postings = denseStarts[kKeySlots];
  switch (SlotLayoutFor(postings)) {
    case SlotLayout::kSparse:
      table.subSlots.resize(postings);
      // The slots' lists follow each other, so each slot writes from its own start and together
      // they fill the array exactly.
      for (std::uint32_t slot = 0; slot < kKeySlots; ++slot)
        SubSlotsOf(slot, subKeys.data() + denseStarts[slot], denseStarts[slot + 1] - denseStarts[slot],
                   table.subSlots.data() + denseStarts[slot]);
      return table;
    case SlotLayout::kSubKeys:
      table.starts = denseStarts;
      table.subKeys = std::move(subKeys);
      return table;
    case SlotLayout::kSubStarts:
      break;
  }
  table.starts = denseStarts;
  table.subStarts.resize(kSubSlots + 1);
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot)
    SubStartsOf(denseStarts[slot], subKeys.data() + denseStarts[slot],
                denseStarts[slot + 1] - denseStarts[slot],
                table.subStarts.data() + std::uint64_t(slot) * kSubKeyValues);
  // The loop writes only starts; this entry ends the last sub-slot's list.
  table.subStarts[kSubSlots] = std::uint32_t(postings);
  return table;
}

SlotTable SlotTableData::View() const {
  // Both dense layouts fill `starts`, so an empty one means sparse; a table that was never filled
  // thus reads as having no postings.
  if (starts.empty()) return SlotTable::Sparse(subSlots.data(), std::uint32_t(subSlots.size()));
  return SlotTable::Dense(starts.data(), subKeys.data(), subStarts.empty() ? nullptr : subStarts.data());
}

}  // namespace korvane::mirel::catalog
