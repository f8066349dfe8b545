#include <mirel/catalog/Catalog.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <mirel/catalog/CatalogError.h>
#include <mirel/core/ThreadCount.h>

#include "CandidateSearch.h"
#include "CatalogInternals.h"
#include "CatalogSnapshot.h"
#include "IndexFile.h"
#include "MatchVerifier.h"
#include "PairSearch.h"
#include "Parallel.h"
#include "PhasePrints.h"
#include "QueryPieces.h"
#include "SpeedSearch.h"

namespace korvane::mirel::catalog {

namespace {

// Candidates verified per round of votes.
constexpr int kCandidatesPerRound = 64;
constexpr int kCandidatesPerLaterRound = 320;
// The first stage verifies the windows of pair keys with at least kPairVotes
// votes (the best kPairCandidates of them); when none has that many, the
// best kLonePairCandidates.
constexpr int kPairCandidates = 8;
constexpr int kPairVotes = 2;
constexpr int kLonePairCandidates = 2;
// When the first print's vote finds no match, prints whose keys are its
// keys with their least reliable bit flipped, with their second least
// reliable, and with both, vote beside the other prints
// (WeakestKeyBitsFlipped). They read only the sub-lists of near sub-keys
// (KeyReach) in any catalog, and their 64 best windows of each width are
// verified: a probe's keys are guesses at the clip's, so among whole lists
// its true window ranks behind hundreds of chance ones, while among the
// near sub-lists, which keep about half the true votes at 3.5 % of the
// postings, it ranks near the top. The verification of candidates is what
// the probes cost.
std::vector<std::vector<int>> const kKeyProbeRanks = {{0}, {1}, {0, 1}};
constexpr bool kProbesReadNearSubKeys = true;
constexpr int kCandidatesPerProbe = 64;
constexpr int kMaxThreads = 256;
// A track that matches is searched whole for its best place when it holds
// at most this many blocks (68 minutes), among its kTrackCandidates places of
// most votes.
constexpr std::int64_t kMaxSettledBlocks = std::int64_t(1) << 16;
constexpr int kTrackCandidates = 4;
// The index file is rewritten when the blocks indexed only in memory reach
// an eighth of the catalog, or this many (about 4.5 hours).
constexpr std::int64_t kLargeMemoryBlocks = 1 << 18;
// While adding, the memory segments are written out when they reach half of
// the file's blocks or this many (about 18 hours).
constexpr std::int64_t kFlushMemoryBlocks = 1 << 20;
// A batch add writes the file when its memory segments reach half the
// file's blocks or this many (about 1,165 hours, 2 GB of index).
constexpr std::int64_t kBatchFlushBlocks = std::int64_t(1) << 26;
// The index file takes a new segment of at least this many blocks (4.5
// hours) after its own; a smaller one joins the file's newest segment.
constexpr std::int64_t kSmallestAppended = 1 << 18;
// The index file holds at most this many segments; a save that would pass
// it writes the file anew. The binary-counter rule of saves keeps a file
// to about log2(its blocks / the smallest save) segments, well below it.
constexpr std::size_t kMaxFileSegments = 24;
// A batch is indexed in parts of about this many blocks (73 hours), or less
// so that every thread has one.
constexpr std::uint64_t kBatchPartBlocks = 1 << 22;
constexpr std::uint64_t kMinPartBlocks = 1 << 16;
// A catalog holds segments of at most kMaxSegmentBlocks each; this bounds
// their sum (about 19 million hours).
constexpr std::uint64_t kMaxCatalogBlocks = (std::uint64_t(1) << 40) - 1;
constexpr std::size_t kMaxNameBytes = 65536;
// Queries up to 7 s are also searched undone from speeds a few per cent off.
// Longer ones follow a speed change through the drift of their offset (the
// verifier's path), and the sweep's eight more rounds of votes would cost a
// query that is not in a large catalog several times its search.
constexpr int kMaxSweptBlocks = 7 * kBlocksPerSecond;
constexpr int kMaxQueryBlocks = 1 << 20;
static_assert(kWarmUpBlocks == kQueryWarmUpBlocks, "one warm-up for the search and the API");

using Snapshot = std::shared_ptr<CatalogSnapshot const>;

std::int64_t FileBytes(std::string const& path) {
  struct stat info {};
  return !path.empty() && stat(path.c_str(), &info) == 0 ? std::int64_t(info.st_size) : 0;
}

[[noreturn]] void Refuse(std::string const& why) {
  throw CatalogError(CatalogErrc::kInvalidArgument, why);
}

void CheckNewTrack(NewTrack const& track) {
  if (track.name.empty()) Refuse("a track needs a name");
  if (track.name.size() > kMaxNameBytes)
    Refuse("a track name may have at most " + std::to_string(kMaxNameBytes) + " bytes");
  if (track.blocks.size() < std::size_t(kMinTrackBlocks)) Refuse("the fingerprint has no blocks");
  if (track.blocks.size() > kMaxSegmentBlocks)
    throw CatalogError(CatalogErrc::kFull, "the fingerprint is longer than a catalog holds");
}

unsigned ThreadsFor(int requested) {
  if (requested > 0) return unsigned(requested);
  return DefaultThreadCount();
}

#ifndef NDEBUG
// The parts are consecutive, cover every item, and each holds at least one
// item and at most kMaxSegmentBlocks blocks (every item is that short).
bool PartsCoverInOrder(std::vector<std::pair<std::size_t, std::size_t>> const& parts,
                       std::vector<std::uint64_t> const& sizes) {
  std::size_t next = 0;
  for (auto const& [begin, end] : parts) {
    if (begin != next || end <= begin) return false;
    std::uint64_t blocks = 0;
    for (std::size_t i = begin; i < end; ++i) blocks += sizes[i];
    if (blocks > kMaxSegmentBlocks) return false;
    next = end;
  }
  return next == sizes.size();
}
#endif

// Consecutive runs of `sizes` of about `target` (at least one item, at most
// kMaxSegmentBlocks): [begin, end) index pairs.
std::vector<std::pair<std::size_t, std::size_t>> Parts(std::vector<std::uint64_t> const& sizes,
                                                       std::uint64_t target) {
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  std::uint64_t blocks = 0;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    if (i > begin && (blocks + sizes[i] > kMaxSegmentBlocks || blocks >= target)) {
      parts.emplace_back(begin, i);
      begin = i;
      blocks = 0;
    }
    blocks += sizes[i];
  }
  if (begin < sizes.size()) parts.emplace_back(begin, sizes.size());
  assert(PartsCoverInOrder(parts, sizes));
  return parts;
}

std::uint64_t PartTarget(std::uint64_t blocks, unsigned threads) {
  return std::clamp<std::uint64_t>(blocks / threads + 1, kMinPartBlocks, kBatchPartBlocks);
}

// Segments of stored tracks, in order, built on `threads` threads, each
// reading the blocks of its part only.
std::vector<std::shared_ptr<IndexSegment const>> BuildStoredSegments(
    CatalogStore& store, std::vector<TrackInfo const*> const& tracks, unsigned threads) {
  std::vector<std::uint64_t> sizes;
  std::uint64_t total = 0;
  for (TrackInfo const* track : tracks) {
    sizes.push_back(std::uint64_t(track->blockCount));
    total += std::uint64_t(track->blockCount);
  }
  auto const parts = Parts(sizes, PartTarget(total, threads));
  std::vector<std::shared_ptr<IndexSegment const>> segments(parts.size());
  RunParallel(parts.size(), threads, [&](std::size_t p) {
    std::vector<BlockWords> blocks;
    for (std::size_t i = parts[p].first; i < parts[p].second; ++i)
      blocks.push_back(store.ReadAllBlocks(tracks[i]->id));
    std::vector<IndexInput> inputs;
    for (std::size_t i = parts[p].first; i < parts[p].second; ++i)
      inputs.push_back(IndexInput{tracks[i]->id, &blocks[i - parts[p].first]});
    segments[p] = IndexSegment::Build(inputs);
  });
  return segments;
}

// The merges that make the live tracks of `parts` into as few segments as
// hold them (each at most kMaxSegmentBlocks), tracks in order.
std::vector<SegmentMerge> PlanMerges(std::vector<IndexSegment const*> const& parts,
                                     std::function<bool(std::int64_t)> const& live) {
  struct Group {
    std::vector<IndexSegment const*> parts;
    std::unordered_set<std::int64_t> ids;
    std::uint64_t blocks = 0;
  };
  std::vector<Group> groups(1);
  for (IndexSegment const* part : parts) {
    for (SegmentTrack const& track : part->Tracks()) {
      if (!live(track.id)) continue;
      if (groups.back().blocks + track.count > kMaxSegmentBlocks) groups.emplace_back();
      Group& group = groups.back();
      if (group.parts.empty() || group.parts.back() != part) group.parts.push_back(part);
      group.ids.insert(track.id);
      group.blocks += track.count;
    }
  }
  std::vector<SegmentMerge> merges;
  if (groups.size() == 1) {
    merges.emplace_back(groups.front().parts, live);
    return merges;
  }
  for (Group const& group : groups) {
    auto const& ids = group.ids;
    merges.emplace_back(group.parts, [&ids](std::int64_t id) { return ids.count(id) > 0; });
  }
  return merges;
}

void CheckQuery(std::size_t blocks, IdentifyOptions const& options) {
  if (options.maxMatches < 1) Refuse("the number of matches must be 1 or more");
  if (options.minScore < 0 || options.minScore > 99) Refuse("the minimum score must be 0 to 99");
  if (!(options.minEvidence >= 0.0 && options.minEvidence <= 100.0))
    Refuse("the minimum evidence must be 0 to 100");
  if (options.threads < 1 || options.threads > kMaxThreads)
    Refuse("the threads of a query must be 1 to " + std::to_string(kMaxThreads));
  if (!(options.maxSpeed >= 0.0 && options.maxSpeed <= kLargestMaxSpeed))
    Refuse("the largest speed change must be 0 to " + std::to_string(kLargestMaxSpeed).substr(0, 4));
  if (blocks == 0) Refuse("the query has no blocks");
  if (blocks < std::size_t(kMinQueryBlocks))
    Refuse("the query is too short: " + std::to_string(blocks) + " blocks (" +
           std::to_string(double(blocks) / kBlocksPerSecond).substr(0, 5) + " s); identify needs " +
           std::to_string(kMinQueryBlocks / kBlocksPerSecond) + " s");
  if (blocks > std::size_t(kMaxQueryBlocks))
    Refuse("the query is too long: at most " +
           std::to_string(kMaxQueryBlocks / kBlocksPerSecond / 3600) + " hours");
}

Match ToMatch(TrackInfo const& track, Verification const& verification) {
  Match match;
  match.track = track;
  match.offset = verification.offsetSeconds;
  match.offsetBlocks = std::llround(verification.offsetSeconds * kBlocksPerSecond);
  match.score = verification.Score();
  match.bitErrorRate = verification.BitErrorRate();
  match.duration = double(verification.overlapBlocks) / kBlocksPerSecond;
  match.evidence = verification.Evidence();
  match.speed = verification.Tempo();
  return match;
}

// Whether one of the matches has at least the default evidence.
bool AnySure(std::vector<Match> const& matches) {
  return std::any_of(matches.begin(), matches.end(),
                     [](Match const& m) { return m.evidence >= kDefaultMinEvidence; });
}

bool Ranks(Match const& a, Match const& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.evidence > b.evidence;
}

#ifndef NDEBUG
// A query is reported at most once in each track.
bool OnePerTrack(std::vector<Match> const& matches) {
  for (std::size_t i = 0; i < matches.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (matches[i].track.id == matches[j].track.id) return false;
  return true;
}
#endif

// The matches to report, best first, at most `limit`: doubtful ones (below
// the default evidence) only when none reaches it, so that the answer does
// not depend on which other tracks share the catalog (a catalog without the
// sure match's track would go on and meet other doubtful candidates).
std::vector<Match> Reported(std::vector<Match> matches, int limit) {
  bool const sure = std::any_of(matches.begin(), matches.end(), [](Match const& m) {
    return m.evidence >= kDefaultMinEvidence;
  });
  if (sure)
    matches.erase(std::remove_if(matches.begin(), matches.end(),
                                 [](Match const& m) { return m.evidence < kDefaultMinEvidence; }),
                  matches.end());
  std::stable_sort(matches.begin(), matches.end(), Ranks);
  if (matches.size() > std::size_t(limit)) matches.resize(std::size_t(limit));
  assert(OnePerTrack(matches));
  return matches;
}

// The matches of two searches of one query: one per track (the better one),
// reported as above.
std::vector<Match> Merged(std::vector<Match> matches, std::vector<Match> const& more,
                          int limit) {
  for (Match const& match : more) {
    auto same = std::find_if(matches.begin(), matches.end(),
                             [&](Match const& m) { return m.track.id == match.track.id; });
    if (same == matches.end()) {
      matches.push_back(match);
    } else if (Ranks(match, *same)) {
      *same = match;
    }
  }
  return Reported(std::move(matches), limit);
}

}  // namespace

struct Catalog::State {
  std::unique_ptr<CatalogStore> store;
  std::string indexPath;
  mutable std::mutex snapshotMutex;
  Snapshot snapshot;
  std::mutex writerMutex;
  bool indexBehind = false;  // the index file lacks changes the catalog has
  // The store's generation the snapshot shows, or 0 when that is not known
  // (another process may have changed the store meanwhile).
  std::uint64_t generation = 0;
  IndexFileContents mappedFile;  // what the snapshot's mapped segments came from

  Snapshot Current() const {
    std::lock_guard<std::mutex> lock(snapshotMutex);
    return snapshot;
  }
  void Publish(Snapshot next) {
    std::lock_guard<std::mutex> lock(snapshotMutex);
    snapshot = std::move(next);
  }

  void Load();
  void LoadCurrent(IndexFileContents file);
  void SaveIndexLocked();
  void Followed(std::uint64_t previous, std::uint64_t next) {
    generation = previous == generation ? next : 0;
  }
  std::vector<AddOutcome> AddAll(std::vector<NewTrack>& tracks, AddMode mode,
                                 AddOptions const& options);
  bool MemoryIsLarge(CatalogSnapshot const& view, std::int64_t floor) const;
  void CompactMemorySegments(CatalogSnapshot& view) const;
  class Search;
  // The stages of a search: the pair keys and, while they find nothing
  // sure, the 16-bit votes.
  enum class Stages { kAll, kPairsOnly };
  std::vector<Match> Identify(std::vector<QueryPrint> const& prints, IdentifyOptions const& options,
                              Stages stages = Stages::kAll) const;
  std::vector<Match> Identify(Snapshot const& view, std::vector<QueryPrint> const& prints,
                              IdentifyOptions const& options, Stages stages = Stages::kAll) const;
  std::vector<Match> IdentifyInPieces(std::vector<QueryPrint> const& prints,
                                      IdentifyOptions const& options) const;
};

// The live tracks from the store; the index file for the tracks it covers
// and a segment built here for the others. A file track counts only when
// the store's track of that id has its block count and checksum: a catalog
// restored from a backup may give an id again to another fingerprint.
void Catalog::State::Load() {
  generation = store->Generation();
  IndexFileContents file;
  if (!indexPath.empty()) file = MapIndexFile(indexPath, store->CatalogId());
  if (generation != 0 && file.generation == generation && !file.segments.empty()) {
    LoadCurrent(std::move(file));
    return;
  }
  auto view = std::make_shared<CatalogSnapshot>();
  for (TrackInfo& track : store->ListTracks()) {
    view->liveBlocks += track.blockCount;
    view->tracks.push_back(std::make_shared<TrackInfo const>(std::move(track)));
  }
  if (store->Generation() != generation) generation = 0;
  std::unordered_set<std::int64_t> covered;
  std::int64_t fileBlocks = 0;
  for (auto const& segment : file.segments) {
    fileBlocks += segment->BlockCount();
    for (SegmentTrack const& track : segment->Tracks()) {
      TrackInfo const* live = view->Known(track.id);
      bool const same = live == nullptr || (live->blockCount == track.count &&
                                            live->checksum == track.checksum);
      if (!same || !covered.insert(track.id).second) {
        file.segments.clear();  // not this catalog's index after all
        covered.clear();
        break;
      }
    }
    if (file.segments.empty()) break;
  }
  std::vector<TrackInfo const*> missing;
  for (auto const& track : view->tracks)
    if (!covered.count(track->id)) missing.push_back(track.get());
  view->segments = file.segments;
  view->mappedSegments = file.segments.size();
  mappedFile = file;
  if (file.segments.empty()) fileBlocks = 0;
  for (auto& segment : BuildStoredSegments(*store, missing, ThreadsFor(0)))
    view->segments.push_back(std::move(segment));
  indexBehind = !missing.empty() || fileBlocks != view->liveBlocks;
  Publish(std::move(view));
}

// The file was written at the store's generation, from exactly its live
// tracks: they are the file's, and their rows are read when needed.
void Catalog::State::LoadCurrent(IndexFileContents file) {
  auto view = std::make_shared<CatalogSnapshot>();
  for (auto const& segment : file.segments) {
    for (SegmentTrack const& track : segment->Tracks()) {
      TrackInfo known;
      known.id = track.id;
      known.blockCount = track.count;
      known.checksum = track.checksum;
      view->liveBlocks += track.count;
      view->tracks.push_back(std::make_shared<TrackInfo const>(std::move(known)));
    }
  }
  std::sort(view->tracks.begin(), view->tracks.end(),
            [](auto const& a, auto const& b) { return a->id < b->id; });
  view->rows = std::make_shared<TrackRows const>(*store, generation);
  view->segments = file.segments;
  view->mappedSegments = file.segments.size();
  mappedFile = std::move(file);
  indexBehind = false;
  Publish(std::move(view));
}

bool Catalog::State::MemoryIsLarge(CatalogSnapshot const& view, std::int64_t floor) const {
  std::int64_t const memory = view.MemoryBlocks();
  std::int64_t const dead = view.IndexedBlocks() - view.liveBlocks;
  return memory + dead >= std::min(floor, std::max<std::int64_t>(1, view.liveBlocks / 8));
}

// Keeps the memory segments few: the newest is merged into the one before
// while it has at least half its blocks, as in a binary counter, and the two
// fit one segment.
void Catalog::State::CompactMemorySegments(CatalogSnapshot& view) const {
  std::size_t const first = view.mappedSegments;
  auto live = [&view](std::int64_t id) { return view.Contains(id); };
  while (view.segments.size() >= first + 2) {
    IndexSegment const& last = *view.segments.back();
    IndexSegment const& before = *view.segments[view.segments.size() - 2];
    if (std::uint64_t(last.BlockCount()) * 2 < before.BlockCount() ||
        std::uint64_t(last.BlockCount()) + before.BlockCount() > kMaxSegmentBlocks)
      break;
    auto merged = IndexSegment::Merge({&before, &last}, live);
    view.segments.pop_back();
    view.segments.back() = std::move(merged);
  }
}

// How many of the file's segments `file` stay when `tailBlocks` of memory
// segments are saved after them: as in a binary counter, the newest file
// segment joins the saved tail while the tail holds at least half its
// blocks (`joinOne`: the newest joins whatever its size) and the two fit one
// segment, so the file keeps about log2(blocks / smallest save) segments
// whatever the pattern of adds and saves.
static std::size_t KeptFileSegments(std::vector<IndexSegment const*> const& file,
                             std::uint64_t tailBlocks, bool joinOne) {
  std::size_t keep = file.size();
  while (keep > 0) {
    std::uint64_t const before = file[keep - 1]->BlockCount();
    bool const forced = joinOne && keep == file.size();
    if ((!forced && tailBlocks * 2 < before) || tailBlocks + before > kMaxSegmentBlocks) break;
    tailBlocks += before;
    --keep;
  }
  return keep;
}

// Writes the memory segments, merged with the file's newest segments by the
// binary-counter rule, after the file's others when the file still serves
// (few of its blocks removed, little dead space), else the file anew from
// every live track.
void Catalog::State::SaveIndexLocked() {
  Snapshot current = Current();
  auto view = std::make_shared<CatalogSnapshot>(*current);
  auto live = [&view](std::int64_t id) { return view->Contains(id); };
  std::vector<IndexSegment const*> const parts = current->SegmentPointers();
  unsigned const threads = ThreadsFor(0);
  IndexFileContents written;
  if (!indexPath.empty()) {
    bool const storeUnchanged = store->Generation() == generation;
    std::size_t const mapped = current->mappedSegments;
    std::int64_t dead = 0;
    for (std::size_t s = 0; s < mapped; ++s)
      for (SegmentTrack const& track : parts[s]->Tracks()) dead += live(track.id) ? 0 : track.count;
    std::vector<IndexSegment const*> const memory(parts.begin() + std::ptrdiff_t(mapped), parts.end());
    // A segment costs its table of slot starts (1 MB): a small one joins
    // the file's newest segment unless the file is too large for it.
    std::int64_t const memoryBlocks = current->MemoryBlocks();
    std::int64_t const fileBlocks = current->IndexedBlocks() - memoryBlocks;
    bool const worthASegment = memoryBlocks >= kSmallestAppended || fileBlocks >= kBatchFlushBlocks;
    // Replaced segments stay in the file as dead space until it is written
    // anew, which happens when they fill half of it.
    bool const appendable = mapped > 0 && mappedFile.segments.size() == mapped && !memory.empty() &&
                            dead * 8 <= current->liveBlocks &&
                            std::int64_t(mappedFile.deadBytes) * 2 <= FileBytes(indexPath);
    if (appendable) {
      std::vector<IndexSegment const*> const file(parts.begin(), parts.begin() + std::ptrdiff_t(mapped));
      std::size_t const keep = KeptFileSegments(file, std::uint64_t(memoryBlocks), !worthASegment);
      std::vector<IndexSegment const*> const tail(parts.begin() + std::ptrdiff_t(keep), parts.end());
      std::vector<SegmentMerge> const merges = PlanMerges(tail, live);
      // A file that still holds removed tracks does not name the live ones.
      std::uint64_t const stamp = storeUnchanged && dead == 0 ? generation : 0;
      if (keep + merges.size() <= kMaxFileSegments &&
          AppendIndexFile(indexPath, mappedFile, keep, stamp, merges, threads)) {
        written = MapIndexFile(indexPath, store->CatalogId());
        if (written.segments.size() != keep + merges.size()) written = IndexFileContents();
      }
    }
    if (written.segments.empty()) {
      std::vector<SegmentMerge> const merges = PlanMerges(parts, live);
      WriteIndexFile(indexPath, store->CatalogId(), storeUnchanged ? generation : 0, merges,
                     threads);
      written = MapIndexFile(indexPath, store->CatalogId());
      if (written.segments.size() != merges.size()) written = IndexFileContents();
    }
  }
  mappedFile = written;
  view->mappedSegments = written.segments.size();
  if (written.segments.empty()) {
    view->segments.clear();
    for (SegmentMerge const& merge : PlanMerges(parts, live))
      view->segments.push_back(IndexSegment::Merge(merge));
  } else {
    view->segments = written.segments;
  }
  indexBehind = false;
  Publish(std::move(view));
}

// The candidates of one query verified against the store: the matches, one
// per track, and whether one of them has at least the default evidence.
class Catalog::State::Search {
 public:
  Search(State const& state, CatalogSnapshot const& view, std::vector<QueryPrint> const& prints,
         IdentifyOptions const& options)
      : state_(state), view_(view), prints_(prints), options_(options) {
    for (QueryPrint const& print : prints) {
      longest_ = std::max(longest_, print.words.size());
      queries_.push_back(CandidateQuery{&print.words, print.warmUpBlocks, 0});
    }
    tolerance_ = SearchWindowFor(longest_).tolerance;
  }

  void Try(std::vector<Candidate> const& candidates) {
    for (Candidate const& candidate : candidates) Try(candidate);
  }

  bool Confident() const { return confident_; }
  int Verified() const { return verified_; }

  std::vector<Match> Matches() const {
    std::vector<Match> matches;
    for (Found const& f : found_) matches.push_back(ToMatch(*f.track, f.verification));
    return Reported(std::move(matches), options_.maxMatches);
  }

 private:
  struct Found {
    TrackInfo const* track;
    Verification verification;
  };

  // The verification kept of a track met at several candidates: the most
  // sigmas below chance, then the smaller offset, whatever order they came in.
  static bool Better(Verification const& a, Verification const& b) {
    if (a.ChanceSigmas() != b.ChanceSigmas()) return a.ChanceSigmas() > b.ChanceSigmas();
    return a.offsetBlocks < b.offsetBlocks;
  }

  void Try(Candidate const& candidate) {
    if (settled_.count(candidate.trackId) != 0) return;
    std::vector<std::int64_t>& offsets = tried_[candidate.trackId];
    bool const seen = std::any_of(offsets.begin(), offsets.end(), [&](std::int64_t offset) {
      return std::llabs(offset - candidate.offset) <= tolerance_;
    });
    if (seen) return;
    offsets.push_back(candidate.offset);
    ++verified_;
    TrackInfo const* track = view_.Find(candidate.trackId);
    auto read = [&](Candidate const& at) {
      ExcerptRange const range = ExcerptFor(at, longest_);
      return TrackExcerpt{range.first, track->blockCount,
                          state_.store->ReadBlocks(track->id, range.first, range.count)};
    };
    auto isMatch = [&](Verification const& v) {
      return IsMatch(v, options_.minScore, options_.minEvidence);
    };
    Verification verification;
    try {
      verification = VerifyCentred(prints_, candidate, read, isMatch, options_.minEvidence);
      if (!isMatch(verification)) return;
      verification = Settled(*track, verification, isMatch);
    } catch (CatalogError const& error) {
      if (error.Code() == CatalogErrc::kNoSuchTrack) return;  // removed meanwhile
      throw;
    }
    bool const sure = IsMatch(verification, options_.minScore, kDefaultMinEvidence);
    // A doubtful match (a search for them goes on) leaves the track open to
    // the later candidates, which may reach a sure place of it.
    if (sure) settled_.insert(track->id);
    confident_ = confident_ || sure;
    auto same = std::find_if(found_.begin(), found_.end(),
                             [&](Found const& f) { return f.track->id == track->id; });
    if (same == found_.end()) {
      found_.push_back(Found{track, verification});
    } else if (Better(verification, same->verification)) {
      same->verification = verification;
    }
  }

  // The match of a track once a candidate of it is a match: the best
  // (Better) of it and of the places the first print's keys point at in the
  // whole track (FindTrackCandidates), verified. So which repeat of a
  // passage a track is reported at depends on the query and the track, not
  // on the candidate that led to the track nor on the other tracks that
  // competed for the candidates: shards of a catalog report a track as the
  // whole catalog does. A track longer than kMaxSettledBlocks keeps the
  // match found.
  template <class IsMatch>
  Verification Settled(TrackInfo const& track, Verification const& found, IsMatch const& isMatch) {
    if (track.blockCount > kMaxSettledBlocks) return found;
    BlockWords const words = state_.store->ReadBlocks(track.id, 0, track.blockCount);
    auto read = [&](Candidate const& at) {
      ExcerptRange const range = ExcerptFor(at, longest_);
      std::int64_t const size = std::int64_t(words.size());
      std::int64_t const first = std::min(range.first, size);
      std::int64_t const end = std::min(range.first + range.count, size);
      return TrackExcerpt{first, track.blockCount,
                          BlockWords(words.begin() + first, words.begin() + end)};
    };
    Verification best = found;
    std::vector<CandidateQuery> const first(queries_.begin(), queries_.begin() + 1);
    for (Candidate const& place : FindTrackCandidates(first, track.id, words, kTrackCandidates)) {
      // A place at the match found is that match: centring makes every
      // candidate near an offset give the same one.
      if (std::llabs(place.offset - found.offsetBlocks) <= tolerance_) continue;
      Verification const verification = VerifyCentred(prints_, place, read, isMatch, options_.minEvidence);
      if (isMatch(verification) && Better(verification, best)) best = verification;
    }
    return best;
  }

  State const& state_;
  CatalogSnapshot const& view_;
  std::vector<QueryPrint> const& prints_;
  std::vector<CandidateQuery> queries_;
  std::unordered_set<std::int64_t> settled_;  // tracks with a sure match, searched whole
  IdentifyOptions const& options_;
  std::size_t longest_ = 0;
  int tolerance_ = 0;
  std::unordered_map<std::int64_t, std::vector<std::int64_t>> tried_;  // offsets by track
  int verified_ = 0;
  std::vector<Found> found_;
  bool confident_ = false;
};

std::vector<Match> Catalog::State::Identify(std::vector<QueryPrint> const& prints,
                                            IdentifyOptions const& options, Stages stages) const {
  return Identify(Current(), prints, options, stages);
}

std::vector<Match> Catalog::State::Identify(Snapshot const& view,
                                            std::vector<QueryPrint> const& prints,
                                            IdentifyOptions const& options, Stages stages) const {
  std::vector<IndexSegment const*> const segments = view->SegmentPointers();
  auto live = [&view](std::int64_t id) { return view->Contains(id); };
  Search search(*this, *view, prints, options);
  std::vector<CandidateQuery> queries;
  for (QueryPrint const& print : prints)
    queries.push_back(CandidateQuery{&print.words, print.warmUpBlocks,
                                     &print == &prints.front() ? kCandidatesPerRound
                                                               : kCandidatesPerLaterRound});
  // The pair keys: a few candidates, enough for most queries.
  std::vector<Candidate> pairs = FindPairCandidates(queries, segments, live, kPairCandidates);
  bool const agreed = !pairs.empty() && pairs.front().votes >= kPairVotes;
  pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                             [&](Candidate const& c) { return agreed && c.votes < kPairVotes; }),
              pairs.end());
  if (!agreed && pairs.size() > std::size_t(kLonePairCandidates)) pairs.resize(kLonePairCandidates);
  search.Try(pairs);
  int const pairCandidates = search.Verified();
  if (options.statistics != nullptr) options.statistics->pairCandidates += pairCandidates;
  if (search.Confident()) {
    if (options.statistics != nullptr) options.statistics->settledByPairs = true;
    return search.Matches();
  }
  if (stages == Stages::kPairsOnly) return search.Matches();
  // The 16-bit keys: the first print alone, then, while no match of at
  // least the default evidence is found (a search for doubtful matches goes
  // on), the other prints in one pass. The first print finds most of the
  // clips the pairs miss, so they do not wait for the others' votes.
  std::vector<CandidateQuery> const first(queries.begin(), queries.begin() + 1);
  std::vector<CandidateQuery> others(queries.begin() + 1, queries.end());
  std::vector<BlockWords> probes;
  if (prints.front().reliable.size() == prints.front().words.size()) {
    probes.reserve(kKeyProbeRanks.size());
    for (std::vector<int> const& ranks : kKeyProbeRanks) {
      probes.push_back(WeakestKeyBitsFlipped(prints.front().words, prints.front().reliable, ranks));
      others.push_back(CandidateQuery{&probes.back(), prints.front().warmUpBlocks,
                                      kCandidatesPerProbe, kProbesReadNearSubKeys});
    }
  }
  for (std::vector<CandidateQuery> const* round : {&first, &std::as_const(others)}) {
    if (round->empty()) continue;
    for (std::vector<Candidate> const& candidates :
         FindCandidatesOfPrints(*round, segments, live, VoteWindows::kDriftAndNarrow, options.threads)) {
      search.Try(candidates);
      if (search.Confident()) break;
    }
    if (search.Confident()) break;
  }
  if (options.statistics != nullptr)
    options.statistics->voteCandidates += search.Verified() - pairCandidates;
  return search.Matches();
}

// A long query, piece by piece (QueryPieces.h), all against one snapshot:
// the pieces spread over the query's threads, each voting on one.
std::vector<Match> Catalog::State::IdentifyInPieces(std::vector<QueryPrint> const& prints,
                                                    IdentifyOptions const& options) const {
  std::vector<QueryPiece> const pieces = PiecesOf(prints.front().words.size());
  if (pieces.size() == 1) return Identify(prints, options);
  Snapshot const view = Current();
  std::vector<PieceMatches> found(pieces.size());
  std::vector<SearchStatistics> statistics(pieces.size());
  RunParallel(pieces.size(), unsigned(options.threads), [&](std::size_t i) {
    IdentifyOptions each = options;
    each.threads = 1;
    each.statistics = &statistics[i];
    found[i].piece = pieces[i];
    found[i].matches = Identify(view, PiecePrints(prints, pieces[i]), each);
  });
  int sureTracks = 0;
  std::vector<Match> matches = CombinePieces(found, &sureTracks);
  if (SearchStatistics* total = options.statistics) {
    bool settled = true;
    for (SearchStatistics const& piece : statistics) {
      total->pairCandidates += piece.pairCandidates;
      total->voteCandidates += piece.voteCandidates;
      settled = settled && piece.settledByPairs;
    }
    total->settledByPairs = settled;
    total->pieces += int(pieces.size());
    total->pieceTracks = std::max(total->pieceTracks, sureTracks);
  }
  return Reported(std::move(matches), options.maxMatches);
}

std::shared_ptr<CatalogSnapshot const> CatalogInternals::Snapshot(Catalog const& catalog) {
  return catalog.state_->Current();
}

CatalogStore& CatalogInternals::Store(Catalog const& catalog) { return *catalog.state_->store; }

std::unique_ptr<Catalog> Catalog::Open(std::string const& path, OpenMode mode) {
  return std::make_unique<Catalog>(OpenSqliteStore(path, mode));
}

Catalog::Catalog(std::unique_ptr<CatalogStore> store) : state_(std::make_unique<State>()) {
  if (!store) Refuse("a catalog needs a store");
  state_->store = std::move(store);
  state_->indexPath = state_->store->IndexFilePath();
  if (state_->store->Writable() && !state_->indexPath.empty())
    RemoveStaleIndexTemporaries(state_->indexPath);
  state_->Load();
  // A catalog open read-only writes nothing beside it: its index is built in
  // memory when the file is not current.
  if (state_->store->Writable() && state_->indexBehind && state_->MemoryIsLarge(*state_->Current(), kLargeMemoryBlocks)) {
    std::lock_guard<std::mutex> lock(state_->writerMutex);
    try {
      state_->SaveIndexLocked();
    } catch (CatalogError const&) {
      // The index file is a cache: a read-only place only costs the rebuild.
    }
  }
}

Catalog::~Catalog() {
  if (!state_->store->Writable() || !state_->indexBehind) return;
  try {
    std::lock_guard<std::mutex> lock(state_->writerMutex);
    if (state_->MemoryIsLarge(*state_->Current(), kLargeMemoryBlocks)) state_->SaveIndexLocked();
  } catch (...) {
    // Never thrown from a destructor; the next open rebuilds what is missing.
  }
}

TrackInfo Catalog::Add(NewTrack const& track, AddMode mode) {
  CheckNewTrack(track);
  std::lock_guard<std::mutex> lock(state_->writerMutex);
  Snapshot current = state_->Current();
  if (std::uint64_t(current->IndexedBlocks()) + track.blocks.size() > kMaxCatalogBlocks)
    throw CatalogError(CatalogErrc::kFull, state_->store->Location() + ": the catalog is full (" +
                                               std::to_string(kMaxCatalogBlocks) + " blocks)");
  AddedTrack added = state_->store->AddTrack(track, mode == AddMode::kReplace);
  state_->Followed(added.previousGeneration, added.generation);
  auto view = std::make_shared<CatalogSnapshot>(*current);
  if (added.replacedId != 0) {
    auto& tracks = view->tracks;
    auto place = std::find_if(tracks.begin(), tracks.end(),
                              [&](auto const& t) { return t->id == added.replacedId; });
    if (place != tracks.end()) {
      view->liveBlocks -= (*place)->blockCount;
      tracks.erase(place);
    }
  }
  view->tracks.push_back(std::make_shared<TrackInfo const>(added.track));
  view->liveBlocks += added.track.blockCount;
  view->segments.push_back(IndexSegment::Build({IndexInput{added.track.id, &track.blocks}}));
  state_->CompactMemorySegments(*view);
  state_->indexBehind = true;
  state_->Publish(view);
  std::int64_t const fileBlocks =
      view->IndexedBlocks() - view->MemoryBlocks();
  if (view->MemoryBlocks() >= std::max(kFlushMemoryBlocks, fileBlocks / 2) &&
      !state_->indexPath.empty())
    state_->SaveIndexLocked();
  return added.track;
}

std::vector<AddOutcome> Catalog::AddAll(std::vector<NewTrack> tracks, AddMode mode,
                                        AddOptions const& options) {
  std::lock_guard<std::mutex> lock(state_->writerMutex);
  return state_->AddAll(tracks, mode, options);
}

// Parts of the batch are indexed on the threads, at most a few parts ahead
// of the writer, which commits the tracks of each part in order and then
// publishes them with the part's segment. The tracks the store refuses keep
// their postings under id 0, which no track has: dead, like removed ones,
// until the next merge leaves them out.
std::vector<AddOutcome> Catalog::State::AddAll(std::vector<NewTrack>& tracks, AddMode mode,
                                               AddOptions const& options) {
  if (!store->Writable()) Refuse(store->Location() + ": the catalog is open read-only");
  std::vector<AddOutcome> outcomes(tracks.size());
  std::vector<bool> valid(tracks.size(), false);
  std::vector<std::uint64_t> sizes(tracks.size(), 0);
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    try {
      CheckNewTrack(tracks[i]);
      valid[i] = true;
      sizes[i] = tracks[i].blocks.size();
      total += sizes[i];
    } catch (CatalogError const& error) {
      outcomes[i].error = error.Code();
      outcomes[i].message = error.what();
    }
  }
  if (std::uint64_t(Current()->IndexedBlocks()) + total > kMaxCatalogBlocks)
    throw CatalogError(CatalogErrc::kFull, store->Location() + ": the catalog is full (" +
                                               std::to_string(kMaxCatalogBlocks) + " blocks)");
  unsigned const threads = ThreadsFor(options.threads);
  auto const parts = Parts(sizes, PartTarget(total, threads));

  std::vector<std::shared_ptr<IndexSegment const>> built(parts.size());
  std::mutex builtMutex;
  std::condition_variable builtChanged;
  std::size_t committedParts = 0;
  bool stop = false;
  std::exception_ptr failure;
  std::size_t nextPart = 0;
  auto build = [&] {
    for (;;) {
      std::size_t p;
      {
        std::unique_lock<std::mutex> guard(builtMutex);
        builtChanged.wait(guard, [&] {
          return stop || nextPart >= parts.size() || nextPart < committedParts + threads + 1;
        });
        if (stop || nextPart >= parts.size()) return;
        p = nextPart++;
      }
      std::shared_ptr<IndexSegment const> segment;
      try {
        std::vector<IndexInput> inputs;
        for (std::size_t i = parts[p].first; i < parts[p].second; ++i)
          if (valid[i]) inputs.push_back(IndexInput{0, &tracks[i].blocks});
        segment = IndexSegment::Build(inputs);
      } catch (...) {
        std::lock_guard<std::mutex> guard(builtMutex);
        if (!failure) failure = std::current_exception();
        stop = true;
        builtChanged.notify_all();
        return;
      }
      std::lock_guard<std::mutex> guard(builtMutex);
      built[p] = std::move(segment);
      builtChanged.notify_all();
    }
  };
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::min<std::size_t>(threads, parts.size()); ++t)
    pool.emplace_back(build);
  auto finish = [&] {
    {
      std::lock_guard<std::mutex> guard(builtMutex);
      stop = true;
      builtChanged.notify_all();
    }
    for (std::thread& thread : pool) thread.join();
    pool.clear();
  };

  try {
    for (std::size_t p = 0; p < parts.size(); ++p) {
      std::shared_ptr<IndexSegment const> segment;
      {
        std::unique_lock<std::mutex> guard(builtMutex);
        builtChanged.wait(guard, [&] { return built[p] != nullptr || failure != nullptr; });
        if (failure) std::rethrow_exception(failure);
        segment = std::move(built[p]);
      }
      auto view = std::make_shared<CatalogSnapshot>(*Current());
      std::vector<std::int64_t> ids;
      // A failure of the store itself ends the batch, but the tracks it
      // committed before are published first: they are in the catalog.
      std::exception_ptr storeFailure;
      for (std::size_t i = parts[p].first; i < parts[p].second; ++i) {
        AddOutcome& outcome = outcomes[i];
        if (valid[i] && storeFailure) {
          ids.push_back(0);  // not committed: its part of the segment is no track
          continue;
        }
        if (valid[i]) {
          std::int64_t id = 0;
          try {
            AddedTrack const added = store->AddTrack(tracks[i], mode == AddMode::kReplace);
            Followed(added.previousGeneration, added.generation);
            if (added.replacedId != 0) {
              auto& list = view->tracks;
              auto place = std::find_if(list.begin(), list.end(),
                                        [&](auto const& t) { return t->id == added.replacedId; });
              if (place != list.end()) {
                view->liveBlocks -= (*place)->blockCount;
                list.erase(place);
              }
            }
            view->tracks.push_back(std::make_shared<TrackInfo const>(added.track));
            view->liveBlocks += added.track.blockCount;
            outcome.added = true;
            outcome.track = added.track;
            id = added.track.id;
          } catch (CatalogError const& error) {
            if (error.Code() != CatalogErrc::kNameTaken &&
                error.Code() != CatalogErrc::kInvalidArgument) {
              storeFailure = std::current_exception();
              ids.push_back(0);
              continue;
            }
            outcome.error = error.Code();
            outcome.message = error.what();
          }
          ids.push_back(id);
          BlockWords().swap(tracks[i].blocks);
        }
        if (options.progress) options.progress(i, outcome);
      }
      // One id for each track the segment was built of, refused or not.
      assert(ids.size() == segment->Tracks().size());
      if (!ids.empty()) view->segments.push_back(segment->WithTrackIds(ids));
      indexBehind = true;
      Publish(view);
      if (storeFailure) std::rethrow_exception(storeFailure);
      {
        std::lock_guard<std::mutex> guard(builtMutex);
        committedParts = p + 1;
        builtChanged.notify_all();
      }
      if (!indexPath.empty() && view->MemoryBlocks() >= kBatchFlushBlocks) SaveIndexLocked();
    }
  } catch (...) {
    finish();
    throw;
  }
  finish();
  // What stays in memory is written when it grows (above), on SaveIndex or
  // when the catalog closes, so that batch after batch makes few large
  // segments; without a file its segments are merged as single adds do.
  if (indexPath.empty()) {
    auto compacted = std::make_shared<CatalogSnapshot>(*Current());
    CompactMemorySegments(*compacted);
    Publish(std::move(compacted));
  }
  return outcomes;
}

void Catalog::Remove(std::string const& name) {
  std::lock_guard<std::mutex> lock(state_->writerMutex);
  RemovedTrack const removed = state_->store->RemoveTrack(name);
  state_->Followed(removed.previousGeneration, removed.generation);
  std::int64_t const id = removed.id;
  auto view = std::make_shared<CatalogSnapshot>(*state_->Current());
  auto place = std::find_if(view->tracks.begin(), view->tracks.end(),
                            [&](auto const& t) { return t->id == id; });
  if (place != view->tracks.end()) {
    view->liveBlocks -= (*place)->blockCount;
    view->tracks.erase(place);
  }
  state_->indexBehind = true;
  state_->Publish(std::move(view));
}

void Catalog::UpdateSourceFile(std::int64_t trackId, SourceFile const& file) {
  std::lock_guard<std::mutex> lock(state_->writerMutex);
  state_->store->UpdateSourceFile(trackId, file);
}

std::vector<TrackInfo> Catalog::Tracks() const {
  Snapshot view = state_->Current();
  if (view->rows) view->rows->KeepAll([this] { return state_->store->ListTracks(); });
  std::vector<TrackInfo> tracks;
  tracks.reserve(view->tracks.size());
  for (auto const& track : view->tracks) tracks.push_back(*view->Find(track->id));
  return tracks;
}

std::optional<TrackInfo> Catalog::Find(std::string const& name) const {
  Snapshot view = state_->Current();
  if (view->rows) view->rows->KeepAll([this] { return state_->store->ListTracks(); });
  TrackInfo const* track = view->FindByName(name);
  if (track == nullptr) return std::nullopt;
  return *track;
}

BlockWords Catalog::ReadBlocks(std::int64_t trackId, std::int64_t first, std::int64_t count) const {
  if (!state_->Current()->Contains(trackId))
    throw CatalogError(CatalogErrc::kNoSuchTrack, state_->store->Location() + ": no track of id " +
                                                      std::to_string(trackId));
  return state_->store->ReadBlocks(trackId, first, count);
}

CatalogStats Catalog::Stats() const {
  Snapshot view = state_->Current();
  CatalogStats stats;
  stats.tracks = std::int64_t(view->tracks.size());
  stats.blocks = view->liveBlocks;
  stats.hours = double(stats.blocks) / kBlocksPerSecond / 3600.0;
  stats.catalogBytes = state_->store->StoredBytes();
  stats.indexBytes = FileBytes(state_->indexPath);
  stats.blockBytes = stats.blocks * 8;
  return stats;
}

std::vector<Match> Catalog::Identify(BlockWords const& query,
                                     IdentifyOptions const& options) const {
  CheckQuery(query.size(), options);
  return state_->IdentifyInPieces({QueryPrint{query, 0}}, options);
}

std::vector<Match> Catalog::Identify(PcmAudio const& audio, IdentifyOptions const& options) const {
  std::vector<QueryPrint> const prints = FingerprintAtPhases(audio);
  CheckQuery(prints.front().words.size(), options);
  std::vector<Match> matches = state_->IdentifyInPieces(prints, options);
  bool const sweep = prints.front().words.size() <= std::size_t(kMaxSweptBlocks);
  if (!AnySure(matches) && sweep)
    matches = Merged(matches, state_->Identify(FingerprintAtSpeeds(audio), options), options.maxMatches);
  if (AnySure(matches) || options.maxSpeed <= 0.0) return matches;
  // Played too fast or slow for the drift: the assumed speeds, through the
  // pair keys alone (SpeedSearch.h).
  auto pairsAlone = [this](std::vector<QueryPrint> const& at, IdentifyOptions const& strict) {
    return state_->Identify(at, strict, State::Stages::kPairsOnly);
  };
  return Merged(matches, SearchAssumedSpeeds(audio, options, pairsAlone), options.maxMatches);
}

void Catalog::SaveIndex() {
  std::lock_guard<std::mutex> lock(state_->writerMutex);
  if (state_->indexBehind) state_->SaveIndexLocked();
}

}  // namespace korvane::mirel::catalog
