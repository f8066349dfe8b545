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

// The checksum a catalog keeps with each fingerprint (TrackInfo::checksum):
// two fingerprints of equal checksum and length are, but for a chance of
// 2^-64, the same blocks.
inline std::uint64_t FingerprintChecksum(BlockWords const& words) {
  std::uint64_t hash = 0x9E3779B97F4A7C15ull ^ words.size();
  for (std::uint64_t word : words) {
    hash ^= word;
    hash *= 0xBF58476D1CE4E5B9ull;
    hash ^= hash >> 31;
  }
  return hash;
}

// The file a track was made from, as it was then: its size and modification
// time tell an unchanged file from a changed one when a folder is added
// again, and its tags name the recording. Empty when the track did not come
// from a file (standard input, a hash file from elsewhere).
struct SourceFile {
  std::int64_t size = -1;         // bytes; below 0 when not known
  std::int64_t modifiedNs = 0;    // modification time, nanoseconds since 1970-01-01 UTC
  std::string title;              // tags, each empty when the file has none
  std::string artist;
  std::string album;

  bool Known() const { return size >= 0; }
  bool HasTags() const { return !title.empty() || !artist.empty() || !album.empty(); }
};

// A track as the caller hands it in. Names are byte strings of any content
// (quotes, newlines, bytes that are not UTF-8 are all kept as they are); an
// empty name is refused.
struct NewTrack {
  std::string name;
  std::string source;      // where the fingerprint came from, e.g. the audio file's path
  double duration = -1.0;  // seconds of the source; below 0: taken from the blocks
  BlockWords blocks;
  SourceFile file{};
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
  SourceFile file{};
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
