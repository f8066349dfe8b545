#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../fingerprint/Analysis.h"

namespace korvane::mirel::catalog {

// The hash words of a fingerprint, one per block (the 8 bytes of a block read
// little-endian), in block order: 16 blocks per second of audio.
using BlockWords = std::vector<std::uint64_t>;

using ::korvane::mirel::kBlocksPerSecond;

// A track as the caller hands it in. Names are byte strings of any content
// (quotes, newlines, bytes that are not UTF-8 are all kept as they are); an
// empty name is refused.
struct NewTrack {
  std::string name;
  std::string source;      // where the fingerprint came from, e.g. the audio file's path
  double duration = -1.0;  // seconds of the source; below 0: taken from the blocks
  BlockWords blocks;
};

// A track as the catalog keeps it.
struct TrackInfo {
  std::int64_t id = 0;  // unique in the catalog and never given to another track
  std::string name;
  std::string source;
  double duration = 0.0;      // seconds
  std::int64_t addedAt = 0;   // seconds since 1970-01-01 UTC
  std::int64_t blockCount = 0;
  std::uint64_t checksum = 0;  // of the fingerprint's blocks as stored
};

struct CatalogStats {
  std::int64_t tracks = 0;
  std::int64_t blocks = 0;
  double hours = 0.0;              // of fingerprinted audio
  std::int64_t catalogBytes = 0;   // the catalog file with its journal
  std::int64_t indexBytes = 0;     // the search index file beside it (0 when none is written)
  std::int64_t blockBytes = 0;     // the fingerprints themselves: 8 bytes a block
};

}  // namespace korvane::mirel::catalog
