#pragma once

#include <mirel/catalog/Monitor.h>
#include <mirel/catalog/PlaysLog.h>

#include <mutex>
#include <optional>
#include <string>

#include "../results/CatalogAccess.h"
#include "../results/CatalogJson.h"
#include "StreamList.h"

namespace mirel_tool {

// Where a segment lies: on the stream's time line (seconds since the
// monitor began reading it, outages included) and in wall-clock time.
struct SegmentTimes {
  double start = 0.0;
  double end = 0.0;
  double wallStart = 0.0;
  double wallEnd = 0.0;
};

// The events of many streams, each a line tagged with its stream, written
// whole and flushed at once however many threads report; every segment of
// a track that ends also goes to the plays log when there is one.
class BroadcastOutput {
 public:
  BroadcastOutput(bool json, catalog::PlaysLog* log) : json_(json), log_(log) {}

  void Segment(StreamSource const& stream, catalog::MonitorEvent const& event,
               SegmentTimes const& times);
  // An outage from `start`; `end` once the stream is back.
  void Outage(StreamSource const& stream, double start, std::optional<double> end,
              std::string const& reason);
  // "skipped" (damaged data passed over) or "closed" (the stream ended and
  // is not reopened).
  void Note(StreamSource const& stream, char const* kind, double at, std::string const& reason);

  // Standard output could not be written.
  bool Failed() const;
  // The plays log could not be written: its reason.
  std::optional<std::string> LogFailure() const;

 private:
  void Write(std::string const& line);
  void Log(StreamSource const& stream, catalog::Segment const& segment, SegmentTimes const& times);

  bool json_;
  catalog::PlaysLog* log_;
  mutable std::mutex mutex_;
  bool failed_ = false;
  std::optional<std::string> logFailure_;
};

}  // namespace mirel_tool
