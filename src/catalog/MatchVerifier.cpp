#include "MatchVerifier.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BitCount.h"

namespace korvane::mirel::catalog {

namespace {

constexpr int kStretchBlocks = 16;
// Stretches a path needs before its drift tells the query's tempo.
constexpr int kTempoStretches = 6;
// The least drift taken for a tempo when the offset is led back to a clip's
// start: below it, a path's wander over a long stretch of the track.
constexpr double kLeastTempoChange = 0.015;

// Whether a path's drift (blocks of shift a block) tells a tempo: a slope
// of whole-block shifts over a few stretches says little (a 3 s clip's
// three stretches tell speeds 6 % apart), nor does one below a block over
// the whole clip.
bool DriftMeasured(int comparedBlocks, double drift) {
  bool const measured = comparedBlocks >= kTempoStretches * kStretchBlocks;
  return measured && std::fabs(drift) * std::max(0, comparedBlocks - kStretchBlocks) >= 1.0;
}
constexpr int kBitsPerBlock = 64;
// An unmatched block counts as chance: half its bits wrong.
constexpr int kChanceErrors = kBitsPerBlock / 2;

// The background: the same comparison at offsets beside the candidate's,
// kBackgroundSteps strides of two search widths on either side.
constexpr int kBackgroundSteps = 4;
// Above what the background of real music reaches (its median is 0.45 to 0.49).
constexpr double kHighestBackground = 0.53;
int BackgroundStride(SearchWindow window) { return 2 * (2 * window.tolerance + 1); }

struct Path {
  long long cost = std::numeric_limits<long long>::max();
  std::vector<int> shifts;  // per stretch, relative to the candidate's offset
};

// errors[(j - first) * width + w]: the bit errors of query block j against
// the track block at shift w - tolerance, or -1 where that block is not in the
// excerpt or the track. Built twice, with and without the population-count
// instruction (not under ThreadSanitizer: see src/store/BitErrors.cpp).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
void FillErrors(std::uint64_t const* query, std::int64_t first, std::int64_t end,
                std::uint64_t const* excerpt, std::int64_t excerptFirst, std::int64_t excerptSize,
                std::int64_t trackBlocks, std::int64_t offset, int tolerance, int* errors) {
  int const width = 2 * tolerance + 1;
  for (std::int64_t j = first; j < end; ++j) {
    int* row = errors + (j - first) * width;
    for (int w = 0; w < width; ++w) {
      std::int64_t const block = offset + (w - tolerance) + j;
      std::int64_t const index = block - excerptFirst;
      bool const inside = block >= 0 && block < trackBlocks && index >= 0 && index < excerptSize;
      row[w] = inside ? __builtin_popcountll(query[j] ^ excerpt[index]) : -1;
    }
  }
}

// The least-squares slope of a path's shifts over the stretches `taken`
// (all when empty), in blocks per stretch.
double DriftOf(Path const& path, std::vector<std::size_t> taken = {}) {
  if (taken.empty())
    for (std::size_t s = 0; s < path.shifts.size(); ++s) taken.push_back(s);
  std::size_t const n = taken.size();
  if (n < 2) return 0.0;
  double middle = 0.0;
  double mean = 0.0;
  for (std::size_t s : taken) {
    middle += double(s);
    mean += path.shifts[s];
  }
  middle /= double(n);
  mean /= double(n);
  double covariance = 0.0;
  double variance = 0.0;
  for (std::size_t s : taken) {
    covariance += (double(s) - middle) * (path.shifts[s] - mean);
    variance += (double(s) - middle) * (double(s) - middle);
  }
  return variance > 0.0 ? covariance / variance : 0.0;
}

class PrintComparison {
 public:
  PrintComparison(BlockWords const& query, Candidate const& candidate, TrackExcerpt const& track,
                  SearchWindow window)
      : query_(query), candidate_(candidate), track_(track), window_(window),
        width_(2 * window.tolerance + 1) {
    std::int64_t const first = window_.firstBlock;
    std::int64_t const end = std::max<std::int64_t>(first, std::int64_t(query_.size()));
    errors_.resize(std::size_t(end - first) * std::size_t(width_));
    FillErrors(query_.data(), first, end, track_.words.data(), track_.first,
               std::int64_t(track_.words.size()), track_.trackBlocks, candidate_.offset,
               window_.tolerance, errors_.data());
  }

  // Errors of any query block at a shift (the untrusted ones are counted
  // directly, they are few).
  int Errors(std::size_t j, int shift) const {
    if (j >= std::size_t(window_.firstBlock) && shift >= -window_.tolerance &&
        shift <= window_.tolerance)
      return errors_[(j - std::size_t(window_.firstBlock)) * std::size_t(width_) +
                     std::size_t(shift + window_.tolerance)];
    std::int64_t const block = candidate_.offset + shift + std::int64_t(j);
    std::int64_t const index = block - track_.first;
    if (block < 0 || block >= track_.trackBlocks || index < 0 ||
        index >= std::int64_t(track_.words.size()))
      return -1;
    return BitErrors(query_[j], track_.words[std::size_t(index)]);
  }

  // The errors of every stretch at every shift, row by row (an unmatched
  // block counts as chance): costs[stretch * width + w].
  std::vector<long long> StretchCosts(int stretches) const {
    std::vector<long long> costs(std::size_t(stretches) * std::size_t(width_), 0);
    std::size_t const trusted = query_.size() - std::size_t(window_.firstBlock);
    for (std::size_t i = 0; i < trusted; ++i) {
      int const* row = errors_.data() + i * std::size_t(width_);
      long long* out = costs.data() + (i / kStretchBlocks) * std::size_t(width_);
      for (int w = 0; w < width_; ++w) out[w] += row[w] < 0 ? kChanceErrors : row[w];
    }
    return costs;
  }

  // The least-cost path of shifts through the stretches, moving at most one
  // block between neighbours.
  Path BestPath() const {
    int const stretches = static_cast<int>(
        (query_.size() - std::size_t(window_.firstBlock) + kStretchBlocks - 1) / kStretchBlocks);
    int const width = width_;
    std::vector<long long> const stretchCosts = StretchCosts(stretches);
    std::vector<long long> cost(std::size_t(stretches) * width);
    std::vector<int> from(cost.size(), 0);
    for (int s = 0; s < stretches; ++s) {
      for (int w = 0; w < width; ++w) {
        long long const here = stretchCosts[std::size_t(s) * width + w];
        long long before = 0;
        if (s > 0) {
          before = std::numeric_limits<long long>::max();
          for (int d = std::max(0, w - 1); d <= std::min(width - 1, w + 1); ++d) {
            long long const previous = cost[std::size_t(s - 1) * width + d];
            if (previous < before) {
              before = previous;
              from[std::size_t(s) * width + w] = d;
            }
          }
        }
        cost[std::size_t(s) * width + w] = before + here;
      }
    }
    Path path;
    if (stretches == 0) return path;
    auto last = cost.begin() + std::ptrdiff_t(stretches - 1) * width;
    int w = static_cast<int>(std::min_element(last, last + width) - last);
    path.cost = *(last + w);
    path.shifts.assign(std::size_t(stretches), 0);
    for (int s = stretches - 1; s >= 0; --s) {
      path.shifts[std::size_t(s)] = w - window_.tolerance;
      if (s > 0) w = from[std::size_t(s) * width + w];
    }
    return path;
  }

  // The offset is the path's shift at the first stretch that matches at
  // least as well as the whole (and its own errors counted): stretches
  // before it, where the query holds something else, leave the path free to
  // wander within the drift, so their shifts say nothing of the offset.
  Verification Measure(Path const& path, int droppedSamples) const {
    Verification result;
    result.droppedSamples = droppedSamples;
    result.drift = DriftOf(path) / kStretchBlocks;
    int const firstShift = path.shifts.empty() ? 0 : path.shifts.front();
    std::vector<long long> stretchErrors(path.shifts.size(), 0);
    std::vector<int> stretchBlocks(path.shifts.size(), 0);
    for (std::size_t j = 0; j < query_.size(); ++j) {
      bool const trusted = j >= std::size_t(window_.firstBlock);
      std::size_t const stretch = trusted ? (j - std::size_t(window_.firstBlock)) / kStretchBlocks : 0;
      int const shift = trusted ? path.shifts[stretch] : firstShift;
      int const errors = Errors(j, shift);
      if (errors < 0) continue;
      ++result.overlapBlocks;
      if (!trusted) continue;
      ++result.comparedBlocks;
      result.bitErrors += errors;
      stretchErrors[stretch] += errors;
      ++stretchBlocks[stretch];
    }
    std::vector<std::size_t> matching;  // stretches that match at least as well as the whole
    for (std::size_t s = 0; s < path.shifts.size(); ++s) {
      if (stretchBlocks[s] > 0 && stretchErrors[s] * result.comparedBlocks <= result.bitErrors * stretchBlocks[s])
        matching.push_back(s);
    }
    double offsetShift = firstShift;
    if (!matching.empty()) {
      // A clip played faster or slower drifts along the stretches that
      // match: its start lies where that drift leads back from the first.
      std::size_t const first = matching.front();
      double const drift = DriftOf(path, matching) / kStretchBlocks;
      result.drift = drift;  // the track's own: stretches of other audio wander
      double const before = double(window_.firstBlock) + double(first) * kStretchBlocks;
      bool const tempo = std::fabs(drift) >= kLeastTempoChange && DriftMeasured(result.comparedBlocks, drift);
      offsetShift = path.shifts[first] - (tempo ? drift * before : 0.0);
    }
    result.offsetBlocks = candidate_.offset + std::lround(offsetShift);
    result.offsetSeconds =
        (double(result.offsetBlocks) * kSamplesPerBlock - droppedSamples) / kAnalysisRate;
    return result;
  }

 private:
  BlockWords const& query_;
  Candidate const& candidate_;
  TrackExcerpt const& track_;
  SearchWindow window_;
  int width_;
  std::vector<int> errors_;
};

// The median bit error rate of the best paths at the background offsets that
// lie inside the track; 0.5 when none does.
double Background(BlockWords const& query, Candidate const& candidate, TrackExcerpt const& track,
                  SearchWindow window) {
  std::vector<double> rates;
  int const stride = BackgroundStride(window);
  for (int step = -kBackgroundSteps; step <= kBackgroundSteps; ++step) {
    if (step == 0) continue;
    Candidate displaced = candidate;
    displaced.offset += std::int64_t(step) * stride;
    if (displaced.offset + window.firstBlock < 0 ||
        displaced.offset + std::int64_t(query.size()) > track.trackBlocks)
      continue;
    PrintComparison comparison(query, displaced, track, window);
    Path const path = comparison.BestPath();
    if (!path.shifts.empty()) rates.push_back(comparison.Measure(path, 0).BitErrorRate());
  }
  if (rates.empty()) return 0.5;
  std::nth_element(rates.begin(), rates.begin() + std::ptrdiff_t(rates.size() / 2), rates.end());
  return rates[rates.size() / 2];
}

}  // namespace

double Verification::Contrast() const {
  double const bits = double(kBitsPerBlock) * comparedBlocks;
  return bits > 0 ? (background - BitErrorRate()) * 2.0 * std::sqrt(bits) : 0.0;
}

double Verification::BitErrorRate() const {
  return comparedBlocks > 0 ? double(bitErrors) / (double(kBitsPerBlock) * comparedBlocks) : 0.5;
}

double Verification::ChanceSigmas() const {
  double const bits = double(kBitsPerBlock) * comparedBlocks;
  return bits > 0 ? (bits / 2 - double(bitErrors)) * 2.0 / std::sqrt(bits) : 0.0;
}

double Verification::Tempo() const {
  return DriftMeasured(comparedBlocks, drift) ? speed * (1.0 + drift) : speed;
}

int Verification::Score() const {
  long score = std::lround(100.0 * (1.0 - 2.0 * BitErrorRate()));
  return static_cast<int>(std::clamp<long>(score, 0, 99));
}

ExcerptRange ExcerptFor(Candidate const& candidate, std::size_t queryBlocks) {
  SearchWindow const window = SearchWindowFor(queryBlocks);
  std::int64_t const reach = window.tolerance + kBackgroundSteps * BackgroundStride(window);
  ExcerptRange range;
  range.first = std::max<std::int64_t>(0, candidate.offset - reach);
  std::int64_t const end = candidate.offset + std::int64_t(queryBlocks) + reach;
  range.count = std::max<std::int64_t>(0, end - range.first);
  return range;
}

Verification Verify(std::vector<QueryPrint> const& prints, Candidate const& candidate,
                    TrackExcerpt const& track, double minEvidence) {
  Verification best;
  QueryPrint const* chosen = nullptr;
  for (QueryPrint const& print : prints) {
    if (print.words.empty()) continue;
    SearchWindow const window = SearchWindowFor(print.words.size(), print.warmUpBlocks);
    PrintComparison comparison(print.words, candidate, track, window);
    Path const path = comparison.BestPath();
    if (path.shifts.empty()) continue;
    Verification result = comparison.Measure(path, print.droppedSamples);
    result.speed = print.speed;
    if (chosen == nullptr || result.ChanceSigmas() > best.ChanceSigmas()) {
      best = result;
      chosen = &print;
    }
  }
  if (chosen == nullptr) return best;
  // The background costs eight more comparisons; a candidate that could not
  // reach the evidence asked for even beside the highest background seen
  // is measured against chance alone.
  Verification bound = best;
  bound.background = kHighestBackground;
  if (bound.Evidence() < minEvidence) return best;
  best.background = Background(chosen->words, candidate, track,
                               SearchWindowFor(chosen->words.size(), chosen->warmUpBlocks));
  return best;
}

Verification VerifyCentred(std::vector<QueryPrint> const& prints, Candidate const& candidate,
                           ExcerptReader const& read,
                           std::function<bool(Verification const&)> const& isMatch,
                           double minEvidence) {
  Verification const first = Verify(prints, candidate, read(candidate), minEvidence);
  if (!isMatch(first)) return first;
  Candidate centred = candidate;
  Verification current = first;
  bool found = false;
  Verification best;
  for (int round = 0; round < kCentringRounds && current.offsetBlocks != centred.offset; ++round) {
    centred.offset = current.offsetBlocks;
    current = Verify(prints, centred, read(centred), minEvidence);
    if (!isMatch(current)) continue;
    if (!found || current.ChanceSigmas() > best.ChanceSigmas() ||
        (current.ChanceSigmas() == best.ChanceSigmas() && current.offsetBlocks < best.offsetBlocks)) {
      best = current;
      found = true;
    }
  }
  if (current.offsetBlocks == centred.offset && isMatch(current)) return current;
  return found ? best : first;
}

double PathErrorRate(QueryPrint const& print, Candidate const& candidate, TrackExcerpt const& track) {
  if (print.words.empty()) return 0.5;
  SearchWindow const window = SearchWindowFor(print.words.size(), print.warmUpBlocks);
  PrintComparison comparison(print.words, candidate, track, window);
  Path const path = comparison.BestPath();
  return path.shifts.empty() ? 0.5 : comparison.Measure(path, 0).BitErrorRate();
}

double RequiredContrast(int comparedBlocks) {
  constexpr double kBase = 12.4;
  constexpr double kPerRootBlock = 0.63;
  constexpr double kMost = 25.0;
  return std::min(kMost, kBase + kPerRootBlock * std::sqrt(double(std::max(0, comparedBlocks))));
}

double Verification::Evidence() const { return Contrast() / RequiredContrast(comparedBlocks); }

bool IsMatch(Verification const& verification, int minScore, double minEvidence) {
  return verification.comparedBlocks >= kMinComparedBlocks &&
         verification.ChanceSigmas() >= kMinChanceSigmas && verification.Evidence() >= minEvidence &&
         verification.Score() >= minScore;
}

bool IsMatch(Verification const& verification, int minScore) {
  return verification.comparedBlocks >= kMinComparedBlocks &&
         verification.ChanceSigmas() >= kMinChanceSigmas && verification.Contrast() >= kMinContrast &&
         verification.Score() >= minScore;
}

}  // namespace korvane::mirel::catalog
