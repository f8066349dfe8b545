// mirel.align and mirel.compare over the library's alignment search and
// its Compare, with the fields of `mirel compare --json`.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Blocks.h"
#include "Errors.h"

namespace mirel_python {

namespace {

// A pair matches when Compare, started inside the best alignment, scores at
// least this and follows the match over at least kMatchBlocks blocks (2 s),
// as `mirel compare` decides.
constexpr int kMatchScore = 25;
constexpr int kMatchBlocks = 32;
constexpr int kAnchorWindow = 32;

double SecondsOf(long long blocks) { return static_cast<double>(blocks) / BlocksPerSecond(); }

py::dict AlignmentDict(mirel::Alignment const& alignment) {
  py::dict d;
  d["offset"] = SecondsOf(alignment.offset);
  d["offset_blocks"] = alignment.offset;
  d["overlap_blocks"] = alignment.overlap;
  d["bit_errors"] = alignment.bitErrors;
  d["bit_error_rate"] = alignment.BitErrorRate();
  d["evidence"] = alignment.evidence;
  return d;
}

// Offsets of B on A's time line at which the two overlap by at least
// kMinOverlapBlocks blocks, or by all of the shorter one.
std::pair<int, int> OffsetRange(mirel::HashWords const& a, mirel::HashWords const& b) {
  int const na = static_cast<int>(a.size());
  int const nb = static_cast<int>(b.size());
  int const overlap = std::min({mirel::kMinOverlapBlocks, na, nb});
  return {overlap - nb, na - overlap};
}

// Every offset scored exactly; the `top` local peaks of evidence, best first.
std::vector<mirel::Alignment> RankOffsets(mirel::HashWords const& a, mirel::HashWords const& b,
                                          int top) {
  auto const [first, last] = OffsetRange(a, b);
  std::vector<mirel::Alignment> scored;
  for (int offset = first; offset <= last; ++offset)
    scored.push_back(mirel::ScoreOffset(a, b, offset));
  std::vector<mirel::Alignment> peaks;
  for (size_t i = 0; i < scored.size(); ++i) {
    double const e = scored[i].evidence;
    bool const left = i == 0 || scored[i - 1].evidence <= e;
    bool const right = i + 1 == scored.size() || scored[i + 1].evidence < e;
    if (scored[i].found && left && right) peaks.push_back(scored[i]);
  }
  std::stable_sort(peaks.begin(), peaks.end(), [](auto const& x, auto const& y) {
    return x.evidence > y.evidence;
  });
  if (peaks.size() > static_cast<size_t>(top)) peaks.resize(static_cast<size_t>(top));
  return peaks;
}

std::vector<mirel::Alignment> Alignments(mirel::HashWords const& a, mirel::HashWords const& b,
                                         int top) {
  if (a.empty() || b.empty()) return {};
  if (top > 1) return RankOffsets(a, b, top);
  mirel::Alignment const best = mirel::FindBestAlignment(a, b);
  if (!best.found) return {};
  return {best};
}

py::list Align(py::handle a, py::handle b, int top) {
  if (top < 1) throw py::value_error("top must be at least 1, not " + std::to_string(top));
  mirel::HashWords const wordsA = WordsFromArray(a, "a");
  mirel::HashWords const wordsB = WordsFromArray(b, "b");
  std::vector<mirel::Alignment> found;
  {
    py::gil_scoped_release released;
    found = Alignments(wordsA, wordsB, top);
  }
  py::list result;
  for (mirel::Alignment const& alignment : found) result.append(AlignmentDict(alignment));
  return result;
}

struct Span {
  int start = 0;
  int length = 0;
};

struct Match {
  mirel::Alignment alignment;
  int score = 0;
  int matchedBlocks = 0;
  Span inA;
  Span inB;
  double bitErrorRate = 0.5;
  bool match = false;
};

Span ClampSpan(int start, int length, int blocks) {
  int const first = std::clamp(start, 0, blocks);
  int const end = std::clamp(start + length, first, blocks);
  return Span{first, end - first};
}

// Bit error rate over the part of A's region that B covers at the offset.
double RegionBitErrorRate(mirel::HashWords const& a, mirel::HashWords const& b, int offset,
                          Span inA) {
  long long errors = 0;
  long long blocks = 0;
  for (int i = inA.start; i < inA.start + inA.length; ++i) {
    int const j = i - offset;
    if (j < 0 || j >= static_cast<int>(b.size())) continue;
    errors += __builtin_popcountll(a[static_cast<size_t>(i)] ^ b[static_cast<size_t>(j)]);
    ++blocks;
  }
  return blocks > 0 ? static_cast<double>(errors) / (64.0 * blocks) : 0.5;
}

mirel::HashBuffer* AsHashBuffer(BufferHandle const& buffer) {
  auto* hash = dynamic_cast<mirel::HashBuffer*>(buffer.get());
  if (!hash) throw ReasonError("the library made an audio hash that is no hash buffer");
  return hash;
}

// The best alignment, then the library's Compare grown from the quietest
// 32 blocks of it.
Match MatchWords(mirel::HashWords const& a, mirel::HashWords const& b, int minScore) {
  Match result;
  if (a.empty() || b.empty()) return result;
  result.alignment = mirel::FindBestAlignment(a, b);
  if (!result.alignment.found) return result;
  int const offset = result.alignment.offset;
  int const window = std::min(kAnchorWindow, result.alignment.overlap);
  int const anchorA = mirel::QuietestWindowStart(a, b, offset, window) + window / 2;
  mirel::MatchRegion region{};
  region.startA = anchorA;
  region.startB = anchorA - offset;
  BufferHandle const recordA = BufferFromWords(a);
  BufferHandle const recordB = BufferFromWords(b);
  result.score = AsHashBuffer(recordA)->Compare(AsHashBuffer(recordB), &region, nullptr, 0);
  result.matchedBlocks = region.matchCount;
  result.inA = ClampSpan(region.startA, region.lengthA, static_cast<int>(a.size()));
  result.inB = ClampSpan(region.startB, region.lengthB, static_cast<int>(b.size()));
  result.bitErrorRate = RegionBitErrorRate(a, b, offset, result.inA);
  result.match = result.score >= minScore && result.matchedBlocks >= kMatchBlocks;
  return result;
}

py::dict SpanDict(Span span) {
  py::dict d;
  d["start_block"] = span.start;
  d["blocks"] = span.length;
  d["start"] = SecondsOf(span.start);
  d["end"] = SecondsOf(span.start + span.length);
  return d;
}

py::dict InputDict(mirel::HashWords const& words) {
  py::dict d;
  d["duration"] = SecondsOf(static_cast<long long>(words.size()));
  d["blocks"] = words.size();
  return d;
}

py::dict Compare(py::handle a, py::handle b, std::optional<int> minScore) {
  mirel::HashWords const wordsA = WordsFromArray(a, "a");
  mirel::HashWords const wordsB = WordsFromArray(b, "b");
  int const threshold = minScore.value_or(kMatchScore);
  Match match;
  {
    py::gil_scoped_release released;
    match = MatchWords(wordsA, wordsB, threshold);
  }
  py::dict alignment;
  alignment["overlap_blocks"] = match.alignment.overlap;
  alignment["bit_error_rate"] = match.alignment.BitErrorRate();
  alignment["evidence"] = match.alignment.evidence;
  py::dict d;
  d["a"] = InputDict(wordsA);
  d["b"] = InputDict(wordsB);
  d["score"] = match.score;
  d["offset"] = SecondsOf(match.alignment.offset);
  d["offset_blocks"] = match.alignment.offset;
  d["matched_a"] = SpanDict(match.inA);
  d["matched_b"] = SpanDict(match.inB);
  d["matched_blocks"] = match.matchedBlocks;
  d["bit_error_rate"] = match.bitErrorRate;
  d["alignment"] = alignment;
  d["min_score"] = threshold;
  d["match"] = match.match;
  return d;
}

char const kAlignDoc[] = R"(Find where fingerprint b lies on fingerprint a's time line.

Offsets are ranked by evidence, how far below chance the bit errors of the
overlap are (in standard deviations), over every offset at which the two
overlap by at least 2 s (32 blocks) or by all of the shorter one.

Parameters
----------
a, b : numpy.ndarray
    uint64 blocks, one-dimensional (from :func:`fingerprint` or
    :func:`load`).
top : int, default 1
    How many alignments to return. With 1, the library's search (exhaustive
    up to about 64 million block comparisons, sampled beyond); with more,
    every offset is scored exactly and the best ``top`` peaks of evidence
    are returned.

Returns
-------
list of dict
    Best first; empty when the two cannot overlap (an empty input). Keys:
    ``offset`` (seconds; b's block 0 lies at this time of a, negative when
    b starts before a), ``offset_blocks``, ``overlap_blocks``,
    ``bit_errors``, ``bit_error_rate`` (0 identical, about 0.5 unrelated)
    and ``evidence``.

Examples
--------
>>> clip = blocks[40:120]                    # 5 s cut 2.5 s into the tune
>>> best, = mirel.align(blocks, clip)
>>> best["offset"], best["offset_blocks"], best["bit_error_rate"]
(2.5, 40, 0.0)
)";

char const kCompareDoc[] = R"(Compare two fingerprints as ``mirel compare --json`` does.

The best alignment is searched first (see :func:`align`); the library's
Compare then grows the match from the quietest 2 s of it, following small
drifts, and scores it.

Parameters
----------
a, b : numpy.ndarray
    uint64 blocks, one-dimensional.
min_score : int, optional
    Score needed for a match (default 25).

Returns
-------
dict
    ``a``, ``b`` (``duration`` in seconds, ``blocks``), ``score`` (99 for
    identical fingerprints, about 0 for unrelated audio), ``offset``
    (seconds) and ``offset_blocks``, ``matched_a`` and ``matched_b``
    (``start_block``, ``blocks``, ``start``, ``end``), ``matched_blocks``,
    ``bit_error_rate`` over the matched region, ``alignment``
    (``overlap_blocks``, ``bit_error_rate``, ``evidence``), ``min_score``
    and ``match`` (score at least min_score over at least 32 blocks).

Examples
--------
>>> result = mirel.compare(blocks, blocks[40:120])
>>> result["score"], result["offset"], result["match"]
(99, 2.5, True)
)";

}  // namespace

void BindMatching(py::module_& module) {
  module.def("align", &Align, py::arg("a"), py::arg("b"), py::arg("top") = 1, kAlignDoc);
  module.def("compare", &Compare, py::arg("a"), py::arg("b"), py::arg("min_score") = py::none(),
             kCompareDoc);
}

}  // namespace mirel_python
