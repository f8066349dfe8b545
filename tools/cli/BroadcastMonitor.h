#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <mirel/catalog/Monitor.h>

#include "../decode/FileFingerprinter.h"
#include "BroadcastOutput.h"
#include "../results/CatalogAccess.h"
#include "StreamList.h"

namespace mirel_tool {

struct BroadcastSettings {
  std::string catalogPath;
  catalog::MonitorOptions monitor;
  DecodeOptions decode;
  bool reconnect = false;      // a live input that drops, stalls or ends is opened again
  double stallSeconds = 10.0;  // no data for this long is an outage
  double retrySeconds = 2.0;   // the longest wait between attempts to reopen
  double catalogCheckSeconds = 2.0;  // how often the catalog file is looked at for changes
  int threads = 0;             // monitors' work; 0: one per core
};

// Many streams watched at once against one catalog. Each stream is read by
// a thread of its own (reading mostly waits); their monitors run on a pool
// of worker threads, one stream's pieces in order on one worker at a time,
// so a stream costs its decoder, a few seconds of queued audio and its
// monitor's fixed state. A stream that fails is reported and, with
// reconnect, opened again with a growing wait; the others go on. A change
// to the catalog file is picked up while running: the catalog is opened
// again and every monitor searches the new one from its next piece.
class BroadcastMonitor {
 public:
  BroadcastMonitor(BroadcastSettings settings, std::shared_ptr<catalog::Catalog const> catalog,
                   BroadcastOutput& output, std::atomic<int> const& stopSignal);
  ~BroadcastMonitor();

  // Runs until every stream has ended for good or a stop is asked for (then
  // each open segment is ended and reported first). The exit status: 0, or
  // 3 when some stream could not be read and was not reopened. Readers
  // blocked on inputs that send nothing are not waited for: they still use
  // the monitor, so it lives until the process ends (std::_Exit).
  int Run(std::vector<StreamSource> const& streams);

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

}  // namespace mirel_tool
