#include <mirel/catalog/Monitor.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include <mirel/catalog/CatalogError.h>

#include "CatalogInternals.h"
#include "PhasePrints.h"
#include "StreamSearch.h"
#include "TrackFollower.h"

namespace korvane::mirel::catalog {

namespace {

// 16 s of the newest blocks per phase: the longest stretch searched (6 s),
// and the way back to where a track found in it started.
constexpr std::size_t kRingBlocks = 256;
// The monitor works every quarter of a second of input.
constexpr int kStepBlocks = 4;
constexpr std::int64_t kMaxSearchBlocks = 96;
constexpr std::int64_t kMinSearchBlocks = 32;
// A track found must hold over the next quarter of a second before it is
// reported.
constexpr std::int64_t kConfirmBlocks = 4;
// Blocks the phase and shift are checked over, and the newest blocks that
// must still match when a track is found.
constexpr int kRealignBlocks = 32;
constexpr int kRecentRealignBlocks = 16;
constexpr double kRecentRealignMargin = 2.0;
constexpr std::int64_t kHoldingBlocks = 16;
// A track may start this far before the one before it ended (crossfades).
constexpr std::int64_t kOverlapBlocks = 48;
// Once the followed track's cumulative sum has fallen this many blocks'
// gain, the next track is looked for while it is still followed: at a cut
// it is found without waiting for the fall that ends the segment, and in
// a crossfade while both still match.
constexpr double kNextSearchFallBlocks = 4.0;
// How far before the first of the outgoing track's last good block and the
// incoming one's start their crossing is looked for.
constexpr std::int64_t kCrossingBackBlocks = 64;
// Blocks either way of each track's alignment its errors are taken at when
// the crossing is looked for (both alike, so neither gains by it).
constexpr int kCrossingShifts = 2;
// A segment found to start this close to its track's beginning starts
// there: the track's first blocks were fingerprinted from silence and do
// not match the stream, whose engine has heard what came before.
constexpr std::int64_t kTrackHeadBlocks = 24;
// The same for the stream's own first blocks.
constexpr std::int64_t kStreamHeadBlocks = 24;
// A block's bits come from the band energies of its frame and the 15
// before it, so where one piece of audio is cut into another the blocks
// change over 16 blocks; the point found lies about half of them after
// the cut.
constexpr std::int64_t kStartLagBlocks = 8;
constexpr std::int64_t kEndLagBlocks = 9;
// Input fed to the engines at a time.
constexpr int kPieceBlocks = 4;
// A block describes the 1024 samples from its start.
constexpr double kFrameSeconds = double(kSamplesPerFrame) / kAnalysisRate;

[[noreturn]] void Refuse(std::string const& why) {
  throw CatalogError(CatalogErrc::kInvalidArgument, "monitor: " + why);
}

}  // namespace

struct Monitor::State {
  Catalog const* catalogOf;                         // the one searched
  std::shared_ptr<Catalog const> shared;            // it, when shared with the monitor
  std::shared_ptr<Catalog const> followedShared;    // the one the followed track is read from
  MonitorOptions options;
  SegmentCallback callback;
  std::unique_ptr<StreamPrints> prints;
  bool blocksOnly;
  bool finished = false;
  bool fed = false;
  std::vector<MonitorEvent> pending;

  std::optional<TrackFollower> followed;
  bool confirmed = false;          // the followed track's start was reported
  // The next track, found while the followed one still plays; it takes
  // over once it has held as a track found by a search must.
  std::optional<TrackFollower> incoming;
  std::shared_ptr<Catalog const> incomingShared;
  std::int64_t incomingConfirmAt = 0;
  Segment announced;               // as its start was reported
  bool followedFromStreamStart = false;
  std::int64_t confirmAt = 0;      // stream block by which it must hold
  std::int64_t searchFrom = 0;     // no search reaches before this block
  std::int64_t previousEnd = std::numeric_limits<std::int64_t>::min() / 2;
  std::int64_t lastSearch = std::numeric_limits<std::int64_t>::min() / 2;
  std::int64_t nextStep = kStepBlocks;
  double uncoveredFrom = 0.0;      // seconds: no segment since
  bool unknownOpen = false;
  Segment unknown;

  State(Catalog const& c, MonitorOptions const& o, SegmentCallback cb, bool blocks)
      : catalogOf(&c),
        options(o),
        callback(std::move(cb)),
        prints(blocks ? std::make_unique<StreamPrints>(kRingBlocks)
                      : std::make_unique<StreamPrints>(
                            StreamLayout{o.sampleRate, o.channels, o.sampleCode}, kRingBlocks)),
        blocksOnly(blocks) {}

  double BlockTime(std::int64_t block, int phase) const {
    return (double(block) * kSamplesPerBlock + prints->DroppedSamples(phase)) / kAnalysisRate;
  }

  void Emit(SegmentEvent kind, Segment const& segment) {
    MonitorEvent event{kind, segment};
    if (callback) {
      callback(event);
    } else {
      pending.push_back(std::move(event));
    }
  }

  Segment CurrentSegment() const {
    TrackFollower const& f = *followed;
    int const phase = f.LastGoodPlace().phase;
    Segment segment;
    segment.track = f.Track();
    // At the track's first block, as the alignment may since have moved by
    // its jitter of a block.
    bool const atTrackStart = std::llabs(f.StartBlock() + f.LastGoodPlace().delta) <= 1;
    std::int64_t const startLag = atTrackStart || followedFromStreamStart ? 0 : kStartLagBlocks;
    segment.start = std::max(0.0, BlockTime(f.StartBlock() - startLag, phase));
    segment.end = BlockTime(f.LastGoodBlock(), phase) + kFrameSeconds;
    if (f.Ended() && !f.PastTrackEnd()) segment.end = BlockTime(f.LastGoodBlock() - kEndLagBlocks, phase);
    segment.end = std::min(prints->Seconds(), segment.end);
    segment.end = std::max(segment.end, segment.start);
    segment.offset = std::max(0.0, (f.TrackBlockAt(f.StartBlock()) - double(startLag)) / kBlocksPerSecond);
    segment.score = f.Score();
    segment.speed = f.Speed();
    return segment;
  }

  void Step() {
    std::int64_t const now = prints->Blocks(0).End();
    if (followed) Follow();
    if (!followed && now - lastSearch >= kStepBlocks) Search(now);
    UpdateUnknown();
  }

  Catalog const& catalog() const { return *catalogOf; }

  // The follower reads its track from the catalog it was made with, which
  // is kept as long as it is followed.
  void FollowIn(TrackFollower&& follower) {
    followed.emplace(std::move(follower));
    followedShared = shared;
  }

  void DropFollowed() {
    DropIncoming();
    followed.reset();
    followedShared.reset();
  }

  void DropIncoming() {
    incoming.reset();
    incomingShared.reset();
  }

  void Follow() {
    TrackFollower& f = *followed;
    try {
      if (!CatalogInternals::Snapshot(catalog())->Contains(f.Track().id)) {
        EndFollowed();  // removed from the catalog: the segment ends where it was last checked
        return;
      }
      f.Advance();
      f.Realign(f.CheckedEnd(), kRealignBlocks);
      // A stream played several per cent fast or slow drifts by a block in
      // less than the window: the newest blocks alone, when clearly better,
      // keep up with it.
      f.Realign(f.CheckedEnd(), kRecentRealignBlocks, kRecentRealignMargin);
      if (!confirmed && f.CheckedEnd() >= confirmAt) {
        if (f.MeanErrors(confirmAt - kConfirmBlocks, confirmAt) >= f.Levels().ThresholdBits()) {
          DropFollowed();  // did not hold: never reported
          return;
        }
        Confirm();
      }
      if (confirmed && FollowIncoming()) return;
      if (f.Ended() && !incoming && !WaitsToReanchor() && !(confirmed && Reanchor())) EndFollowed();
    } catch (CatalogError const& error) {
      if (error.Code() != CatalogErrc::kNoSuchTrack) throw;
      EndFollowed();
    }
  }

  // Looks for the next track while the followed one falls, and hands over
  // to it once it holds; true when it took over.
  bool FollowIncoming() {
    std::int64_t const now = prints->Blocks(0).End();
    if (!incoming) {
      if (!followed->Falling(kNextSearchFallBlocks) || now - lastSearch < kStepBlocks) return false;
      // Another place of the same track first: the sooner a repetition
      // found at the wrong place is put right, the more of the right
      // place the stretch searched holds.
      if (Reanchor()) {
        lastSearch = now;
        return false;
      }
      SearchIncoming(now);
      return false;
    }
    TrackFollower& next = *incoming;
    next.Advance();
    next.Realign(next.CheckedEnd(), kRealignBlocks);
    next.Realign(next.CheckedEnd(), kRecentRealignBlocks, kRecentRealignMargin);
    if (next.CheckedEnd() < incomingConfirmAt) return false;
    if (!TakesOver(next, incomingConfirmAt - kConfirmBlocks, incomingConfirmAt)) {
      DropIncoming();
      return false;
    }
    HandOver();
    return true;
  }

  // Whether `next` matches over stream blocks [first, end), and better than
  // the track followed.
  bool TakesOver(TrackFollower& next, std::int64_t first, std::int64_t end) {
    double const errors = next.MeanErrors(first, end);
    return errors < next.Levels().ThresholdBits() && errors < followed->MeanErrors(first, end);
  }

  void SearchIncoming(std::int64_t now) {
    lastSearch = now;
    TrackFollower const& f = *followed;
    std::int64_t const first = std::max({now - kMaxSearchBlocks, f.StartBlock(), prints->Blocks(0).Begin()});
    if (now - first < kMinSearchBlocks) return;
    std::optional<StreamMatch> match =
        SearchStream(catalog(), *prints, first, now, options.minScore, 0, f.Track().id);
    if (!match) return;
    TrackFollower next(CatalogInternals::Store(catalog()), match->track, *prints, match->alignment,
                       match->levels);
    try {
      std::int64_t const end = prints->Blocks(match->alignment.phase).End();
      next.Realign(end, kRealignBlocks);
      next.Realign(end, kRecentRealignBlocks, kRecentRealignMargin);
      if (!TakesOver(next, end - kHoldingBlocks, end)) return;
      next.FindStart(end, std::max(prints->Blocks(next.Place().phase).Begin(), f.StartBlock()));
      if (Steady(next.Place().phase, next.StartBlock(), end)) return;
    } catch (CatalogError const& error) {
      if (error.Code() == CatalogErrc::kNoSuchTrack) return;
      throw;
    }
    incoming.emplace(std::move(next));
    incomingShared = shared;
    incomingConfirmAt = incoming->CheckedEnd() + kConfirmBlocks;
  }

  // How far a block's bit errors lie from its track's match level towards
  // its background: 0 where the track plays as well as it has, 1 where it
  // does not play. A track played at another speed or under another EQ
  // matches worse alone than one played as it is, so their errors are
  // compared on this scale.
  static double Unmatched(MatchLevels const& levels, int errors) {
    return (double(errors) - 64.0 * levels.match) / (64.0 * (levels.background - levels.match));
  }

  // The block where the incoming track takes over from the followed one:
  // where the followed track's unmatched share before it and the incoming
  // one's from it add up to the least. At a cut that is where the blocks
  // change; in a crossfade where the two tracks match equally, its middle.
  std::int64_t Crossing() {
    TrackFollower& out = *followed;
    TrackFollower& in = *incoming;
    std::int64_t const lowest =
        std::max({out.StartBlock() + 1, std::min(out.LastGoodBlock(), in.StartBlock()) - kCrossingBackBlocks,
                  prints->Blocks(out.Place().phase).Begin(), prints->Blocks(in.Place().phase).Begin()});
    std::int64_t const end = std::min(out.CheckedEnd(), in.CheckedEnd());
    double sum = 0.0;
    double least = 0.0;
    std::int64_t crossing = lowest;
    for (std::int64_t k = lowest; k < end; ++k) {
      sum += Unmatched(out.Levels(), out.FewestErrorsNear(k, kCrossingShifts)) -
             Unmatched(in.Levels(), in.FewestErrorsNear(k, kCrossingShifts, true));
      if (sum < least) {
        least = sum;
        crossing = k + 1;
      }
    }
    // A track that begins near the crossing begins there (its first blocks
    // were fingerprinted from silence and match nothing), and none begins
    // before its first block.
    std::int64_t const trackFirst = -in.Place().delta;
    if (trackFirst >= lowest && crossing - trackFirst <= kTrackHeadBlocks) crossing = trackFirst;
    return crossing;
  }

  void HandOver() {
    std::int64_t const crossing = Crossing();
    TrackFollower next = std::move(*incoming);
    std::shared_ptr<Catalog const> nextShared = std::move(incomingShared);
    DropIncoming();
    next.StartAt(crossing, next.CheckedEnd());
    bool const atTrackStart = crossing + next.Place().delta == 0;
    double const boundary =
        BlockTime(crossing - (atTrackStart ? 0 : kStartLagBlocks), next.Place().phase);
    EndFollowed(boundary, crossing);
    followed.emplace(std::move(next));
    followedShared = std::move(nextShared);
    followedFromStreamStart = false;
    Confirm();
  }

  // Long passages of a track may repeat, and the place found first may be
  // another repetition than the one playing: where the stream leaves the
  // place followed, the same track is searched again over the blocks since.
  // A place that also covers the time matched so far continues the segment
  // (with its offset); one that does not ends it, and the search goes on.
  std::int64_t ReanchorFrom(std::int64_t now) const {
    return std::max(followed->LastGoodBlock() - kRealignBlocks / 2, now - kMaxSearchBlocks);
  }

  // A place that ran past its track's end may be the other repetition of a
  // passage: it is searched for once the blocks since are enough.
  bool WaitsToReanchor() const {
    std::int64_t const now = prints->Blocks(0).End();
    return confirmed && followed->PastTrackEnd() && now - ReanchorFrom(now) < kMinSearchBlocks;
  }

  bool Reanchor() {
    TrackFollower const& f = *followed;
    std::int64_t const now = prints->Blocks(0).End();
    std::int64_t const first = ReanchorFrom(now);
    std::optional<StreamMatch> match =
        SearchStream(catalog(), *prints, first, now, options.minScore, f.Track().id);
    if (!match || std::llabs(match->alignment.delta - f.Place().delta) <= 3) return false;
    TrackFollower next(CatalogInternals::Store(catalog()), match->track, *prints, match->alignment,
                       match->levels);
    std::int64_t const end = prints->Blocks(match->alignment.phase).End();
    next.Realign(end, kRealignBlocks);
    next.FindStart(end, f.StartBlock());
    if (next.StartBlock() > f.LastGoodBlock()) return false;
    next.StartAt(f.StartBlock(), end);
    FollowIn(std::move(next));
    announced.offset = CurrentSegment().offset;  // the place announced was the other repetition
    return true;
  }

  void Search(std::int64_t now) {
    lastSearch = now;
    std::int64_t const first =
        std::max({searchFrom, now - kMaxSearchBlocks, prints->Blocks(0).Begin()});
    if (now - first < kMinSearchBlocks) return;
    std::optional<StreamMatch> match =
        SearchStream(catalog(), *prints, first, now, options.minScore);
    if (!match) return;
    TrackFollower follower(CatalogInternals::Store(catalog()), match->track, *prints,
                           match->alignment, match->levels);
    bool streamHead = false;
    try {
      std::int64_t const end = prints->Blocks(match->alignment.phase).End();
      follower.Realign(end, kRealignBlocks);
      follower.Realign(end, kRecentRealignBlocks, kRecentRealignMargin);
      if (follower.MeanErrors(end - kHoldingBlocks, end) >= follower.Levels().ThresholdBits())
        return;  // what matched has already stopped
      std::int64_t const lowest =
          std::max(prints->Blocks(follower.Place().phase).Begin(), previousEnd - kOverlapBlocks);
      follower.FindStart(end, lowest);
      if (follower.StartBlock() + follower.Place().delta <= kTrackHeadBlocks &&
          -follower.Place().delta >= lowest) {
        follower.StartAt(-follower.Place().delta, end);
      } else if (follower.StartBlock() <= kStreamHeadBlocks && lowest <= 0) {
        follower.StartAt(0, end);  // the stream's first blocks came from silence
        streamHead = true;
      }
      if (Steady(follower.Place().phase, follower.StartBlock(), end)) return;
    } catch (CatalogError const& error) {
      if (error.Code() == CatalogErrc::kNoSuchTrack) return;
      throw;
    }
    FollowIn(std::move(follower));
    followedFromStreamStart = streamHead;
    confirmed = false;
    confirmAt = followed->CheckedEnd() + kConfirmBlocks;
  }

  // Whether most of stream blocks [first, end) of `phase` repeat the block
  // before: digital silence or a steady tone, whose blocks say nothing of
  // the music. The silence after the last note of any track matches it.
  bool Steady(int phase, std::int64_t first, std::int64_t end) const {
    Ring<std::uint64_t> const& ring = prints->Blocks(phase);
    first = std::max(first, ring.Begin() + 1);
    std::int64_t repeats = 0;
    for (std::int64_t k = first; k < end; ++k) repeats += ring[k] == ring[k - 1];
    return 2 * repeats >= end - first;
  }

  void Confirm() {
    confirmed = true;
    Segment const segment = CurrentSegment();
    if (unknownOpen) {
      unknown.end = std::max(unknown.start, segment.start);
      Emit(SegmentEvent::kEnd, unknown);
      unknownOpen = false;
    }
    Emit(SegmentEvent::kStart, segment);
    announced = segment;
  }

  // Ends the followed segment where it was last matched, or at `boundary`
  // seconds (block `boundaryBlock`) where the next track took over.
  void EndFollowed(std::optional<double> boundary = std::nullopt, std::int64_t boundaryBlock = 0) {
    if (confirmed) {
      Segment segment = CurrentSegment();
      // At its own speed a segment keeps the start and offset it was
      // announced with: a later fit of the newest blocks nudges only the
      // framing. A drifting one tells where its start lies by its drift.
      if (segment.speed == 1.0 && announced.speed == 1.0) {
        segment.start = announced.start;
        segment.offset = announced.offset;
      }
      if (boundary) segment.end = std::max(segment.start, *boundary);
      Emit(SegmentEvent::kEnd, segment);
      previousEnd = boundary ? boundaryBlock : followed->LastGoodBlock() + 1;
      searchFrom = std::max(searchFrom, previousEnd);
      uncoveredFrom = segment.end;
    }
    DropFollowed();
    confirmed = false;
    lastSearch = std::numeric_limits<std::int64_t>::min() / 2;
  }

  void UpdateUnknown() {
    if (!options.reportUnknown || unknownOpen || (followed && confirmed)) return;
    double const now = prints->Seconds();
    // A track found now may have started up to the longest search before.
    double const settled = now - double(kMaxSearchBlocks) / kBlocksPerSecond;
    if (settled - uncoveredFrom < options.minUnknown) return;
    unknown = Segment();
    unknown.known = false;
    unknown.start = uncoveredFrom;
    unknown.end = now;
    unknownOpen = true;
    Emit(SegmentEvent::kStart, unknown);
  }

  void Advance() {
    fed = true;
    while (prints->Blocks(0).End() >= nextStep) {
      Step();
      nextStep += kStepBlocks;
    }
  }

  void Finish() {
    if (finished) return;
    finished = true;
    std::int64_t const now = prints->Blocks(0).End();
    if (followed) Follow();
    if (followed && incoming) {
      incoming->Advance();
      std::int64_t const end = incoming->CheckedEnd();
      if (TakesOver(*incoming, std::max(end - kConfirmBlocks, incoming->StartBlock()), end)) {
        HandOver();
      } else {
        DropIncoming();
      }
    }
    if (!followed && now > lastSearch) Search(now);
    if (followed && !confirmed) {
      followed->Advance();
      std::int64_t const end = followed->CheckedEnd();
      std::int64_t const from = std::max(end - kConfirmBlocks, followed->StartBlock());
      if (end > from && followed->MeanErrors(from, end) < followed->Levels().ThresholdBits())
        Confirm();
    }
    if (followed) EndFollowed();
    double const end = prints->Seconds();
    if (options.reportUnknown && !unknownOpen && end - uncoveredFrom >= options.minUnknown) {
      unknown = Segment();
      unknown.known = false;
      unknown.start = uncoveredFrom;
      unknown.end = end;
      unknownOpen = true;
      Emit(SegmentEvent::kStart, unknown);
    }
    if (unknownOpen) {
      unknown.end = std::max(unknown.start, end);
      Emit(SegmentEvent::kEnd, unknown);
      unknownOpen = false;
    }
  }
};

Monitor::Monitor(Catalog const& catalog, MonitorOptions const& options, SegmentCallback callback)
    : state_(std::make_unique<State>(catalog, options, std::move(callback), false)) {
  if (options.minScore < 0 || options.minScore > 99) Refuse("the minimum score must be 0 to 99");
  if (!(options.minUnknown >= 0.0)) Refuse("the shortest unknown stretch must be 0 s or more");
}

Monitor::Monitor(std::shared_ptr<Catalog const> catalog, MonitorOptions const& options,
                 SegmentCallback callback)
    : Monitor(*catalog, options, std::move(callback)) {
  state_->shared = std::move(catalog);
}

Monitor::~Monitor() = default;

void Monitor::UseCatalog(std::shared_ptr<Catalog const> catalog) {
  if (!catalog) Refuse("no catalog");
  state_->catalogOf = catalog.get();
  state_->shared = std::move(catalog);
}

void Monitor::Feed(void const* data, std::size_t bytes) {
  State& s = *state_;
  if (s.finished) Refuse("the input has already ended");
  if (s.blocksOnly) Refuse("this monitor takes blocks, not audio");
  if (data == nullptr && bytes > 0) Refuse("no samples");
  auto const* next = static_cast<unsigned char const*>(data);
  std::size_t const piece = s.prints->FramesForBlocks(kPieceBlocks) *
                            std::size_t(StreamLayout{s.options.sampleRate, s.options.channels,
                                                     s.options.sampleCode}
                                            .FrameBytes());
  while (bytes > 0) {
    std::size_t const take = std::min(bytes, piece);
    s.prints->Feed(next, take);
    s.Advance();
    next += take;
    bytes -= take;
  }
}

void Monitor::FeedBlocks(std::uint64_t const* words, std::size_t count) {
  State& s = *state_;
  if (s.finished) Refuse("the input has already ended");
  if (!s.blocksOnly && !s.fed) {
    // The first input decides: from now on this monitor takes blocks.
    s.prints = std::make_unique<StreamPrints>(kRingBlocks);
    s.blocksOnly = true;
  }
  if (!s.blocksOnly) Refuse("this monitor takes audio, not blocks");
  if (words == nullptr && count > 0) Refuse("no blocks");
  for (std::size_t i = 0; i < count; ++i) {
    s.prints->PushBlock(words[i]);
    s.Advance();
  }
}

void Monitor::Finish() { state_->Finish(); }

std::vector<MonitorEvent> Monitor::Poll() {
  std::vector<MonitorEvent> events;
  events.swap(state_->pending);
  return events;
}

double Monitor::Position() const { return state_->prints->Seconds(); }

std::size_t Monitor::RingBlocks() const { return kRingBlocks; }

std::size_t Monitor::MemoryBytes() const {
  State const& s = *state_;
  std::size_t bytes = sizeof(State) + s.prints->MemoryBytes() +
                      s.pending.capacity() * sizeof(MonitorEvent);
  if (s.followed) bytes += s.followed->MemoryBytes();
  if (s.incoming) bytes += s.incoming->MemoryBytes();
  return bytes;
}

namespace {

std::vector<Segment> Collect(Monitor& monitor, std::vector<Segment>& ended) {
  monitor.Finish();
  std::stable_sort(ended.begin(), ended.end(),
                   [](Segment const& a, Segment const& b) { return a.start < b.start; });
  return std::move(ended);
}

}  // namespace

std::vector<Segment> FindSegments(Catalog const& catalog, PcmAudio const& audio,
                                  MonitorOptions options) {
  options.sampleRate = audio.sampleRate;
  options.channels = audio.channels;
  options.sampleCode = 16;
  std::vector<Segment> ended;
  Monitor monitor(catalog, options, [&ended](MonitorEvent const& event) {
    if (event.kind == SegmentEvent::kEnd) ended.push_back(event.segment);
  });
  monitor.Feed(audio.samples, audio.frames * std::size_t(audio.channels) * sizeof(std::int16_t));
  return Collect(monitor, ended);
}

std::vector<Segment> FindSegments(Catalog const& catalog, BlockWords const& blocks,
                                  MonitorOptions const& options) {
  std::vector<Segment> ended;
  Monitor monitor(catalog, options, [&ended](MonitorEvent const& event) {
    if (event.kind == SegmentEvent::kEnd) ended.push_back(event.segment);
  });
  monitor.FeedBlocks(blocks.data(), blocks.size());
  return Collect(monitor, ended);
}

}  // namespace korvane::mirel::catalog
