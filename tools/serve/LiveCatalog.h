#pragma once

#include <mirel/catalog.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mirel_tool {

namespace catalog = korvane::mirel::catalog;

// The catalog as the service sees it: the same calls as catalog::Catalog,
// over whichever state of the catalog is current. Another process that
// adds or removes tracks (mirel catalog add|remove) changes the store's
// generation; a watching thread looks at it twice a second and, when it
// moved, opens the catalog again beside the old one and swaps it in.
// Requests in flight finish on the state they started with. The service's
// own changes go to the open catalog and are seen at once, without
// reopening.
class LiveCatalog {
 public:
  // Throws ToolError when the catalog cannot be opened.
  LiveCatalog(std::string path, catalog::OpenMode mode);
  ~LiveCatalog();
  LiveCatalog(LiveCatalog const&) = delete;
  LiveCatalog& operator=(LiveCatalog const&) = delete;

  std::vector<catalog::Match> Identify(catalog::BlockWords const& query,
                                       catalog::IdentifyOptions const& options = {}) const;
  std::vector<catalog::Match> Identify(catalog::PcmAudio const& audio,
                                       catalog::IdentifyOptions const& options = {}) const;
  std::vector<catalog::TrackInfo> Tracks() const;
  catalog::CatalogStats Stats() const;
  std::optional<catalog::TrackInfo> Find(std::string const& name) const;
  catalog::BlockWords ReadBlocks(std::int64_t trackId, std::int64_t first, std::int64_t count) const;
  // The state current now, for work that keeps one state throughout (a
  // monitored stream).
  std::shared_ptr<catalog::Catalog const> Snapshot() const { return Current(); }
  catalog::TrackInfo Add(catalog::NewTrack const& track, catalog::AddMode mode);
  void Remove(std::string const& name);

 private:
  std::shared_ptr<catalog::Catalog> Current() const;
  // Runs a change of the service's own; afterwards the store's generation
  // is the catalog's own, unless another process had changed it first.
  template <class Change>
  auto Changed(Change&& change);
  void Watch();
  void Reopen(std::uint64_t generation);

  std::string const path_;
  catalog::OpenMode const mode_;
  std::unique_ptr<catalog::CatalogStore> watched_;  // read-only, for its generation
  mutable std::mutex currentMutex_;
  std::shared_ptr<catalog::Catalog> current_;
  std::mutex changing_;        // own changes, generation checks and reopening, one at a time
  std::uint64_t known_ = 0;    // the generation current_ shows
  std::mutex stopMutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace mirel_tool
