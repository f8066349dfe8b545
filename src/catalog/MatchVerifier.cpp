#include "MatchVerifier.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "BitCount.h"

namespace korvane::mirel::catalog {

namespace {

constexpr int kStretchBlocks = 16;
constexpr int kBitsPerBlock = 64;
// An unmatched block counts as chance: half its bits wrong.
constexpr int kChanceErrors = kBitsPerBlock / 2;
constexpr int kSamplesPerBlock = 500;
constexpr double kAnalysisRate = 8000.0;

// The background: the same comparison at offsets beside the candidate's,
// kBackgroundSteps strides of two search widths on either side.
constexpr int kBackgroundSteps = 4;
int BackgroundStride(SearchWindow window) { return 2 * (2 * window.tolerance + 1); }

struct Path {
  long long cost = std::numeric_limits<long long>::max();
  std::vector<int> shifts;  // per stretch, relative to the candidate's offset
};

class PrintComparison {
 public:
  PrintComparison(BlockWords const& query, Candidate const& candidate, TrackExcerpt const& track,
                  SearchWindow window)
      : query_(query), candidate_(candidate), track_(track), window_(window) {}

  int Errors(std::size_t j, int shift) const {
    std::int64_t const block = candidate_.offset + shift + std::int64_t(j);
    std::int64_t const index = block - track_.first;
    if (block < 0 || block >= track_.trackBlocks || index < 0 ||
        index >= std::int64_t(track_.words.size()))
      return -1;
    return BitErrors(query_[j], track_.words[std::size_t(index)]);
  }

  long long StretchCost(int stretch, int shift) const {
    long long cost = 0;
    std::size_t const begin = std::size_t(window_.firstBlock) + std::size_t(stretch) * kStretchBlocks;
    std::size_t const end = std::min(query_.size(), begin + kStretchBlocks);
    for (std::size_t j = begin; j < end; ++j) {
      int errors = Errors(j, shift);
      cost += errors < 0 ? kChanceErrors : errors;
    }
    return cost;
  }

  // The least-cost path of shifts through the stretches, moving at most one
  // block between neighbours.
  Path BestPath() const {
    int const stretches = static_cast<int>(
        (query_.size() - std::size_t(window_.firstBlock) + kStretchBlocks - 1) / kStretchBlocks);
    int const width = 2 * window_.tolerance + 1;
    std::vector<long long> cost(std::size_t(stretches) * width);
    std::vector<int> from(cost.size(), 0);
    for (int s = 0; s < stretches; ++s) {
      for (int w = 0; w < width; ++w) {
        long long const here = StretchCost(s, w - window_.tolerance);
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

  Verification Measure(Path const& path, int droppedSamples) const {
    Verification result;
    result.droppedSamples = droppedSamples;
    int const firstShift = path.shifts.empty() ? 0 : path.shifts.front();
    result.offsetBlocks = candidate_.offset + firstShift;
    result.offsetSeconds =
        (double(result.offsetBlocks) * kSamplesPerBlock - droppedSamples) / kAnalysisRate;
    for (std::size_t j = 0; j < query_.size(); ++j) {
      bool const trusted = j >= std::size_t(window_.firstBlock);
      int const shift =
          trusted ? path.shifts[(j - std::size_t(window_.firstBlock)) / kStretchBlocks] : firstShift;
      int const errors = Errors(j, shift);
      if (errors < 0) continue;
      ++result.overlapBlocks;
      if (!trusted) continue;
      ++result.comparedBlocks;
      result.bitErrors += errors;
    }
    return result;
  }

 private:
  BlockWords const& query_;
  Candidate const& candidate_;
  TrackExcerpt const& track_;
  SearchWindow window_;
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

double Verification::Evidence() const {
  double const bits = double(kBitsPerBlock) * comparedBlocks;
  return bits > 0 ? (bits / 2 - double(bitErrors)) * 2.0 / std::sqrt(bits) : 0.0;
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
                    TrackExcerpt const& track) {
  Verification best;
  bool found = false;
  for (QueryPrint const& print : prints) {
    if (print.words.empty()) continue;
    SearchWindow const window = SearchWindowFor(print.words.size(), print.warmUpBlocks);
    PrintComparison comparison(print.words, candidate, track, window);
    Path const path = comparison.BestPath();
    if (path.shifts.empty()) continue;
    Verification result = comparison.Measure(path, print.droppedSamples);
    if (!found || result.Evidence() > best.Evidence()) {
      best = result;
      best.background = Background(print.words, candidate, track, window);
      found = true;
    }
  }
  return best;
}

double PathErrorRate(QueryPrint const& print, Candidate const& candidate, TrackExcerpt const& track) {
  if (print.words.empty()) return 0.5;
  SearchWindow const window = SearchWindowFor(print.words.size(), print.warmUpBlocks);
  PrintComparison comparison(print.words, candidate, track, window);
  Path const path = comparison.BestPath();
  return path.shifts.empty() ? 0.5 : comparison.Measure(path, 0).BitErrorRate();
}

bool IsMatch(Verification const& verification, int minScore) {
  return verification.comparedBlocks >= kMinComparedBlocks &&
         verification.Evidence() >= kMinEvidence && verification.Contrast() >= kMinContrast &&
         verification.Score() >= minScore;
}

}  // namespace korvane::mirel::catalog
