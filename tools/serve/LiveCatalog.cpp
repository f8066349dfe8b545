/*
 * Keeps one open catalog behind a shared pointer and replaces it whole when the store's generation
 * moves. Readers copy the pointer under a short lock and work without it, so a swap neither waits
 * for them nor takes the catalog from under them. Own changes and the watching thread take turns
 * on changing_, which guards known_; currentMutex_ may be taken while changing_ is held, and
 * covers the pointer alone.
 */
#include "LiveCatalog.h"

#include <chrono>
#include <cstdio>

#include "../results/CatalogAccess.h"
#include "../common/TextEscape.h"

namespace mirel_tool {

namespace {

// Another process's change is seen within this, plus the time to open it.
constexpr auto kLookEvery = std::chrono::milliseconds(500);

}  // namespace

LiveCatalog::LiveCatalog(std::string path, catalog::OpenMode mode) : path_(std::move(path)), mode_(mode) {
  try {
    watched_ = catalog::OpenSqliteStore(path_, catalog::OpenMode::kReadOnly);
  } catch (catalog::CatalogError const& error) {
    throw ToolError(StatusOf(error), error.what());
  }
  // The generation is read first: a change while the catalog opens is then
  // seen as one more, never missed.
  known_ = watched_->Generation();
  current_ = OpenCatalog(path_, mode_);
  // Started last, since Watch() uses watched_, known_ and current_; a failure before this point
  // also leaves no thread to join.
  watcher_ = std::thread([this] { Watch(); });
}

LiveCatalog::~LiveCatalog() {
  {
    std::lock_guard<std::mutex> lock(stopMutex_);
    // Set under the mutex the watcher waits with. Otherwise it could fall between the watcher's
    // check and its sleep, and the wake-up would be lost until the next look.
    stopping_ = true;
  }
  stopped_.notify_all();
  watcher_.join();
}

std::shared_ptr<catalog::Catalog> LiveCatalog::Current() const {
  std::lock_guard<std::mutex> lock(currentMutex_);
  return current_;
}

std::vector<catalog::Match> LiveCatalog::Identify(catalog::BlockWords const& query,
                                                  catalog::IdentifyOptions const& options) const {
  // The temporary pointer lives until the call returns, so a swap meanwhile cannot close this
  // catalog.
  return Current()->Identify(query, options);
}

std::vector<catalog::Match> LiveCatalog::Identify(catalog::PcmAudio const& audio,
                                                  catalog::IdentifyOptions const& options) const {
  return Current()->Identify(audio, options);
}

std::vector<catalog::TrackInfo> LiveCatalog::Tracks() const { return Current()->Tracks(); }

catalog::CatalogStats LiveCatalog::Stats() const { return Current()->Stats(); }

std::optional<catalog::TrackInfo> LiveCatalog::Find(std::string const& name) const {
  return Current()->Find(name);
}

catalog::BlockWords LiveCatalog::ReadBlocks(std::int64_t trackId, std::int64_t first,
                                            std::int64_t count) const {
  return Current()->ReadBlocks(trackId, first, count);
}

template <class Change>
auto LiveCatalog::Changed(Change&& change) {
  std::lock_guard<std::mutex> lock(changing_);
  // Asked before the change, because afterwards another process's step could not be told from our
  // own. If known_ and the store are both at 7 and our change moves the store to 8, known_ follows
  // to 8 and nothing is reopened; if the store was already at 8, known_ stays 7 and the watcher
  // reopens.
  bool const unchangedElsewhere = watched_->Generation() == known_;
  // A destructor does this so that it also runs when the change throws. The lock was declared
  // earlier and is released later, so known_ is written with changing_ still held.
  struct Follow {
    LiveCatalog& live;
    bool unchangedElsewhere;
    ~Follow() {
      if (!unchangedElsewhere) return;  // the watcher opens everything anew
      // An exception leaving a destructor would end the process, so it is caught here.
      try {
        live.known_ = live.watched_->Generation();
      } catch (std::exception const&) {
        live.known_ = 0;  // unknown: the watcher opens the catalog again
      }
    }
  } const follow{*this, unchangedElsewhere};
  return change(*Current());
}

catalog::TrackInfo LiveCatalog::Add(catalog::NewTrack const& track, catalog::AddMode mode) {
  return Changed([&](catalog::Catalog& open) { return open.Add(track, mode); });
}

void LiveCatalog::Remove(std::string const& name) {
  Changed([&](catalog::Catalog& open) { open.Remove(name); });
}

void LiveCatalog::Watch() {
  std::unique_lock<std::mutex> lock(stopMutex_);
  while (!stopped_.wait_for(lock, kLookEvery, [this] { return stopping_; })) {
    // Let go during the look, so stopMutex_ is not held together with changing_ and the destructor
    // can set stopping_ while a catalog opens.
    lock.unlock();
    try {
      std::lock_guard<std::mutex> const changing(changing_);
      std::uint64_t const generation = watched_->Generation();
      if (generation != known_) Reopen(generation);
    } catch (std::exception const& error) {
      // Busy or being replaced: the state open so far serves on, and the
      // next look tries again.
      std::fprintf(stderr, "mirel serve: the catalog changed but cannot be opened again yet: %s\n",
                   error.what());
    }
    lock.lock();
  }
}

// Called with changing_ held. Opening and counting, which can throw, come before the swap and
// before known_ moves, so after a failure the generation still differs and the next look tries
// again.
void LiveCatalog::Reopen(std::uint64_t generation) {
  std::shared_ptr<catalog::Catalog> fresh = OpenCatalog(path_, mode_);
  catalog::CatalogStats const stats = fresh->Stats();
  // Carries the previous catalog out of the locked block: if no reader holds it, it is closed when
  // this function ends, without making readers wait for currentMutex_.
  std::shared_ptr<catalog::Catalog> old;
  {
    std::lock_guard<std::mutex> lock(currentMutex_);
    old = std::move(current_);
    current_ = std::move(fresh);
  }
  known_ = generation;
  std::fprintf(stderr, "mirel serve: %s changed: %lld tracks, %.1f hours\n", EscapeText(path_).c_str(),
               static_cast<long long>(stats.tracks), stats.hours);
}

}  // namespace mirel_tool
