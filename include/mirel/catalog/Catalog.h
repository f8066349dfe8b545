#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CatalogError.h"
#include "CatalogStore.h"
#include "Export.h"
#include "Identification.h"
#include "Track.h"

namespace korvane::mirel::catalog {

enum class AddMode {
  kRefuseExisting,  // a name already present is an error (kNameTaken)
  kReplace,         // the track of that name is replaced
};

// What became of one track of a batch (Catalog::AddAll).
struct AddOutcome {
  bool added = false;
  TrackInfo track;                                    // the track as the catalog keeps it, when added
  CatalogErrc error = CatalogErrc::kInvalidArgument;  // why it was refused, when not
  std::string message;                                // the refusal's message, naming the reason
};

struct AddOptions {
  // Threads that build the index of the batch; 0: every core.
  int threads = 0;
  // Called on the writing thread for each track once it is committed or
  // refused, in input order: its position in the batch and its outcome.
  std::function<void(std::size_t, AddOutcome const&)> progress;
};

// A catalog of tracks and the index that finds a clip in them.
//
// Thread safety: Identify, Tracks and Stats may run on many threads at
// once, also while one thread adds or removes tracks. Each call sees the
// catalog as it was before or after each change, never in between.
class MIREL_CATALOG_API Catalog {
 public:
  // Opens the SQLite catalog at `path` (see OpenSqliteStore).
  static std::unique_ptr<Catalog> Open(std::string const& path, OpenMode mode);
  explicit Catalog(std::unique_ptr<CatalogStore> store);
  ~Catalog();
  Catalog(Catalog const&) = delete;
  Catalog& operator=(Catalog const&) = delete;

  // Adds a track; the name must be new unless `mode` is kReplace. Fingerprints
  // shorter than kMinTrackBlocks or names that are empty are refused.
  TrackInfo Add(NewTrack const& track, AddMode mode = AddMode::kRefuseExisting);
  // Adds many tracks: their index is built on `options.threads` threads while
  // one writer commits each track in input order, one transaction each (a
  // process killed meanwhile leaves every committed track whole). A track
  // that is refused (a name taken, an empty name or fingerprint) is reported
  // in its outcome and the others go on; failures of the catalog itself
  // (kIo, kFull, kCorrupt) are thrown, as is a catalog open read-only, and
  // the tracks committed before such a failure stay found, here as in the
  // file. The index file grows by a segment each time the batches' index in
  // memory reaches 2^26 blocks; the rest is written by SaveIndex or on
  // close. One outcome per track, in input order.
  std::vector<AddOutcome> AddAll(std::vector<NewTrack> tracks,
                                 AddMode mode = AddMode::kRefuseExisting,
                                 AddOptions const& options = {});
  // Removes the track of that name (kNoSuchTrack when none).
  void Remove(std::string const& name);
  // Records that the source file of track `trackId` is now `file`, its
  // fingerprint unchanged (kNoSuchTrack when there is no such track).
  void UpdateSourceFile(std::int64_t trackId, SourceFile const& file);

  std::vector<TrackInfo> Tracks() const;
  // The track of that name, or nothing when the catalog holds none.
  std::optional<TrackInfo> Find(std::string const& name) const;
  // Blocks [first, first + count) of the track of that id, fewer where the
  // track ends: kNoSuchTrack when the catalog holds no such track (or no
  // longer), kCorrupt when its blocks fail their checksum. For front ends
  // that show a match beside the query (the service's pictures).
  BlockWords ReadBlocks(std::int64_t trackId, std::int64_t first, std::int64_t count) const;
  CatalogStats Stats() const;

  // The best matches of a query fingerprint, best first, at most
  // options.maxMatches of them, one per track; empty when the query is in
  // no track. The first kWarmUpBlocks blocks of a query are not trusted.
  std::vector<Match> Identify(BlockWords const& query, IdentifyOptions const& options = {}) const;
  // The same for audio: fingerprinted here at several start phases, which
  // finds the framing closest to the catalog's.
  std::vector<Match> Identify(PcmAudio const& audio, IdentifyOptions const& options = {}) const;

  // Writes the search index beside the catalog when the one there is behind,
  // so that the next Open reads it instead of building it. Catalogs opened
  // for writing do this on their own after large changes and when closed.
  void SaveIndex();

 private:
  friend struct CatalogInternals;  // the monitor and the duplicate search read the snapshot
  struct State;
  std::unique_ptr<State> state_;
};

// A query's first blocks differ from the catalog's (the engine's band
// history starts empty); they are left out of voting and error counts.
constexpr int kWarmUpBlocks = 15;
// The shortest track the catalog takes: one block (62.5 ms).
constexpr int kMinTrackBlocks = 1;

}  // namespace korvane::mirel::catalog
