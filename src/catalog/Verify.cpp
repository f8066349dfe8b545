// A check of a whole catalog: every stored fingerprint against its checksum,
// and the index file against the tracks it claims to cover.

#include <mirel/catalog/Verify.h>

#include <sys/stat.h>

#include <map>

#include <mirel/catalog/CatalogError.h>
#include <mirel/catalog/CatalogStore.h>

#include "IndexFile.h"

namespace korvane::mirel::catalog {

namespace {

// Any failure of stat, a denied directory as much as a missing file, counts as no file.
bool FileThere(std::string const& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The tracks of the index file, by id, as it recorded them.
std::map<std::int64_t, SegmentTrack> IndexedTracks(IndexFileContents const& contents) {
  // Keyed by id, so when several segments hold the same track, the entry of the last one stays.
  std::map<std::int64_t, SegmentTrack> tracks;
  for (auto const& segment : contents.segments)
    for (SegmentTrack const& track : segment->Tracks()) tracks[track.id] = track;
  return tracks;
}

void CheckIndex(CatalogStore& store, std::vector<TrackInfo> const& tracks, VerifyReport& report) {
  std::string const path = store.IndexFilePath();
  if (path.empty() || !FileThere(path)) {
    report.index = IndexState::kMissing;
    report.unindexedTracks = std::int64_t(tracks.size());
    return;
  }
  IndexFileContents const contents = MapIndexFile(path, store.CatalogId());
  // An empty catalog passes this test and ends as kCurrent, since no track is left unindexed.
  if (contents.segments.empty() && !tracks.empty()) {
    report.index = IndexState::kUnusable;
    report.unindexedTracks = std::int64_t(tracks.size());
    return;
  }
  std::map<std::int64_t, SegmentTrack> const indexed = IndexedTracks(contents);
  bool changed = false;
  for (TrackInfo const& track : tracks) {
    auto const place = indexed.find(track.id);
    bool const same = place != indexed.end() && std::int64_t(place->second.count) == track.blockCount &&
                      place->second.checksum == track.checksum;
    // A track absent from the index only leaves it behind; one present with another count or
    // checksum makes the whole index unusable. With 10 tracks, 7 equal and 3 absent give kBehind;
    // if one of those 3 is there but differs, kUnusable, with the counts still 7 and 3.
    if (place != indexed.end() && !same) changed = true;
    ++(same ? report.indexedTracks : report.unindexedTracks);
  }
  if (changed) report.index = IndexState::kUnusable;
  else report.index = report.unindexedTracks == 0 ? IndexState::kCurrent : IndexState::kBehind;
}

}  // namespace

VerifyReport VerifyCatalog(std::string const& path, std::function<void(double)> const& progress) {
  std::unique_ptr<CatalogStore> store = OpenSqliteStore(path, OpenMode::kReadOnly);
  std::vector<TrackInfo> const tracks = store->ListTracks();
  VerifyReport report;
  std::int64_t total = 0;
  // Summed before any reading, from the same counts that are added to report.blocks below, so
  // progress ends at 1.
  for (TrackInfo const& track : tracks) total += track.blockCount;
  for (TrackInfo const& track : tracks) {
    try {
      // The blocks are dropped: the read is made for the kCorrupt error it may throw.
      store->ReadAllBlocks(track.id);
    } catch (CatalogError const& error) {
      // Damage is noted and the check goes on to the next track; any other error ends it without a
      // report.
      if (error.Code() != CatalogErrc::kCorrupt) throw;
      report.damaged.push_back(track);
    }
    // Damaged tracks count here too.
    ++report.tracks;
    report.blocks += track.blockCount;
    if (progress && total > 0) progress(double(report.blocks) / double(total));
  }
  CheckIndex(*store, tracks, report);
  return report;
}

char const* IndexStateName(IndexState state) {
  switch (state) {
    case IndexState::kMissing: return "missing";
    case IndexState::kCurrent: return "current";
    case IndexState::kBehind: return "behind";
    case IndexState::kUnusable: return "unusable";
  }
  return "unusable";
}

}  // namespace korvane::mirel::catalog
