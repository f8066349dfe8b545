#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "IndexSegment.h"

namespace korvane::mirel::catalog {

// The search index of a whole catalog in one file beside it, read through a
// memory map, so that opening a large catalog costs no rebuild. The file is
// a cache: it names the catalog it belongs to, the store's generation it was
// written at and the tracks it covers; the catalog's own list of tracks
// decides which of them still count.
//
// Layout (version 3, little-endian, every part 8-byte aligned):
//   a 104-byte header: magic, version, key kinds, the catalog id (bytes
//     16-47), pair kinds and gap, the store's generation, counts of
//     segments, table room, tracks and blocks, and a checksum of the header
//     and tables;
//   a table of segments (offset, bytes, counts of tracks, blocks, postings,
//     each pair table's directory bits and entries, and the layout of its
//     key lists, SlotLayout);
//   per segment: the tracks (id, first block, block count, checksum of the
//     blocks), the start of every key slot's list (not in a small
//     segment), the lists (4 bytes a posting, each slot's sorted by sub-key
//     and then block), by the layout the sub-slot of every posting, the
//     sub-key of every posting or the start of every sub-list, and per pair
//     kind its directory, blocks and rests.
// A file of another version (1: one segment and no pairs; 2: a full table
// of slots in every segment, lists in block order) is not read: the catalog
// rebuilds it.

struct IndexFileContents {
  std::vector<std::shared_ptr<IndexSegment const>> segments;
  std::uint64_t generation = 0;  // of the store when the file was written
  std::uint64_t checksum = 0;    // of the header, which tells this state of the file from others
  std::uint64_t capacity = 0;    // segments the file's table has room for
  std::uint64_t deadBytes = 0;   // of segments the table no longer names
};

// Writes the segments that `merges` make, in order, to `path` through a
// temporary file renamed into place, so that readers see the old file or the
// new one, never a part. The merges are written on `threads` threads.
// Throws CatalogError (kIo) when it cannot be written.
void WriteIndexFile(std::string const& path, std::string const& catalogId,
                    std::uint64_t generation, std::vector<SegmentMerge> const& merges,
                    unsigned threads = 1);

// Keeps the first `keep` segments of the file at `path`, which must still be
// the one `mapped` was read from, and adds the segments that `merges` make
// after them, with room for them in its table. The new segments go after the
// end of the file and only then the header and table that name them (one
// page, written last), so that a reader sees the old segments or the new
// ones; the bytes of the segments no longer named stay as dead space (until
// the caller writes the file anew). False when the file is not that one or
// is full (the caller writes it anew).
bool AppendIndexFile(std::string const& path, IndexFileContents const& mapped, std::size_t keep,
                     std::uint64_t generation, std::vector<SegmentMerge> const& merges,
                     unsigned threads = 1);

// Removes the temporaries that writers of `path` killed while writing it
// leave beside it (PATH.tmp-PID-N, as large as the index): those whose
// process PID no longer runs and that no writer holds locked, so that a live
// writer's temporary always stays. Files it cannot read or remove stay;
// never throws.
void RemoveStaleIndexTemporaries(std::string const& path);

// The index in `path` when it is complete, consistent and of the catalog
// `catalogId`; no segments otherwise (missing, stale, of another catalog or
// version, damaged: the caller builds the index anew).
IndexFileContents MapIndexFile(std::string const& path, std::string const& catalogId);

}  // namespace korvane::mirel::catalog
