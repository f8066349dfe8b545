#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Export.h"

namespace korvane::mirel::catalog {

// One play of a track on a stream, as a broadcast monitor logs it when the
// segment ends. Times are wall-clock seconds since 1970-01-01 UTC.
struct Play {
  std::int64_t id = 0;   // the log's row id (set when read)
  std::string stream;    // the name the operator gave the stream
  std::string track;     // the track's name in the catalog
  std::int64_t trackId = 0;
  std::string source;    // where the stream was read from (an address, a file)
  double start = 0.0;
  double end = 0.0;
  double offset = 0.0;   // seconds into the track at `start`
  double speed = 1.0;    // the stream's speed against the track
  int score = 0;

  double Duration() const { return end - start; }
};

// Which plays a query takes: those that overlap [from, to), of one stream
// and one track when given.
struct PlayFilter {
  std::optional<double> from;
  std::optional<double> to;
  std::optional<std::string> stream;
  std::optional<std::string> track;
};

// The plays of one track or one stream: how many, and how long they ran
// inside the filter's window.
struct PlayTotal {
  std::string name;
  std::int64_t count = 0;
  double seconds = 0.0;
};

// An airplay log: an SQLite file (WAL) with one row per play. Each Record is
// its own transaction, committed before it returns, so a monitor killed at
// any moment leaves every play it recorded in the log, once; a play
// recorded again (the same stream, track and start) is not doubled. Many
// readers (mirel plays) may read while one monitor writes. Calls may come
// from many threads; they take turns.
class MIREL_CATALOG_API PlaysLog {
 public:
  // Creates the log when `writable` and it is not there. Throws CatalogError:
  // kMissing when reading one that is not there, kNotACatalog for a file
  // that is no plays log (a catalog, another database), kIo otherwise.
  static std::unique_ptr<PlaysLog> Open(std::string const& path, bool writable);
  ~PlaysLog();
  PlaysLog(PlaysLog const&) = delete;
  PlaysLog& operator=(PlaysLog const&) = delete;

  // Adds the play; false when it was logged already.
  bool Record(Play const& play);
  // The plays the filter takes, by start time (then stream).
  std::vector<Play> Find(PlayFilter const& filter = {}) const;
  // Plays and time per track and per stream, most played time first.
  std::vector<PlayTotal> TotalsByTrack(PlayFilter const& filter = {}) const;
  std::vector<PlayTotal> TotalsByStream(PlayFilter const& filter = {}) const;

 private:
  struct State;
  explicit PlaysLog(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace korvane::mirel::catalog
