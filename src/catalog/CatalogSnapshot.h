#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <mirel/catalog/CatalogError.h>
#include <mirel/catalog/CatalogStore.h>
#include <mirel/catalog/Track.h>

#include "IndexSegment.h"

namespace korvane::mirel::catalog {

// The rows of tracks that a catalog opened from a current index file knows
// only by id, block count and checksum: read from the store when first
// needed, then kept (a track's row never changes while it lives).
class TrackRows {
 public:
  // The rows of the tracks of an index file written at the store's
  // `generation`, from exactly its live tracks.
  TrackRows(CatalogStore& store, std::uint64_t generation) : store_(store), generation_(generation) {}

  // The whole row of `known`; `known` itself when the store no longer has it
  // because it changed since (the track was removed meanwhile). A store
  // still at the index's generation has every track of the index: a row
  // missing there is a damaged catalog (kCorrupt), never a removed track.
  TrackInfo const* Get(TrackInfo const& known) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto place = rows_.find(known.id);
    if (place != rows_.end()) return place->second.get();
    try {
      auto row = std::make_unique<TrackInfo const>(store_.ReadTrack(known.id));
      return rows_.emplace(known.id, std::move(row)).first->second.get();
    } catch (CatalogError const& error) {
      if (error.Code() != CatalogErrc::kNoSuchTrack) throw;
      if (store_.Generation() == generation_)
        throw CatalogError(CatalogErrc::kCorrupt,
                           store_.Location() + ": the catalog is damaged: track " +
                               std::to_string(known.id) + " of its index has no row");
      return &known;
    }
  }
  // Keeps every row of the store (read by `list`) unless that was done.
  template <class List>
  void KeepAll(List const& list) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (allKept_) return;
    for (TrackInfo& row : list()) {
      std::int64_t const id = row.id;
      if (!rows_.count(id)) rows_.emplace(id, std::make_unique<TrackInfo const>(std::move(row)));
    }
    allKept_ = true;
  }

 private:
  CatalogStore& store_;
  std::uint64_t generation_;
  mutable std::mutex mutex_;
  mutable std::unordered_map<std::int64_t, std::unique_ptr<TrackInfo const>> rows_;
  mutable bool allKept_ = false;
};

// The live tracks of one snapshot by name, made on its first lookup by
// name (the front ends look tracks up by name, a scan would cost time in the
// number of tracks). The names are views of the snapshot's own track rows,
// which live as long as it does. A copy of a snapshot is made to change it:
// the copy starts without an index of its own.
class TrackNames {
 public:
  TrackNames() = default;
  TrackNames(TrackNames const&) {}
  TrackNames& operator=(TrackNames const&) = delete;

  // The track of that name, or nullptr; `rows()` lists every live track's
  // whole row, by ascending id, when the index is made.
  template <class Rows>
  TrackInfo const* Find(std::string const& name, Rows const& rows) const {
    std::call_once(made_, [&] {
      // Made whole before it is kept: a row that cannot be read throws, and
      // the next lookup tries again.
      std::unordered_map<std::string_view, TrackInfo const*> made;
      for (TrackInfo const* track : rows())
        if (!track->name.empty()) made.emplace(track->name, track);  // the lowest id first
      byName_ = std::move(made);
    });
    auto place = byName_.find(name);
    return place != byName_.end() ? place->second : nullptr;
  }

 private:
  mutable std::once_flag made_;
  mutable std::unordered_map<std::string_view, TrackInfo const*> byName_;
};

// The catalog as one reader sees it: the live tracks and the index segments
// that cover them. Immutable once published; a change makes a new one.
struct CatalogSnapshot {
  // Live tracks, by ascending id. A track with an empty name (which no
  // track has) is known only by id, block count and checksum; Find reads
  // the rest through `rows`.
  std::vector<std::shared_ptr<TrackInfo const>> tracks;
  std::shared_ptr<TrackRows const> rows;
  std::vector<std::shared_ptr<IndexSegment const>> segments;
  std::size_t mappedSegments = 0;   // segments[0, mappedSegments) are the index file's
  std::int64_t liveBlocks = 0;      // of the live tracks
  TrackNames names;

  // The live track of that id, whole, or nullptr.
  TrackInfo const* Find(std::int64_t id) const {
    TrackInfo const* known = Known(id);
    if (known == nullptr || !known->name.empty() || !rows) return known;
    return rows->Get(*known);
  }
  // The live track of that name, whole, or nullptr. The rows of tracks known
  // only by id must have been kept (TrackRows::KeepAll) before the first call.
  TrackInfo const* FindByName(std::string const& name) const {
    return names.Find(name, [this] {
      std::vector<TrackInfo const*> rows;
      rows.reserve(tracks.size());
      for (auto const& track : tracks) rows.push_back(Find(track->id));
      return rows;
    });
  }
  // Whether the track of that id is live (without reading its row).
  bool Contains(std::int64_t id) const { return Known(id) != nullptr; }
  // The track of that id as the snapshot knows it (perhaps without its row).
  TrackInfo const* Known(std::int64_t id) const {
    auto place = std::lower_bound(
        tracks.begin(), tracks.end(), id,
        [](std::shared_ptr<TrackInfo const> const& track, std::int64_t key) { return track->id < key; });
    return place != tracks.end() && (*place)->id == id ? place->get() : nullptr;
  }


  // Blocks the in-memory segments hold (all of them when no file is mapped).
  std::int64_t MemoryBlocks() const {
    std::int64_t blocks = 0;
    for (std::size_t i = mappedSegments; i < segments.size(); ++i)
      blocks += segments[i]->BlockCount();
    return blocks;
  }

  std::int64_t IndexedBlocks() const {
    std::int64_t blocks = 0;
    for (auto const& segment : segments) blocks += segment->BlockCount();
    return blocks;
  }

  std::vector<IndexSegment const*> SegmentPointers() const {
    std::vector<IndexSegment const*> pointers;
    for (auto const& segment : segments) pointers.push_back(segment.get());
    return pointers;
  }
};

}  // namespace korvane::mirel::catalog
