#include <mirel/store/Alignment.h>

#include <algorithm>
#include <cmath>

namespace korvane::mirel {

namespace {

constexpr long long kExhaustiveBudget = 64LL * 1000 * 1000;
constexpr int kCandidates = 16;

struct Range {
  int first;  // first block of A in the overlap
  int end;    // one past the last
};

Range OverlapOnA(int sizeA, int sizeB, int offset) {
  return Range{std::max(0, offset), std::min(sizeA, offset + sizeB)};
}

// The hot loop of the search. Built twice, with and without the processor's
// population-count instruction, the better one chosen when the program starts.
// Not under ThreadSanitizer: the chooser runs while the library is being
// relocated, before the sanitizer's runtime is up, and its instrumented entry
// crashes any program that loads the library after another one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("popcnt", "default")))
#endif
long long
ErrorsOver(HashWords const& a, HashWords const& b, int offset, Range range, int step) {
  long long errors = 0;
  std::uint64_t const* pa = a.data();
  std::uint64_t const* pb = b.data();
  for (int i = range.first; i < range.end; i += step)
    errors += __builtin_popcountll(pa[i] ^ pb[i - offset]);
  return errors;
}

double Evidence(long long errors, long long bits) {
  return bits > 0 ? (0.5 * double(bits) - double(errors)) / std::sqrt(double(bits)) : 0.0;
}

struct Scored {
  int offset;
  double evidence;
};

}  // namespace

double Alignment::BitErrorRate() const {
  return overlap > 0 ? double(bitErrors) / (64.0 * overlap) : 0.0;
}

Alignment ScoreOffset(HashWords const& a, HashWords const& b, int offset) {
  Alignment result;
  Range range = OverlapOnA(int(a.size()), int(b.size()), offset);
  if (range.end <= range.first) return result;
  result.found = true;
  result.offset = offset;
  result.overlap = range.end - range.first;
  result.bitErrors = ErrorsOver(a, b, offset, range, 1);
  result.evidence = Evidence(result.bitErrors, 64LL * result.overlap);
  return result;
}

Alignment FindBestAlignment(HashWords const& a, HashWords const& b) {
  int const sizeA = int(a.size());
  int const sizeB = int(b.size());
  if (sizeA == 0 || sizeB == 0) return Alignment();
  int const minOverlap = std::min({kMinOverlapBlocks, sizeA, sizeB});
  int const lowest = minOverlap - sizeB;
  int const highest = sizeA - minOverlap;

  long long work = 0;  // overlap pairs summed over all offsets
  for (int offset = lowest; offset <= highest; ++offset) {
    Range range = OverlapOnA(sizeA, sizeB, offset);
    work += range.end - range.first;
    if (work > kExhaustiveBudget) break;
  }
  long long totalPairs = static_cast<long long>(std::min(sizeA, sizeB)) *
                         (static_cast<long long>(highest) - lowest + 1);
  int const step =
      work <= kExhaustiveBudget
          ? 1
          : int(std::min<long long>(64, (totalPairs + kExhaustiveBudget - 1) / kExhaustiveBudget));

  // One pass over all offsets, keeping the best few.
  std::vector<Scored> best;
  for (int offset = lowest; offset <= highest; ++offset) {
    Range range = OverlapOnA(sizeA, sizeB, offset);
    long long errors = ErrorsOver(a, b, offset, range, step);
    long long sampled = (range.end - range.first + step - 1) / step;
    Scored scored{offset, Evidence(errors, 64 * sampled)};
    if (int(best.size()) < kCandidates || scored.evidence > best.back().evidence) {
      auto at = std::upper_bound(
          best.begin(), best.end(), scored,
          [](Scored const& x, Scored const& y) { return x.evidence > y.evidence; });
      best.insert(at, scored);
      if (int(best.size()) > kCandidates) best.pop_back();
    }
  }

  Alignment result;
  auto consider = [&](int offset) {
    if (offset < lowest || offset > highest) return;
    Alignment candidate = ScoreOffset(a, b, offset);
    if (!result.found || candidate.evidence > result.evidence) result = candidate;
  };
  for (Scored const& candidate : best) {
    int const reach = step > 1 ? step : 0;
    for (int offset = candidate.offset - reach; offset <= candidate.offset + reach; ++offset)
      consider(offset);
  }
  return result;
}

std::vector<int> BlockErrors(HashWords const& a, HashWords const& b, int offset) {
  Range range = OverlapOnA(int(a.size()), int(b.size()), offset);
  std::vector<int> errors(size_t(std::max(0, range.end - range.first)));
  for (int i = range.first; i < range.end; ++i)
    errors[size_t(i - range.first)] = __builtin_popcountll(a[size_t(i)] ^ b[size_t(i - offset)]);
  return errors;
}

int QuietestWindowStart(HashWords const& a, HashWords const& b, int offset, int window) {
  Range range = OverlapOnA(int(a.size()), int(b.size()), offset);
  std::vector<int> errors = BlockErrors(a, b, offset);
  int const size = int(errors.size());
  if (size <= window) return range.first;
  long long sum = 0;
  for (int i = 0; i < window; ++i) sum += errors[size_t(i)];
  long long lowest = sum;
  int start = 0;
  for (int i = window; i < size; ++i) {
    sum += errors[size_t(i)] - errors[size_t(i - window)];
    if (sum < lowest) {
      lowest = sum;
      start = i - window + 1;
    }
  }
  return range.first + start;
}

}  // namespace korvane::mirel
