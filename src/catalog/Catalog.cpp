#include <mirel/catalog/Catalog.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <unordered_set>

#include <mirel/catalog/CatalogError.h>

#include "CandidateSearch.h"
#include "CatalogInternals.h"
#include "CatalogSnapshot.h"
#include "IndexFile.h"
#include "MatchVerifier.h"
#include "PairSearch.h"
#include "QueryPrints.h"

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
constexpr int kMaxThreads = 256;
// The index file is rewritten when the blocks indexed only in memory reach
// an eighth of the catalog, or this many (about 4.5 hours).
constexpr std::int64_t kLargeMemoryBlocks = 1 << 18;
// While adding, the memory segments are written out when they reach half of
// the file's blocks or this many (about 18 hours).
constexpr std::int64_t kFlushMemoryBlocks = 1 << 20;
constexpr std::size_t kMaxNameBytes = 65536;
constexpr int kMinQueryBlocks = 32;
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

void CheckQuery(std::size_t blocks, IdentifyOptions const& options) {
  if (options.maxMatches < 1) Refuse("the number of matches must be 1 or more");
  if (options.minScore < 0 || options.minScore > 99) Refuse("the minimum score must be 0 to 99");
  if (!(options.minEvidence >= 0.0 && options.minEvidence <= 100.0))
    Refuse("the minimum evidence must be 0 to 100");
  if (options.threads < 1 || options.threads > kMaxThreads)
    Refuse("the threads of a query must be 1 to " + std::to_string(kMaxThreads));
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
  match.evidence = verification.Confidence();
  return match;
}

bool Ranks(Match const& a, Match const& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.evidence > b.evidence;
}

// The matches of two searches of one query: one per track (the better one),
// best first, at most `limit`.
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
  std::stable_sort(matches.begin(), matches.end(), Ranks);
  if (matches.size() > std::size_t(limit)) matches.resize(std::size_t(limit));
  return matches;
}

}  // namespace

struct Catalog::State {
  std::unique_ptr<CatalogStore> store;
  std::string indexPath;
  mutable std::mutex snapshotMutex;
  Snapshot snapshot;
  std::mutex writerMutex;
  bool indexBehind = false;  // the index file lacks changes the catalog has

  Snapshot Current() const {
    std::lock_guard<std::mutex> lock(snapshotMutex);
    return snapshot;
  }
  void Publish(Snapshot next) {
    std::lock_guard<std::mutex> lock(snapshotMutex);
    snapshot = std::move(next);
  }

  void Load();
  void SaveIndexLocked();
  bool MemoryIsLarge(CatalogSnapshot const& view, std::int64_t floor) const;
  void CompactMemorySegments(CatalogSnapshot& view) const;
  class Search;
  std::vector<Match> Identify(std::vector<QueryPrint> const& prints,
                              IdentifyOptions const& options) const;
};

// The live tracks from the store; the index file for the tracks it covers
// and a segment built here for the others.
void Catalog::State::Load() {
  auto view = std::make_shared<CatalogSnapshot>();
  for (TrackInfo& track : store->ListTracks()) {
    view->liveBlocks += track.blockCount;
    view->tracks.push_back(std::make_shared<TrackInfo const>(std::move(track)));
  }
  std::shared_ptr<IndexSegment const> file =
      indexPath.empty() ? nullptr : MapIndexFile(indexPath, store->CatalogId());
  std::unordered_set<std::int64_t> covered;
  if (file) {
    for (SegmentTrack const& track : file->Tracks()) {
      TrackInfo const* live = view->Find(track.id);
      if (live != nullptr && live->blockCount != track.count) {
        file.reset();  // not this catalog's index after all
        covered.clear();
        break;
      }
      covered.insert(track.id);
    }
  }
  std::vector<BlockWords> blocks;
  std::vector<IndexInput> inputs;
  for (auto const& track : view->tracks)
    if (!covered.count(track->id)) blocks.push_back(store->ReadAllBlocks(track->id));
  std::size_t next = 0;
  for (auto const& track : view->tracks)
    if (!covered.count(track->id)) inputs.push_back(IndexInput{track->id, &blocks[next++]});
  if (file) {
    view->segments.push_back(file);
    view->firstSegmentMapped = true;
  }
  if (!inputs.empty()) view->segments.push_back(IndexSegment::Build(inputs));
  indexBehind = !inputs.empty() || (file && std::int64_t(file->BlockCount()) != view->liveBlocks);
  Publish(std::move(view));
}

bool Catalog::State::MemoryIsLarge(CatalogSnapshot const& view, std::int64_t floor) const {
  std::int64_t const memory = view.MemoryBlocks();
  std::int64_t const dead = view.IndexedBlocks() - view.liveBlocks;
  return memory + dead >= std::min(floor, std::max<std::int64_t>(1, view.liveBlocks / 8));
}

// Keeps the memory segments few: the newest is merged into the one before
// while it has at least half its blocks, as in a binary counter.
void Catalog::State::CompactMemorySegments(CatalogSnapshot& view) const {
  std::size_t const first = view.firstSegmentMapped ? 1 : 0;
  auto live = [&view](std::int64_t id) { return view.Find(id) != nullptr; };
  while (view.segments.size() >= first + 2) {
    IndexSegment const& last = *view.segments.back();
    IndexSegment const& before = *view.segments[view.segments.size() - 2];
    if (std::uint64_t(last.BlockCount()) * 2 < before.BlockCount()) break;
    auto merged = IndexSegment::Merge({&before, &last}, live);
    view.segments.pop_back();
    view.segments.back() = std::move(merged);
  }
}

void Catalog::State::SaveIndexLocked() {
  Snapshot current = Current();
  auto view = std::make_shared<CatalogSnapshot>(*current);
  auto live = [&view](std::int64_t id) { return view->Find(id) != nullptr; };
  std::vector<IndexSegment const*> parts = current->SegmentPointers();
  std::shared_ptr<IndexSegment const> whole;
  if (!indexPath.empty()) {
    WriteIndexFile(indexPath, store->CatalogId(), SegmentMerge(parts, live));
    whole = MapIndexFile(indexPath, store->CatalogId());
  }
  view->firstSegmentMapped = whole != nullptr;
  if (!whole) whole = IndexSegment::Merge(parts, live);
  view->segments.assign(1, whole);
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
    for (QueryPrint const& print : prints) longest_ = std::max(longest_, print.words.size());
    tolerance_ = SearchWindowFor(longest_).tolerance;
  }

  void Try(std::vector<Candidate> const& candidates) {
    for (Candidate const& candidate : candidates) Try(candidate);
  }

  bool Confident() const { return confident_; }
  int Verified() const { return int(tried_.size()); }

  std::vector<Match> Matches() const {
    std::vector<Match> matches;
    for (Found const& f : found_) matches.push_back(ToMatch(*f.track, f.verification));
    std::stable_sort(matches.begin(), matches.end(), Ranks);
    if (matches.size() > std::size_t(options_.maxMatches)) matches.resize(std::size_t(options_.maxMatches));
    return matches;
  }

 private:
  struct Found {
    TrackInfo const* track;
    Verification verification;
  };

  void Try(Candidate const& candidate) {
    bool const seen = std::any_of(tried_.begin(), tried_.end(), [&](Candidate const& t) {
      return t.trackId == candidate.trackId && std::llabs(t.offset - candidate.offset) <= tolerance_;
    });
    if (seen) return;
    tried_.push_back(candidate);
    TrackInfo const* track = view_.Find(candidate.trackId);
    ExcerptRange const range = ExcerptFor(candidate, longest_);
    TrackExcerpt excerpt{range.first, track->blockCount, {}};
    try {
      excerpt.words = state_.store->ReadBlocks(track->id, range.first, range.count);
    } catch (CatalogError const& error) {
      if (error.Code() == CatalogErrc::kNoSuchTrack) return;  // removed meanwhile
      throw;
    }
    Verification const verification = Verify(prints_, candidate, excerpt, options_.minEvidence);
    if (!IsMatch(verification, options_.minScore, options_.minEvidence)) return;
    confident_ = confident_ || IsMatch(verification, options_.minScore, kDefaultMinEvidence);
    auto same = std::find_if(found_.begin(), found_.end(),
                             [&](Found const& f) { return f.track->id == track->id; });
    if (same == found_.end()) {
      found_.push_back(Found{track, verification});
    } else if (verification.Evidence() > same->verification.Evidence()) {
      same->verification = verification;
    }
  }

  State const& state_;
  CatalogSnapshot const& view_;
  std::vector<QueryPrint> const& prints_;
  IdentifyOptions const& options_;
  std::size_t longest_ = 0;
  int tolerance_ = 0;
  std::vector<Candidate> tried_;
  std::vector<Found> found_;
  bool confident_ = false;
};

std::vector<Match> Catalog::State::Identify(std::vector<QueryPrint> const& prints,
                                            IdentifyOptions const& options) const {
  Snapshot view = Current();
  std::vector<IndexSegment const*> const segments = view->SegmentPointers();
  auto live = [&view](std::int64_t id) { return view->Find(id) != nullptr; };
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
  // The 16-bit keys, all prints in one pass: the first print's candidates
  // first, the others' only while no match of at least the default evidence
  // is found (a search for doubtful matches goes on).
  std::vector<std::vector<Candidate>> const rounds =
      FindCandidatesOfPrints(queries, segments, live, VoteWindows::kDriftAndNarrow, options.threads);
  for (std::vector<Candidate> const& round : rounds) {
    search.Try(round);
    if (search.Confident()) break;
  }
  if (options.statistics != nullptr)
    options.statistics->voteCandidates += search.Verified() - pairCandidates;
  return search.Matches();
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
  state_->Load();
  if (state_->indexBehind && state_->MemoryIsLarge(*state_->Current(), kLargeMemoryBlocks)) {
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
  if (std::uint64_t(current->IndexedBlocks()) + track.blocks.size() > kMaxSegmentBlocks)
    throw CatalogError(CatalogErrc::kFull, state_->store->Location() + ": the catalog is full (" +
                                               std::to_string(kMaxSegmentBlocks) + " blocks)");
  AddedTrack added = state_->store->AddTrack(track, mode == AddMode::kReplace);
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
      view->firstSegmentMapped ? std::int64_t(view->segments[0]->BlockCount()) : 0;
  if (view->MemoryBlocks() >= std::max(kFlushMemoryBlocks, fileBlocks / 2) &&
      !state_->indexPath.empty())
    state_->SaveIndexLocked();
  return added.track;
}

void Catalog::Remove(std::string const& name) {
  std::lock_guard<std::mutex> lock(state_->writerMutex);
  std::int64_t const id = state_->store->RemoveTrack(name);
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

std::vector<TrackInfo> Catalog::Tracks() const {
  Snapshot view = state_->Current();
  std::vector<TrackInfo> tracks;
  tracks.reserve(view->tracks.size());
  for (auto const& track : view->tracks) tracks.push_back(*track);
  return tracks;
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
  return state_->Identify({QueryPrint{query, 0}}, options);
}

std::vector<Match> Catalog::Identify(PcmAudio const& audio, IdentifyOptions const& options) const {
  std::vector<QueryPrint> const prints = FingerprintAtPhases(audio);
  CheckQuery(prints.front().words.size(), options);
  std::vector<Match> matches = state_->Identify(prints, options);
  bool const confident = std::any_of(matches.begin(), matches.end(), [](Match const& m) {
    return m.evidence >= kDefaultMinEvidence;
  });
  bool const sweep = prints.front().words.size() <= std::size_t(kMaxSweptBlocks);
  if (!confident && sweep) matches = Merged(matches, state_->Identify(FingerprintAtSpeeds(audio), options),
                                   options.maxMatches);
  return matches;
}

void Catalog::SaveIndex() {
  std::lock_guard<std::mutex> lock(state_->writerMutex);
  if (state_->indexBehind) state_->SaveIndexLocked();
}

}  // namespace korvane::mirel::catalog
