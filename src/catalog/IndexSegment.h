#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <mirel/catalog/Track.h>

#include "PairTable.h"
#include "PostingList.h"
#include "SlotTable.h"
#include "SubwordKeys.h"

namespace korvane::mirel::catalog {

// Blocks are numbered across the tracks of a segment, one track after the
// other, in 32 bits; the postings of all four key kinds of a full segment
// (4 × (2^30 − 1)) still fit 32-bit list starts. A catalog holds as many
// segments as its size needs.
constexpr std::uint32_t kMaxSegmentBlocks = (1u << 30) - 1;

struct SegmentTrack {
  std::int64_t id = 0;
  std::uint32_t start = 0;  // first block, in the segment's numbering
  std::uint32_t count = 0;
  std::uint64_t checksum = 0;  // of the track's blocks (BlockChecksum)
};

// A fingerprint to index: a track's id and its blocks.
struct IndexInput {
  std::int64_t id = 0;
  BlockWords const* blocks = nullptr;
};

using PairTables = std::array<PairTable, kPairKinds>;

class SegmentMerge;

// An immutable part of the search index: for every key slot (kind and
// 16-bit value), the blocks whose word has that key, in sub-lists by the
// word's sub-key, each ascending (SlotTable), and for every pair kind the
// blocks by pair key. The lists are held in memory or in a mapped index
// file.
class IndexSegment {
 public:
  // The lists over memory that `keeper` keeps alive.
  IndexSegment(std::vector<SegmentTrack> tracks, SlotTable slots, std::uint32_t const* postings, PairTables pairs, std::shared_ptr<void const> keeper);

  static std::shared_ptr<IndexSegment const> Build(std::vector<IndexInput> const& inputs);
  // One segment holding the tracks of `parts`, in order, that `keep` accepts.
  static std::shared_ptr<IndexSegment const> Merge(
      std::vector<IndexSegment const*> const& parts,
      std::function<bool(std::int64_t)> const& keep);
  static std::shared_ptr<IndexSegment const> Merge(SegmentMerge const& merge);
  // The same lists with the tracks given other ids, in order (a batch is
  // indexed before the store gives its tracks their ids).
  std::shared_ptr<IndexSegment const> WithTrackIds(std::vector<std::int64_t> const& ids) const;

  // Every posting of a slot: its sub-lists one after the other, so not
  // ascending as a whole.
  PostingList Postings(std::uint32_t slot) const { return ListOf(slots_.Slot(slot)); }
  PostingList ListOf(SlotTable::Range range) const {
    return PostingList{postings_ + range.begin, range.size()};
  }
  SlotTable const& Slots() const { return slots_; }
  // The ascending blocks b whose pair key (PairKey of the words of b and
  // b + kPairGap, both in one track) of kind `pairKind` is `key`. As with
  // Postings, the lists of a damaged file may hold blocks past BlockCount():
  // the search skips them.
  PostingList PairPostings(int pairKind, std::uint32_t key) const {
    return pairs_[std::size_t(pairKind)].Find(key);
  }
  std::vector<SegmentTrack> const& Tracks() const { return tracks_; }
  std::uint32_t BlockCount() const { return blockCount_; }
  std::uint64_t PostingCount() const { return slots_.PostingCount(); }
  PairTables const& Pairs() const { return pairs_; }
  // The track that holds `block`, or nullptr past the last one.
  SegmentTrack const* TrackAt(std::uint32_t block) const;

 private:
  std::vector<SegmentTrack> tracks_;
  std::uint32_t blockCount_ = 0;
  SlotTable slots_;
  std::uint32_t const* postings_;
  PairTables pairs_;
  std::shared_ptr<void const> keeper_;
};

// How the blocks of several segments are renumbered into one: each kept
// track moves to its place in the merged numbering, the others drop out.
class SegmentMerge {
 public:
  SegmentMerge(std::vector<IndexSegment const*> parts,
               std::function<bool(std::int64_t)> const& keep);

  std::vector<SegmentTrack> const& Tracks() const { return tracks_; }
  std::uint32_t BlockCount() const { return blockCount_; }
  // Postings of each slot in the merged segment (kKeySlots + 1 running starts).
  std::vector<std::uint32_t> SlotStarts() const;
  // Appends the merged list of one slot and the sub-key of each of its
  // postings, sub-list by sub-list.
  void AppendSlot(std::uint32_t slot, std::vector<std::uint32_t>& out,
                  std::vector<std::uint8_t>& subKeys) const;

  // The pair table of one kind in the merged segment: its directory bits,
  // its directory, and its entries bucket range by bucket range.
  int PairBits(int pairKind) const;
  std::vector<std::uint32_t> PairDirectory(int pairKind, int bits) const;
  void AppendPairBuckets(int pairKind, int bits, std::vector<std::uint32_t> const& directory,
                         std::uint32_t firstBucket, std::uint32_t lastBucket,
                         std::vector<std::uint16_t>& low, std::vector<std::uint16_t>& high,
                         std::vector<std::uint32_t>& blocks) const;

 private:
  struct PartMap {
    IndexSegment const* segment = nullptr;
    std::vector<std::int64_t> shift;        // per track: new start - old start, or kDropped
    std::vector<std::uint32_t> firstTrack;  // per page of blocks: the first track in it
    bool identity = false;                  // every track kept, none moved
    std::uint32_t offset = 0;               // with `identity`: added to every block
  };
  static constexpr std::int64_t kDropped = INT64_MIN;
  static constexpr int kPageShift = 10;

  void MapPart(PartMap& map, std::function<bool(std::int64_t)> const& keep);
  std::int64_t Renumber(PartMap const& map, std::uint32_t block) const;
  // Calls visit(mixed key, merged block) for every kept entry of the parts'
  // pair tables of `pairKind` whose mixed key lies in [firstMixed, endMixed).
  template <class Visit>
  void ForEachPair(int pairKind, std::uint64_t firstMixed, std::uint64_t endMixed,
                   Visit const& visit) const;

  std::vector<PartMap> parts_;
  std::vector<SegmentTrack> tracks_;
  std::uint32_t blockCount_ = 0;
};

}  // namespace korvane::mirel::catalog
