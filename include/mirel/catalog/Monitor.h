#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Catalog.h"
#include "Export.h"
#include "Identification.h"
#include "Track.h"

namespace korvane::mirel::catalog {

// A stretch of the input: a track of the catalog playing from `start` to
// `end` (seconds on the input's time line, from its first sample), or, when
// `known` is false, a stretch where none was found.
struct Segment {
  double start = 0.0;
  double end = 0.0;
  bool known = true;
  TrackInfo track;      // empty for an unknown stretch
  double offset = 0.0;  // seconds into the track at `start`
  int score = 0;        // as for a match, over the blocks of the segment followed so far
  double speed = 1.0;   // how fast the stream plays against the track, from the drift of its
                        // alignment while followed; 1 at its own speed
};

enum class SegmentEvent {
  kStart,  // a segment is confirmed; its end is how far it is known to run so far
  kEnd,    // the segment has ended; start, end, offset and score are final
};

struct MonitorEvent {
  SegmentEvent kind = SegmentEvent::kStart;
  Segment segment;
};

using SegmentCallback = std::function<void(MonitorEvent const&)>;

struct MonitorOptions {
  // Layout of the PCM given to Feed: the engine's sample codes (16 signed
  // little-endian, -16 big-endian, 8 unsigned, 32/-32 float, 64/-64 double),
  // interleaved channels, any rate from 1000 Hz on.
  int sampleRate = 8000;
  int channels = 1;
  int sampleCode = 16;
  // Report stretches of at least `minUnknown` seconds where no track plays.
  bool reportUnknown = false;
  double minUnknown = 10.0;
  int minScore = kDefaultMinScore;  // a track is confirmed only at this score or more
};

// Watches a stream of audio (or of blocks) for the tracks of a catalog.
//
// Feed it chunks of any length, as they come; it fingerprints them, looks
// for a track once a second over the last seconds while none plays, and
// while one plays checks only the place in that track where the stream is
// expected to be. Each segment is handed to the callback when it is
// confirmed (kStart, about 3 s after the track starts) and again when it
// ends (kEnd, 1 to 2 s after it stops or is cut into another). Without a
// callback the events wait for Poll.
//
// Memory stays the same however long it runs: a fixed ring of the newest
// blocks (RingBlocks per start phase) and the blocks of the track followed
// near the current place. Every search reads one consistent snapshot of the
// catalog; a track removed while it plays ends its segment at the next
// check. The catalog must outlive the monitor (or be shared with it). A monitor is used from one
// thread at a time; many monitors may share one catalog.
class MIREL_CATALOG_API Monitor {
 public:
  Monitor(Catalog const& catalog, MonitorOptions const& options, SegmentCallback callback = {});
  // The same, sharing the catalog: the monitor keeps it while it uses it.
  Monitor(std::shared_ptr<Catalog const> catalog, MonitorOptions const& options,
          SegmentCallback callback = {});
  ~Monitor();
  Monitor(Monitor const&) = delete;
  Monitor& operator=(Monitor const&) = delete;

  // PCM in the layout of the options; a chunk may end inside a frame or a
  // sample, the rest waits for the next chunk. Throws CatalogError
  // (kInvalidArgument) after Finish, after FeedBlocks, or for a layout the
  // engine does not take.
  void Feed(void const* data, std::size_t bytes);
  // Hash blocks instead of audio (16 a second), e.g. of a hash file. They
  // are searched as they are, at one start phase.
  void FeedBlocks(std::uint64_t const* words, std::size_t count);
  // The end of the input: the open segment ends where the input ends (a
  // partial frame left over is dropped) and the events are delivered.
  void Finish();

  // The events not yet taken, when there is no callback.
  std::vector<MonitorEvent> Poll();
  // Searches read `catalog` from now on, e.g. the same file opened again
  // after another process changed it: a track added there is found from its
  // next play. The track playing goes on being followed in the catalog it
  // was found in (kept until its segment ends) while the new one holds it
  // (by id); where the new one does not, its segment ends at the next check.
  void UseCatalog(std::shared_ptr<Catalog const> catalog);
  // Seconds of input taken so far.
  double Position() const;
  // Blocks of recent input kept per start phase; fixed for the life of a
  // monitor.
  std::size_t RingBlocks() const;
  // Bytes the monitor holds besides the catalog (rings, engines, the track's
  // blocks around the current place, pending events).
  std::size_t MemoryBytes() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The segments of a whole recording (a mix, a programme), in order.
MIREL_CATALOG_API std::vector<Segment> FindSegments(Catalog const& catalog, PcmAudio const& audio,
                                                    MonitorOptions options = {});
MIREL_CATALOG_API std::vector<Segment> FindSegments(Catalog const& catalog,
                                                    BlockWords const& blocks,
                                                    MonitorOptions const& options = {});

}  // namespace korvane::mirel::catalog
