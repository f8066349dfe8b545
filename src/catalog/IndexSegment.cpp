/*
 * Builds a segment's lists from fingerprints, and merges several segments into one while dropping
 * unwanted tracks and renumbering their blocks. Both ways lay out slot lists and pair tables by
 * counting: one pass counts entries, running sums turn the counts into starts, and a second pass
 * places them, so the two passes must select exactly the same entries. A SegmentMerge first maps
 * each part's old block numbers to merged ones, and its other methods translate postings and pair
 * entries through that map. The finished lists are handed to an immutable segment that shares
 * ownership of their memory, so segments that differ only in track ids can use the same lists.
 */
#include "IndexSegment.h"

#include <algorithm>

#include <mirel/catalog/CatalogError.h>

#include "BlockBytes.h"

namespace korvane::mirel::catalog {

namespace {

// Memory of a segment built here.
struct OwnedLists {
  SlotTableData slots;
  std::vector<std::uint32_t> postings;
  std::array<PairTableData, kPairKinds> pairs;
};

// The segment reads the postings through a bare pointer into `lists`, which becomes its keeper.
// The vectors must therefore be complete by now: a later reallocation would leave that pointer
// dangling.
std::shared_ptr<IndexSegment const> FromOwned(std::vector<SegmentTrack> tracks,
                                              std::shared_ptr<OwnedLists> lists) {
  std::uint32_t const* postings = lists->postings.data();
  PairTables pairs;
  for (int kind = 0; kind < kPairKinds; ++kind) pairs[kind] = lists->pairs[kind].View();
  // Moving `lists` in the same call that reads it is fine: make_shared takes references, so the
  // pointer is emptied only after View() has been evaluated.
  return std::make_shared<IndexSegment const>(std::move(tracks), lists->slots.View(), postings,
                                              pairs, std::move(lists));
}

// Calls visit(mixed pair key, block) for every block of the inputs that has
// a block kPairGap later in its track.
template <class Visit>
void ForEachInputPair(std::vector<IndexInput> const& inputs,
                      std::vector<SegmentTrack> const& tracks, int kind, Visit const& visit) {
  for (std::size_t t = 0; t < inputs.size(); ++t) {
    BlockWords const& words = *inputs[t].blocks;
    // The gap is added to i rather than subtracted from the unsigned size, which would wrap for a
    // track shorter than the gap. Pairs never cross from one track into the next.
    for (std::size_t i = 0; i + kPairGap < words.size(); ++i)
      visit(MixPairKey(PairKey(words[i], words[i + kPairGap], kind)),
            tracks[t].start + static_cast<std::uint32_t>(i));
  }
}

PairTableData BuildPairTable(std::vector<IndexInput> const& inputs,
                             std::vector<SegmentTrack> const& tracks, int kind) {
  std::uint64_t entries = 0;
  // Must agree with ForEachInputPair: a track of n blocks gives n - kPairGap pairs, or none when
  // it is no longer than the gap.
  for (SegmentTrack const& track : tracks)
    entries += track.count > std::uint32_t(kPairGap) ? track.count - kPairGap : 0;
  PairTableData table;
  table.bits = PairDirectoryBits(entries);
  std::uint32_t const buckets = std::uint32_t(1) << table.bits;
  table.directory.assign(buckets + 1, 0);
  // The top `bits` bits of a mixed key choose its bucket and the rest stay with the entry. `bits`
  // must be at least 1, since shifting a 32-bit value by 32 is undefined.
  int const restBits = 32 - table.bits;
  // Counts go one place up, so that the running sum turns them into starts: bucket counts 2, 0, 3
  // are stored as 0, 2, 0, 3 and become 0, 2, 2, 5. Bucket b then spans directory[b] to
  // directory[b + 1].
  ForEachInputPair(inputs, tracks, kind,
                   [&](std::uint32_t mixed, std::uint32_t) { ++table.directory[(mixed >> restBits) + 1]; });
  for (std::uint32_t b = 0; b < buckets; ++b) table.directory[b + 1] += table.directory[b];
  PairChunk chunk(table.bits, table.directory.data(), 0, buckets);
  ForEachInputPair(inputs, tracks, kind,
                   [&](std::uint32_t mixed, std::uint32_t block) { chunk.Place(mixed, block); });
  table.low.reserve(entries);
  table.blocks.reserve(entries);
  if (PairTableHasHigh(table.bits)) table.high.reserve(entries);
  chunk.AppendTo(table.low, table.high, table.blocks);
  return table;
}

// Sorts each slot's postings, filled in block order, by sub-key (stable:
// each sub-list stays ascending).
void SortBySubKey(std::vector<std::uint32_t> const& starts, std::vector<std::uint32_t>& postings,
                  std::vector<std::uint8_t>& subKeys) {
  // Each entry packs the sub-key above bit 32 and the block below it, so one integer sort orders
  // by sub-key and then block: sub-key 2 with block 7 comes before sub-key 3 with block 1. The
  // buffer is reused from slot to slot.
  std::vector<std::uint64_t> keyed;
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot) {
    std::uint32_t const begin = starts[slot], end = starts[slot + 1];
    if (end - begin < 2) continue;
    keyed.clear();
    for (std::uint32_t i = begin; i < end; ++i)
      keyed.push_back(std::uint64_t(subKeys[i]) << 32 | postings[i]);
    std::sort(keyed.begin(), keyed.end());
    for (std::uint32_t i = begin; i < end; ++i) {
      subKeys[i] = static_cast<std::uint8_t>(keyed[i - begin] >> 32);
      postings[i] = static_cast<std::uint32_t>(keyed[i - begin]);
    }
  }
}

// Takes 64 bits so that a sum past the 32-bit range is still seen as too large instead of wrapping
// to a small count.
void CheckBlockCount(std::uint64_t blocks) {
  if (blocks > kMaxSegmentBlocks)
    throw CatalogError(CatalogErrc::kFull, "the catalog would hold more than " +
                                               std::to_string(kMaxSegmentBlocks) + " blocks");
}

}  // namespace

IndexSegment::IndexSegment(std::vector<SegmentTrack> tracks, SlotTable slots,
                           std::uint32_t const* postings, PairTables pairs,
                           std::shared_ptr<void const> keeper)
    : tracks_(std::move(tracks)),
      slots_(slots),
      postings_(postings),
      pairs_(pairs),
      keeper_(std::move(keeper)) {
  // Relies on the tracks being in block order, the last one ending the numbering. Without tracks
  // the count stays 0.
  if (!tracks_.empty()) blockCount_ = tracks_.back().start + tracks_.back().count;
}

SegmentTrack const* IndexSegment::TrackAt(std::uint32_t block) const {
  // Finds the first track starting after `block`; the one before it is the only candidate. With
  // tracks of 5 and 3 blocks at starts 0 and 5, block 6 gives the second, while block 8 also lands
  // on it but fails the end check. Where an empty track shares its start with the next one, the
  // later track is taken.
  auto after = std::upper_bound(tracks_.begin(), tracks_.end(), block,
                                [](std::uint32_t b, SegmentTrack const& t) { return b < t.start; });
  if (after == tracks_.begin()) return nullptr;
  SegmentTrack const& track = *(after - 1);
  return block < track.start + track.count ? &track : nullptr;
}

std::shared_ptr<IndexSegment const> IndexSegment::Build(std::vector<IndexInput> const& inputs) {
  std::vector<SegmentTrack> tracks;
  std::uint64_t blocks = 0;
  for (IndexInput const& input : inputs) {
    // The cast of `blocks` loses nothing, because the total of the earlier tracks has passed
    // CheckBlockCount. Inputs of 5 and 3 blocks get starts 0 and 5.
    tracks.push_back(SegmentTrack{input.id, static_cast<std::uint32_t>(blocks),
                                  static_cast<std::uint32_t>(input.blocks->size()),
                                  BlockChecksum(*input.blocks)});
    blocks += input.blocks->size();
    CheckBlockCount(blocks);
  }
  auto lists = std::make_shared<OwnedLists>();
  std::vector<std::uint32_t> starts(kKeySlots + 1, 0);
  for (IndexInput const& input : inputs)
    for (std::uint64_t word : *input.blocks)
      for (int kind = 0; kind < kKeyKinds; ++kind) ++starts[KeySlot(word, kind) + 1];
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot) starts[slot + 1] += starts[slot];
  lists->postings.resize(starts[kKeySlots]);
  std::vector<std::uint8_t> subKeys(starts[kKeySlots]);
  // The next free place of each slot. It is a copy because filling advances it, while the sort and
  // the slot table still need the original starts.
  std::vector<std::uint32_t> fill(starts.begin(), starts.end() - 1);
  for (size_t t = 0; t < inputs.size(); ++t) {
    std::uint32_t block = tracks[t].start;
    for (std::uint64_t word : *inputs[t].blocks) {
      for (int kind = 0; kind < kKeyKinds; ++kind) {
        std::uint32_t const at = fill[KeySlot(word, kind)]++;
        lists->postings[at] = block;
        subKeys[at] = static_cast<std::uint8_t>(SubKey(word, kind));
      }
      ++block;
    }
  }
  // Must come before the slot table is made, which takes `subKeys` away and expects them in their
  // final order.
  SortBySubKey(starts, lists->postings, subKeys);
  lists->slots = SlotTableData::From(starts, std::move(subKeys));
  for (int kind = 0; kind < kPairKinds; ++kind)
    lists->pairs[kind] = BuildPairTable(inputs, tracks, kind);
  return FromOwned(std::move(tracks), std::move(lists));
}

std::shared_ptr<IndexSegment const> IndexSegment::Merge(
    std::vector<IndexSegment const*> const& parts, std::function<bool(std::int64_t)> const& keep) {
  return Merge(SegmentMerge(parts, keep));
}

std::shared_ptr<IndexSegment const> IndexSegment::Merge(SegmentMerge const& merge) {
  auto lists = std::make_shared<OwnedLists>();
  std::vector<std::uint32_t> const starts = merge.SlotStarts();
  lists->postings.reserve(starts[kKeySlots]);
  std::vector<std::uint8_t> subKeys;
  subKeys.reserve(starts[kKeySlots]);
  // Slots are appended in ascending order because `starts` gives their places: SlotStarts counts
  // with the same Renumber test, so after each slot the postings end at starts[slot + 1].
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot)
    merge.AppendSlot(slot, lists->postings, subKeys);
  lists->slots = SlotTableData::From(starts, std::move(subKeys));
  for (int kind = 0; kind < kPairKinds; ++kind) {
    PairTableData& table = lists->pairs[kind];
    table.bits = merge.PairBits(kind);
    table.directory = merge.PairDirectory(kind, table.bits);
    merge.AppendPairBuckets(kind, table.bits, table.directory, 0, std::uint32_t(1) << table.bits,
                            table.low, table.high, table.blocks);
  }
  return FromOwned(merge.Tracks(), std::move(lists));
}

std::shared_ptr<IndexSegment const> IndexSegment::WithTrackIds(
    std::vector<std::int64_t> const& ids) const {
  std::vector<SegmentTrack> tracks = tracks_;
  // Ids go by position. Surplus ids are ignored, and tracks beyond the end of `ids` keep the id
  // they had. Only the track table is copied; the lists are shared through the keeper.
  for (std::size_t t = 0; t < tracks.size() && t < ids.size(); ++t) tracks[t].id = ids[t];
  return std::make_shared<IndexSegment const>(std::move(tracks), slots_, postings_, pairs_,
                                              keeper_);
}

// Keeps the bare pointers, so the parts must outlive the merge. `keep` is called here only, once
// per track, and its answers are stored as shifts.
SegmentMerge::SegmentMerge(std::vector<IndexSegment const*> parts,
                           std::function<bool(std::int64_t)> const& keep) {
  for (IndexSegment const* part : parts) {
    PartMap map;
    map.segment = part;
    MapPart(map, keep);
    parts_.push_back(std::move(map));
  }
}

void SegmentMerge::MapPart(PartMap& map, std::function<bool(std::int64_t)> const& keep) {
  std::vector<SegmentTrack> const& tracks = map.segment->Tracks();
  map.identity = true;
  map.offset = blockCount_;
  for (SegmentTrack const& track : tracks) {
    if (!keep(track.id)) {
      map.shift.push_back(kDropped);
      map.identity = false;
      continue;
    }
    std::uint64_t const end = std::uint64_t(blockCount_) + track.count;
    CheckBlockCount(end);
    // Signed, as a track can move down. If a first part's 5-block track is dropped, the next track
    // moves from 5 to 0, a shift of -5.
    map.shift.push_back(std::int64_t(blockCount_) - std::int64_t(track.start));
    // A part stays an identity only if every track moves by the same offset, so that one addition
    // renumbers any block.
    if (map.shift.back() != std::int64_t(map.offset)) map.identity = false;
    tracks_.push_back(SegmentTrack{track.id, blockCount_, track.count, track.checksum});
    blockCount_ = static_cast<std::uint32_t>(end);
  }
  if (map.identity) return;
  // Pages are 1024 blocks, and the extra one covers the remainder. Tracks of 1000 and 500 blocks
  // need two pages: the second begins at block 1024, past the end of the first track, so its first
  // track is number 1.
  std::uint32_t const pages = (map.segment->BlockCount() >> kPageShift) + 1;
  map.firstTrack.resize(pages);
  std::uint32_t t = 0;
  for (std::uint32_t page = 0; page < pages; ++page) {
    std::uint32_t const first = page << kPageShift;
    while (t + 1 < tracks.size() && tracks[t].start + tracks[t].count <= first) ++t;
    map.firstTrack[page] = t;
  }
}

// Returns the merged number or kDropped, which no block number can equal. In the example of 1000
// and 500 blocks with the first track dropped, block 1100 is on page 1, starts the walk at track 1
// and becomes 100.
std::int64_t SegmentMerge::Renumber(PartMap const& map, std::uint32_t block) const {
  if (map.identity) return std::int64_t(block) + map.offset;
  std::vector<SegmentTrack> const& tracks = map.segment->Tracks();
  std::uint32_t page = block >> kPageShift;
  if (page >= map.firstTrack.size()) return kDropped;
  std::uint32_t t = map.firstTrack[page];
  while (t < tracks.size() && tracks[t].start + tracks[t].count <= block) ++t;
  // Refuses blocks past the last track or in a gap before a track, as well as those of dropped
  // tracks.
  if (t >= tracks.size() || block < tracks[t].start || map.shift[t] == kDropped) return kDropped;
  return std::int64_t(block) + map.shift[t];
}

std::vector<std::uint32_t> SegmentMerge::SlotStarts() const {
  std::vector<std::uint32_t> starts(kKeySlots + 1, 0);
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot) {
    std::uint32_t count = 0;
    for (PartMap const& map : parts_) {
      PostingList list = map.segment->Postings(slot);
      // Nothing is dropped from an identity part, so its list size is the count and its postings
      // need not be read.
      if (map.identity) {
        count += list.size;
        continue;
      }
      for (std::uint32_t block : list) count += Renumber(map, block) != kDropped;
    }
    starts[slot + 1] = starts[slot] + count;
  }
  return starts;
}

void SegmentMerge::AppendSlot(std::uint32_t slot, std::vector<std::uint32_t>& out,
                              std::vector<std::uint8_t>& subKeys) const {
  // The parts hold their blocks in the merged order, so each sub-list is
  // the parts' sub-lists one after the other.
  // Most slots of a small segment are empty: they cost one look per part,
  // not a pass over their 256 sub-keys.
  thread_local std::vector<std::array<SlotTable::Range, kSubKeyValues>> subs;
  subs.clear();
  bool empty = true;
  for (PartMap const& map : parts_) {
    SlotTable const& table = map.segment->Slots();
    SlotTable::Range const list = table.Slot(slot);
    // An empty part still gets an entry, because subs[p] must belong to parts_[p].
    subs.push_back(list.size() == 0 ? std::array<SlotTable::Range, kSubKeyValues>{}
                                    : table.Subs(slot, list));
    empty = empty && list.size() == 0;
  }
  if (empty) return;
  // Sub-key outside, part inside: if a sub-key has blocks 1, 4 in the first part and 0, 2 in a
  // second offset by 8, the merged sub-list is 1, 4, 8, 10.
  for (std::uint32_t key = 0; key < std::uint32_t(kSubKeyValues); ++key)
    for (std::size_t p = 0; p < parts_.size(); ++p) {
      PostingList const list = parts_[p].segment->ListOf(subs[p][key]);
      for (std::uint32_t block : list) {
        std::int64_t const renumbered = Renumber(parts_[p], block);
        if (renumbered == kDropped) continue;
        out.push_back(static_cast<std::uint32_t>(renumbered));
        subKeys.push_back(static_cast<std::uint8_t>(key));
      }
    }
}

// Counts entries before any are dropped, so the directory may be finer than the kept entries need.
// The same value must go to PairDirectory and AppendPairBuckets.
int SegmentMerge::PairBits(int pairKind) const {
  std::uint64_t entries = 0;
  for (PartMap const& map : parts_) entries += map.segment->Pairs()[pairKind].EntryCount();
  return PairDirectoryBits(entries);
}

template <class Visit>
void SegmentMerge::ForEachPair(int pairKind, std::uint64_t firstMixed, std::uint64_t endMixed,
                               Visit const& visit) const {
  // Also keeps endMixed - 1 below from wrapping when the end is 0.
  if (endMixed <= firstMixed) return;
  for (PartMap const& map : parts_) {
    PairTable const& table = map.segment->Pairs()[pairKind];
    std::uint32_t const count = table.EntryCount();
    if (count == 0) continue;
    int const restBits = 32 - table.Bits();
    std::uint32_t const* directory = table.Directory();
    // The end is exclusive, hence the - 1: with 4 directory bits, the range 0x20000000 to
    // 0x30000000 reads bucket 2 alone.
    std::uint32_t const lastBucket = static_cast<std::uint32_t>((endMixed - 1) >> restBits);
    for (std::uint32_t b = static_cast<std::uint32_t>(firstMixed >> restBits); b <= lastBucket; ++b) {
      // Clamped to the entry count, so that directory values too large cannot lead the loop past
      // the entries.
      std::uint32_t const first = std::min(directory[b], count);
      std::uint32_t const last = std::min(directory[b + 1], count);
      for (std::uint32_t i = first; i < last; ++i) {
        std::uint32_t const mixed = table.MixedKey(b, i);
        // Each part has its own directory bits, so its buckets can be wider than the range asked
        // for and hold keys outside it.
        if (mixed < firstMixed || mixed >= endMixed) continue;
        std::int64_t const block = Renumber(map, table.Blocks()[i]);
        if (block != kDropped) visit(mixed, static_cast<std::uint32_t>(block));
      }
    }
  }
}

std::vector<std::uint32_t> SegmentMerge::PairDirectory(int pairKind, int bits) const {
  std::uint32_t const buckets = std::uint32_t(1) << bits;
  std::vector<std::uint32_t> directory(buckets + 1, 0);
  int const restBits = 32 - bits;
  // The end, 2^32, is one past the greatest mixed key and is why the bounds are 64-bit. Dropped
  // entries are not counted, so the last directory value is the number of kept entries.
  ForEachPair(pairKind, 0, std::uint64_t(1) << 32,
              [&](std::uint32_t mixed, std::uint32_t) { ++directory[(mixed >> restBits) + 1]; });
  for (std::uint32_t b = 0; b < buckets; ++b) directory[b + 1] += directory[b];
  return directory;
}

// Handles buckets firstBucket up to but not including lastBucket. Output is appended, so
// successive ranges must be passed in ascending order to form one table, with `directory` made by
// PairDirectory for the same kind and bits.
void SegmentMerge::AppendPairBuckets(int pairKind, int bits,
                                     std::vector<std::uint32_t> const& directory,
                                     std::uint32_t firstBucket, std::uint32_t lastBucket,
                                     std::vector<std::uint16_t>& low,
                                     std::vector<std::uint16_t>& high,
                                     std::vector<std::uint32_t>& blocks) const {
  PairChunk chunk(bits, directory.data(), firstBucket, lastBucket);
  int const restBits = 32 - bits;
  // Widened before the shift, since a lastBucket of 2^bits gives 2^32. With 4 bits, buckets 2 to 5
  // cover mixed keys from 0x20000000 up to 0x50000000.
  ForEachPair(pairKind, std::uint64_t(firstBucket) << restBits, std::uint64_t(lastBucket) << restBits,
              [&](std::uint32_t mixed, std::uint32_t block) { chunk.Place(mixed, block); });
  chunk.AppendTo(low, high, blocks);
}

}  // namespace korvane::mirel::catalog
