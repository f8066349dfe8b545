#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Export.h"
#include "Track.h"

namespace korvane::mirel::catalog {

// What the search index file beside a catalog is worth to it.
enum class IndexState {
  kMissing,   // none there: the next open builds it
  kCurrent,   // of this catalog, and it covers every track as it is
  kBehind,    // of this catalog, but tracks added since are not in it yet
  kUnusable,  // damaged, of another catalog or version, or of tracks since changed
};

struct VerifyReport {
  std::int64_t tracks = 0;  // checked
  std::int64_t blocks = 0;
  std::vector<TrackInfo> damaged;  // tracks whose fingerprint fails its checksum
  IndexState index = IndexState::kMissing;
  std::int64_t indexedTracks = 0;   // tracks the index covers as they are
  std::int64_t unindexedTracks = 0; // tracks it does not (kBehind, kUnusable)
};

// Reads every fingerprint of the catalog at `path` whole, through the
// checksum stored with it, and holds the index file beside it against the
// tracks. Opens the catalog read-only and writes nothing. `progress`, when
// given, is called with the share of blocks read (0 to 1). A catalog that
// cannot be opened throws CatalogError as Catalog::Open does; damage found
// inside it is reported, not thrown.
MIREL_CATALOG_API VerifyReport VerifyCatalog(std::string const& path,
                                             std::function<void(double)> const& progress = {});

// "missing", "current", "behind" or "unusable".
MIREL_CATALOG_API char const* IndexStateName(IndexState state);

}  // namespace korvane::mirel::catalog
