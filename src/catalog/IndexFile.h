#pragma once

#include <memory>
#include <string>

#include "IndexSegment.h"

namespace korvane::mirel::catalog {

// The search index of a whole catalog in one file beside it, read through a
// memory map, so that opening a large catalog costs no rebuild. The file is
// a cache: it names the catalog it belongs to and the tracks it covers; the
// catalog's own list of tracks decides which of them still count.
//
// Layout (little-endian): an 80-byte header (magic, version, key kinds, the
// catalog id, counts of tracks, blocks and postings, a checksum of the header
// and the tables), the tracks (id, first block, block count), the start of
// every key slot's list, and the lists.

// Writes the merged segments to `path` through a temporary file renamed into
// place, so that readers see the old file or the new one, never a part.
// Throws CatalogError (kIo) when the file cannot be written.
void WriteIndexFile(std::string const& path, std::string const& catalogId,
                    SegmentMerge const& merge);

// The index in `path` when it is complete, consistent and of the catalog
// `catalogId`; nullptr otherwise (missing, stale, of another catalog or
// damaged: the caller builds the index anew).
std::shared_ptr<IndexSegment const> MapIndexFile(std::string const& path,
                                                 std::string const& catalogId);

}  // namespace korvane::mirel::catalog
