#include <mirel/catalog/Duplicates.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include <mirel/catalog/CatalogError.h>

#include "BitCount.h"
#include "CandidateSearch.h"
#include "CatalogInternals.h"
#include "MatchVerifier.h"

namespace korvane::mirel::catalog {

namespace {

constexpr int kCandidatesPerWindow = 6;
constexpr std::int64_t kStretchBlocks = 16;
// A stretch is shared when the two tracks differ in at most this share of
// its bits (at the best of three neighbouring shifts): a re-encoding of the
// same recording stays far below, unrelated audio far above.
constexpr double kSharedRate = 0.35;
// A stretch of fewer different blocks than this (silence, a held tone) says
// nothing about whether two tracks share audio.
constexpr std::size_t kMinDistinctBlocks = 4;
// Spans covering this share of a track cover all of it.
constexpr double kWhole = 0.9;

struct Pair {
  TrackInfo const* a;
  TrackInfo const* b;
  BlockWords const& aWords;
  BlockWords const& bWords;
  std::int64_t delta;  // block k of a lies over block k + delta of b

  int Errors(std::int64_t k, std::int64_t shift) const {
    std::int64_t const j = k + delta + shift;
    if (k < 0 || k >= std::int64_t(aWords.size()) || j < 0 || j >= std::int64_t(bWords.size()))
      return -1;
    return BitErrors(aWords[std::size_t(k)], bWords[std::size_t(j)]);
  }

  // Errors of stretch [first, first + kStretchBlocks) of a, at the best of
  // the shifts -1, 0, 1; -1 when the stretch is not inside both tracks.
  long long StretchErrors(std::int64_t first) const {
    long long best = -1;
    for (std::int64_t shift = -1; shift <= 1; ++shift) {
      long long sum = 0;
      for (std::int64_t k = first; k < first + kStretchBlocks; ++k) {
        int const errors = Errors(k, shift);
        if (errors < 0) {
          sum = -1;
          break;
        }
        sum += errors;
      }
      if (sum >= 0 && (best < 0 || sum < best)) best = sum;
    }
    return best;
  }

  bool Informative(std::int64_t first) const {
    std::set<std::uint64_t> distinct;
    for (std::int64_t k = first; k < first + kStretchBlocks && distinct.size() < kMinDistinctBlocks; ++k)
      distinct.insert(aWords[std::size_t(k)]);
    return distinct.size() >= kMinDistinctBlocks;
  }

  bool Shared(std::int64_t first, long long& errors) const {
    long long const e = StretchErrors(first);
    if (e < 0 || !Informative(first)) return false;
    if (double(e) > kSharedRate * 64.0 * kStretchBlocks) return false;
    errors = e;
    return true;
  }
};

struct Span {
  std::int64_t first = 0;  // blocks of a
  std::int64_t end = 0;
  long long errors = 0;
};

// The run of shared stretches through block `seed` of a.
Span Extend(Pair const& pair, std::int64_t seed) {
  Span span{seed, seed, 0};
  long long errors = 0;
  while (pair.Shared(span.end, errors)) {
    span.end += kStretchBlocks;
    span.errors += errors;
  }
  while (pair.Shared(span.first - kStretchBlocks, errors)) {
    span.first -= kStretchBlocks;
    span.errors += errors;
  }
  // The ends to the block: on while a few blocks more still agree.
  constexpr std::int64_t kEdgeBlocks = 4;
  auto agrees = [&pair](std::int64_t first) {
    long long sum = 0;
    for (std::int64_t k = first; k < first + kEdgeBlocks; ++k) {
      int const errors = pair.Errors(k, 0);
      if (errors < 0) return false;
      sum += errors;
    }
    return double(sum) <= kSharedRate * 64.0 * kEdgeBlocks;
  };
  if (span.end > span.first) {
    while (agrees(span.end)) {
      span.errors += pair.Errors(span.end, 0);
      ++span.end;
    }
    while (agrees(span.first - kEdgeBlocks)) {
      --span.first;
      span.errors += pair.Errors(span.first, 0);
    }
  }
  return span;
}

// Seconds covered by the union of `spans` (start, end).
double Covered(std::vector<std::pair<double, double>> spans) {
  std::sort(spans.begin(), spans.end());
  double covered = 0.0;
  double reach = -1.0;
  for (auto const& [start, end] : spans) {
    double const from = std::max(start, reach);
    if (end > from) covered += end - from;
    reach = std::max(reach, end);
  }
  return covered;
}

double Seconds(TrackInfo const& track) { return double(track.blockCount) / kBlocksPerSecond; }

// One verdict of the stretches of one pair: their extent in each track, the
// share of each track they cover, what that makes the pair, which to keep.
Duplicate Judge(std::vector<Duplicate const*> const& stretches) {
  Duplicate verdict = *stretches.front();
  std::vector<std::pair<double, double>> inFirst, inSecond;
  double weighted = 0.0, total = 0.0;
  for (Duplicate const* d : stretches) {
    inFirst.emplace_back(d->first.start, d->first.end);
    inSecond.emplace_back(d->second.start, d->second.end);
    verdict.first.start = std::min(verdict.first.start, d->first.start);
    verdict.first.end = std::max(verdict.first.end, d->first.end);
    verdict.second.start = std::min(verdict.second.start, d->second.start);
    verdict.second.end = std::max(verdict.second.end, d->second.end);
    weighted += d->score * d->duration;
    total += d->duration;
  }
  TrackInfo const& a = verdict.first.track;
  TrackInfo const& b = verdict.second.track;
  double const coveredA = Covered(inFirst), coveredB = Covered(inSecond);
  verdict.duration = std::min(coveredA, coveredB);
  verdict.score = int(std::lround(weighted / total));
  verdict.stretches = int(stretches.size());
  // The audio they share, once, against each track's length: a track that
  // repeats all of a shorter one holds it, but is not the same recording.
  double const shorter = std::min(Seconds(a), Seconds(b));
  double const longer = std::max(Seconds(a), Seconds(b));
  verdict.kind = verdict.duration >= kWhole * longer    ? DuplicateKind::kSame
                 : verdict.duration >= kWhole * shorter ? DuplicateKind::kContained
                                                        : DuplicateKind::kPartial;
  if (verdict.kind != DuplicateKind::kPartial) verdict.keep = b.blockCount > a.blockCount ? b.id : a.id;
  return verdict;
}

// One verdict per pair of tracks, in the order the pairs were first found.
std::vector<Duplicate> JudgePairs(std::vector<Duplicate> const& found) {
  std::vector<std::pair<std::int64_t, std::int64_t>> order;
  std::map<std::pair<std::int64_t, std::int64_t>, std::vector<Duplicate const*>> pairs;
  for (Duplicate const& d : found) {
    auto const key = std::make_pair(d.first.track.id, d.second.track.id);
    auto& stretches = pairs[key];
    if (stretches.empty()) order.push_back(key);
    stretches.push_back(&d);
  }
  std::vector<Duplicate> verdicts;
  for (auto const& key : order) verdicts.push_back(Judge(pairs[key]));
  return verdicts;
}

class DuplicateSearch {
 public:
  DuplicateSearch(Catalog const& catalog, DuplicateOptions const& options)
      : view_(CatalogInternals::Snapshot(catalog)),
        store_(CatalogInternals::Store(catalog)),
        options_(options),
        windowBlocks_(std::clamp<std::int64_t>(
            std::int64_t(options.minDuration * kBlocksPerSecond / 2), 32, 160)) {}

  std::vector<Duplicate> Run() {
    for (auto const& track : view_->tracks) SearchTrack(*view_->Find(track->id));
    return JudgePairs(found_);
  }

 private:
  BlockWords const& BlocksOf(std::int64_t id) {
    auto place = cache_.find(id);
    if (place == cache_.end()) place = cache_.emplace(id, store_.ReadAllBlocks(id)).first;
    return place->second;
  }

  void SearchTrack(TrackInfo const& a) {
    cache_.clear();
    BlockWords const* found = nullptr;
    try {
      found = &BlocksOf(a.id);
    } catch (CatalogError const& error) {
      if (error.Code() == CatalogErrc::kNoSuchTrack) return;  // removed meanwhile
      throw;
    }
    BlockWords const& words = *found;
    auto later = [this, &a](std::int64_t id) { return id > a.id && view_->Contains(id); };
    std::vector<Span> covered;  // spans of a already found, with the other track and delta
    std::vector<std::pair<std::int64_t, std::int64_t>> coveredPairs;
    for (std::int64_t w = 0; w + windowBlocks_ <= std::int64_t(words.size()); w += windowBlocks_) {
      QueryPrint print;
      print.words = BlockWords(words.begin() + w, words.begin() + w + windowBlocks_);
      print.warmUpBlocks = 0;
      for (Candidate const& candidate :
           FindCandidates(print.words, view_->SegmentPointers(), later, kCandidatesPerWindow, 0)) {
        TrackInfo const* b = view_->Find(candidate.trackId);
        std::int64_t const delta = candidate.offset - w;
        bool seen = false;
        for (std::size_t i = 0; i < covered.size(); ++i)
          seen = seen || (coveredPairs[i].first == b->id &&
                          std::llabs(coveredPairs[i].second - delta) <= 3 && w >= covered[i].first &&
                          w < covered[i].end);
        if (seen) continue;
        BlockWords const& bWords = BlocksOf(b->id);
        ExcerptRange const range = ExcerptFor(candidate, print.words.size());
        std::int64_t const stop = std::min<std::int64_t>(range.first + range.count, std::int64_t(bWords.size()));
        TrackExcerpt excerpt{range.first, b->blockCount, {}};
        if (range.first < stop) excerpt.words = BlockWords(bWords.begin() + range.first, bWords.begin() + stop);
        Verification const verification = Verify({print}, candidate, excerpt);
        if (!IsMatch(verification, options_.minScore)) continue;
        Pair const pair{&a, b, words, bWords, verification.offsetBlocks - w};
        Span const span = Extend(pair, w);
        if (span.end <= span.first) continue;
        covered.push_back(span);
        coveredPairs.emplace_back(b->id, pair.delta);
        Report(pair, span);
      }
    }
  }

  void Report(Pair const& pair, Span const& span) {
    double const duration = double(span.end - span.first) / kBlocksPerSecond;
    if (duration + 1e-9 < options_.minDuration) return;
    double const rate = double(span.errors) / (64.0 * double(span.end - span.first));
    int const score = int(std::clamp<long>(std::lround(100.0 * (1.0 - 2.0 * rate)), 0, 99));
    if (score < options_.minScore) return;
    Duplicate duplicate;
    duplicate.first = SharedSpan{*pair.a, double(span.first) / kBlocksPerSecond,
                                 double(span.end) / kBlocksPerSecond};
    double const bStart = std::max<double>(0.0, double(span.first + pair.delta) / kBlocksPerSecond);
    duplicate.second = SharedSpan{*pair.b, bStart,
                                  std::min(double(pair.b->blockCount),
                                           double(span.end + pair.delta)) / kBlocksPerSecond};
    duplicate.duration = duration;
    duplicate.score = score;
    found_.push_back(std::move(duplicate));
  }

  std::shared_ptr<CatalogSnapshot const> view_;
  CatalogStore& store_;
  DuplicateOptions options_;
  std::int64_t windowBlocks_;
  std::map<std::int64_t, BlockWords> cache_;
  std::vector<Duplicate> found_;
};

}  // namespace

std::vector<Duplicate> FindDuplicates(Catalog const& catalog, DuplicateOptions const& options) {
  if (!(options.minDuration >= 1.0))
    throw CatalogError(CatalogErrc::kInvalidArgument, "the shortest shared span must be 1 s or more");
  if (options.minScore < 0 || options.minScore > 99)
    throw CatalogError(CatalogErrc::kInvalidArgument, "the minimum score must be 0 to 99");
  return DuplicateSearch(catalog, options).Run();
}

char const* DuplicateKindName(DuplicateKind kind) {
  switch (kind) {
    case DuplicateKind::kSame:
      return "same";
    case DuplicateKind::kContained:
      return "contained";
    default:
      return "partial";
  }
}

}  // namespace korvane::mirel::catalog
