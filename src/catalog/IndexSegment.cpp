#include "IndexSegment.h"

#include <algorithm>

#include <mirel/catalog/CatalogError.h>

namespace korvane::mirel::catalog {

namespace {

// Memory of a segment built here.
struct OwnedLists {
  std::vector<std::uint32_t> slotStarts;
  std::vector<std::uint32_t> postings;
};

std::shared_ptr<IndexSegment const> FromOwned(std::vector<SegmentTrack> tracks,
                                              std::shared_ptr<OwnedLists> lists) {
  std::uint32_t const* starts = lists->slotStarts.data();
  std::uint32_t const* postings = lists->postings.data();
  return std::make_shared<IndexSegment const>(std::move(tracks), starts, postings,
                                              std::move(lists));
}

void CheckBlockCount(std::uint64_t blocks) {
  if (blocks > kMaxSegmentBlocks)
    throw CatalogError(CatalogErrc::kFull, "the catalog would hold more than " +
                                               std::to_string(kMaxSegmentBlocks) + " blocks");
}

}  // namespace

IndexSegment::IndexSegment(std::vector<SegmentTrack> tracks, std::uint32_t const* slotStarts,
                           std::uint32_t const* postings, std::shared_ptr<void const> keeper)
    : tracks_(std::move(tracks)),
      slotStarts_(slotStarts),
      postings_(postings),
      keeper_(std::move(keeper)) {
  if (!tracks_.empty()) blockCount_ = tracks_.back().start + tracks_.back().count;
}

SegmentTrack const* IndexSegment::TrackAt(std::uint32_t block) const {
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
    tracks.push_back(SegmentTrack{input.id, static_cast<std::uint32_t>(blocks),
                                  static_cast<std::uint32_t>(input.blocks->size())});
    blocks += input.blocks->size();
    CheckBlockCount(blocks);
  }
  auto lists = std::make_shared<OwnedLists>();
  lists->slotStarts.assign(kKeySlots + 1, 0);
  for (IndexInput const& input : inputs)
    for (std::uint64_t word : *input.blocks)
      for (int kind = 0; kind < kKeyKinds; ++kind) ++lists->slotStarts[KeySlot(word, kind) + 1];
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot)
    lists->slotStarts[slot + 1] += lists->slotStarts[slot];
  lists->postings.resize(lists->slotStarts[kKeySlots]);
  std::vector<std::uint32_t> fill(lists->slotStarts.begin(), lists->slotStarts.end() - 1);
  for (size_t t = 0; t < inputs.size(); ++t) {
    std::uint32_t block = tracks[t].start;
    for (std::uint64_t word : *inputs[t].blocks) {
      for (int kind = 0; kind < kKeyKinds; ++kind) lists->postings[fill[KeySlot(word, kind)]++] = block;
      ++block;
    }
  }
  return FromOwned(std::move(tracks), std::move(lists));
}

std::shared_ptr<IndexSegment const> IndexSegment::Merge(
    std::vector<IndexSegment const*> const& parts, std::function<bool(std::int64_t)> const& keep) {
  SegmentMerge merge(parts, keep);
  auto lists = std::make_shared<OwnedLists>();
  lists->slotStarts = merge.SlotStarts();
  lists->postings.reserve(lists->slotStarts[kKeySlots]);
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot) merge.AppendSlot(slot, lists->postings);
  return FromOwned(merge.Tracks(), std::move(lists));
}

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
    map.shift.push_back(std::int64_t(blockCount_) - std::int64_t(track.start));
    if (map.shift.back() != std::int64_t(map.offset)) map.identity = false;
    tracks_.push_back(SegmentTrack{track.id, blockCount_, track.count});
    blockCount_ = static_cast<std::uint32_t>(end);
  }
  if (map.identity) return;
  std::uint32_t const pages = (map.segment->BlockCount() >> kPageShift) + 1;
  map.firstTrack.resize(pages);
  std::uint32_t t = 0;
  for (std::uint32_t page = 0; page < pages; ++page) {
    std::uint32_t const first = page << kPageShift;
    while (t + 1 < tracks.size() && tracks[t].start + tracks[t].count <= first) ++t;
    map.firstTrack[page] = t;
  }
}

std::int64_t SegmentMerge::Renumber(PartMap const& map, std::uint32_t block) const {
  if (map.identity) return std::int64_t(block) + map.offset;
  std::vector<SegmentTrack> const& tracks = map.segment->Tracks();
  std::uint32_t page = block >> kPageShift;
  if (page >= map.firstTrack.size()) return kDropped;
  std::uint32_t t = map.firstTrack[page];
  while (t < tracks.size() && tracks[t].start + tracks[t].count <= block) ++t;
  if (t >= tracks.size() || block < tracks[t].start || map.shift[t] == kDropped) return kDropped;
  return std::int64_t(block) + map.shift[t];
}

std::vector<std::uint32_t> SegmentMerge::SlotStarts() const {
  std::vector<std::uint32_t> starts(kKeySlots + 1, 0);
  for (std::uint32_t slot = 0; slot < kKeySlots; ++slot) {
    std::uint32_t count = 0;
    for (PartMap const& map : parts_) {
      PostingList list = map.segment->Postings(slot);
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

void SegmentMerge::AppendSlot(std::uint32_t slot, std::vector<std::uint32_t>& out) const {
  for (PartMap const& map : parts_) {
    PostingList list = map.segment->Postings(slot);
    for (std::uint32_t block : list) {
      std::int64_t renumbered = Renumber(map, block);
      if (renumbered != kDropped) out.push_back(static_cast<std::uint32_t>(renumbered));
    }
  }
}

}  // namespace korvane::mirel::catalog
