#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include <mirel/catalog/Track.h>

#include "IndexSegment.h"

namespace korvane::mirel::catalog {

// The catalog as one reader sees it: the live tracks and the index segments
// that cover them. Immutable once published; a change makes a new one.
struct CatalogSnapshot {
  std::vector<std::shared_ptr<TrackInfo const>> tracks;  // live tracks, by ascending id
  std::vector<std::shared_ptr<IndexSegment const>> segments;
  std::size_t mappedSegments = 0;   // segments[0, mappedSegments) are the index file's
  std::int64_t liveBlocks = 0;      // of the live tracks

  TrackInfo const* Find(std::int64_t id) const {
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
