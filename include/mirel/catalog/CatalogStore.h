#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Export.h"
#include "Track.h"

namespace korvane::mirel::catalog {

enum class OpenMode {
  kReadOnly,         // an existing catalog, never written
  kReadWrite,        // an existing catalog
  kCreateIfMissing,  // a new, empty catalog when none is there
};

struct AddedTrack {
  TrackInfo track;
  std::int64_t replacedId = 0;  // the id of the track of the same name it replaced, or 0
  std::uint64_t generation = 0;          // the store's generation this add made (see Generation)
  std::uint64_t previousGeneration = 0;  // the generation it replaced
};

struct RemovedTrack {
  std::int64_t id = 0;
  std::uint64_t generation = 0;  // the store's generation this removal made
  std::uint64_t previousGeneration = 0;
};

// Where the tracks and their fingerprints are kept. The search never sees how:
// it asks for the list of tracks and for blocks by track id. Every change is
// one transaction: after a crash a store holds each change that returned and
// nothing of one that did not. Implementations are safe to call from many
// threads at once. Every failure throws CatalogError.
class MIREL_CATALOG_API CatalogStore {
 public:
  virtual ~CatalogStore();

  // The catalog's path or address, for messages.
  virtual std::string const& Location() const = 0;
  // A value made when the catalog was created; it tells two catalogs apart
  // even when one replaced the other at the same path.
  virtual std::string CatalogId() = 0;
  virtual bool Writable() const = 0;

  // Every track, by ascending id.
  virtual std::vector<TrackInfo> ListTracks() = 0;
  // The track of that id; kNoSuchTrack when there is none.
  virtual TrackInfo ReadTrack(std::int64_t id) = 0;
  // A value every add and remove changes, in the same transaction, to one
  // never seen before (random, so that a store restored from a backup and
  // changed again does not repeat a value it had in another life); 0 when
  // the store keeps none. Whatever was derived from the store at one
  // generation still holds while the generation is the same.
  virtual std::uint64_t Generation() = 0;
  // Adds a track; a track of the same name is refused (kNameTaken) unless
  // `replace`, when it is removed in the same transaction. The new track gets
  // an id never used before in this catalog.
  virtual AddedTrack AddTrack(NewTrack const& track, bool replace) = 0;
  // Removes the track of that name; kNoSuchTrack when none.
  virtual RemovedTrack RemoveTrack(std::string const& name) = 0;
  // Records what the source file of track `id` is now, when it changed but
  // its fingerprint did not; kNoSuchTrack when the track is gone. The
  // fingerprints, and so the generation, stay as they are. A store that
  // keeps no source files ignores it.
  virtual void UpdateSourceFile(std::int64_t id, SourceFile const& file);

  // Blocks [first, first + count) of a track, fewer where the track ends;
  // kNoSuchTrack when the track is gone, kCorrupt when its blocks fail their
  // checksum (checked whole at the first read of the track, so damage
  // anywhere in it is never read as blocks that merely do not match).
  virtual BlockWords ReadBlocks(std::int64_t id, std::int64_t first, std::int64_t count) = 0;
  // All blocks of a track, checked against the checksum stored with them.
  virtual BlockWords ReadAllBlocks(std::int64_t id) = 0;

  // Bytes the store occupies (file and journal).
  virtual std::int64_t StoredBytes() = 0;
  // Where a search index may be kept beside the store, or "" when the index
  // is to live in memory only.
  virtual std::string IndexFilePath() const = 0;
};

// The default store: one SQLite 3 file (write-ahead journal beside it while
// in use). The search index is kept in the file PATH.index.
MIREL_CATALOG_API std::unique_ptr<CatalogStore> OpenSqliteStore(std::string const& path,
                                                                OpenMode mode);

}  // namespace korvane::mirel::catalog
