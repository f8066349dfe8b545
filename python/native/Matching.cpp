// mirel.align and mirel.compare over the library's alignment search and
// its Compare, with the fields of `mirel compare --json`.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "WordArrays.h"
#include "Decimals.h"
#include "Errors.h"

namespace mirel_python {

namespace {

// The cast makes this a floating-point division: at 16 blocks a second, 24 blocks are 1.5 s and
// not 1.
double SecondsOf(long long blocks) { return static_cast<double>(blocks) / mirel::kBlocksPerSecond; }

// Figures are rounded as `mirel compare --json` prints them: offsets to 4
// decimals, other seconds to 3, bit error rates to 4, significance to 2.
py::dict AlignmentDict(mirel::Alignment const& alignment) {
  py::dict d;
  // One block is 0.0625 s, so four decimals hold any whole number of blocks without loss: 41
  // blocks give 2.5625.
  d["offset"] = Rounded(SecondsOf(alignment.offset), 4);
  d["offset_blocks"] = alignment.offset;
  d["overlap_blocks"] = alignment.overlap;
  d["bit_errors"] = alignment.bitErrors;
  d["bit_error_rate"] = Rounded(alignment.BitErrorRate(), 4);
  d["significance"] = Rounded(alignment.significance, 2);
  return d;
}

// A missing value counts as 1. Align passes a plain int, which converts to an optional that holds
// a value, so both callers refuse 0 and negative numbers with the same message.
int CountOf(std::optional<int> top, char const* name) {
  int const count = top.value_or(1);
  if (count < 1) throw py::value_error(std::string(name) + " must be at least 1, not " +
                                       std::to_string(count));
  return count;
}

// A whole number in [lowest, highest], the range `mirel compare` accepts.
int InRange(std::optional<int> value, int fallback, int lowest, int highest, char const* name) {
  // Both bounds are allowed values: with -1000 to 99, a min_score of 99 passes and 100 raises
  // "min_score must be -1000 to 99, not 100".
  int const chosen = value.value_or(fallback);
  if (chosen < lowest || chosen > highest)
    throw py::value_error(std::string(name) + " must be " + std::to_string(lowest) + " to " +
                          std::to_string(highest) + ", not " + std::to_string(chosen));
  return chosen;
}

// Narrowed to int because InRange and the options it fills work in ints; the limit, 16777216, fits
// easily.
int const kMostBlocks = static_cast<int>(mirel::kMaxAlignmentBlocks);
int const kLowestScore = -1000;

py::list Align(py::handle a, py::handle b, int top, std::optional<int> minOverlap) {
  mirel::AlignmentOptions options;
  options.count = CountOf(top, "top");
  // Without min_overlap the library's default in options stays. The fallback of 0 is not used
  // here, since the value is known to be present.
  if (minOverlap) options.minOverlap = InRange(minOverlap, 0, 1, kMostBlocks, "min_overlap");
  // The arrays are Python objects, so they are turned into words while the GIL is held; the search
  // then needs no Python at all.
  mirel::HashWords const wordsA = WordsFromArray(a, "a");
  mirel::HashWords const wordsB = WordsFromArray(b, "b");
  std::vector<mirel::Alignment> found;
  {
    py::gil_scoped_release released;
    found = mirel::FindAlignments(wordsA, wordsB, options);
  }
  py::list result;
  // Keeps the order in which the search returned the offsets. The dicts are built here, after the
  // block, because they need the GIL.
  for (mirel::Alignment const& alignment : found) result.append(AlignmentDict(alignment));
  return result;
}

py::dict SpanDict(mirel::BlockSpan span) {
  py::dict d;
  d["start_block"] = span.start;
  d["blocks"] = span.length;
  // Three decimals cannot hold every block boundary. A span starting at block 1 lies at 0.0625 s,
  // a tie that printf rounds to the even digit, 0.062; start_block keeps the exact place.
  d["start"] = Rounded(SecondsOf(span.start), 3);
  d["end"] = Rounded(SecondsOf(span.End()), 3);
  return d;
}

py::dict InputDict(mirel::HashWords const& words) {
  py::dict d;
  // The size is unsigned and SecondsOf takes a signed count, hence the cast. An empty fingerprint
  // gives a duration of 0.0.
  d["duration"] = Rounded(SecondsOf(static_cast<long long>(words.size())), 3);
  d["blocks"] = words.size();
  return d;
}

// The members that describe one judged offset, as `mirel compare --json`
// gives them.
void AddMatch(py::dict& d, mirel::FingerprintMatch const& match) {
  // Two bit error rates end up in the dict: the one under "alignment" is the alignment's own, the
  // outer one belongs to the matched region.
  mirel::Alignment const& alignment = match.alignment;
  py::dict aligned;
  aligned["overlap_blocks"] = alignment.overlap;
  aligned["bit_error_rate"] = Rounded(alignment.BitErrorRate(), 4);
  aligned["significance"] = Rounded(alignment.significance, 2);
  d["score"] = match.score;
  d["offset"] = Rounded(SecondsOf(alignment.offset), 4);
  d["offset_blocks"] = alignment.offset;
  d["matched_a"] = SpanDict(match.inA);
  d["matched_b"] = SpanDict(match.inB);
  d["matched_blocks"] = match.matchedBlocks;
  d["silent_blocks"] = match.silentBlocks;
  // None when there is no matched region, as 0.0 would read as a perfect match. The first arm is
  // wrapped in py::object because both arms of the conditional need a common type.
  d["bit_error_rate"] =
      match.HasRegion() ? py::object(py::float_(Rounded(match.bitErrorRate, 4))) : py::none();
  d["alignment"] = aligned;
}

// Writes the number as Python does and drops a trailing ".0": 2.0 becomes "2" while 1.5 stays
// "1.5". It creates Python objects, so it needs the GIL.
std::string SecondsText(double seconds) {
  std::string text = py::str(py::float_(seconds));
  if (text.size() > 2 && text.compare(text.size() - 2, 2, ".0") == 0) text.resize(text.size() - 2);
  return text;
}

std::string BlocksText(long long blocks) {
  return std::to_string(blocks) + (blocks == 1 ? " block" : " blocks");
}

// "a: 1.5 s (24 blocks); a match needs at least 32 blocks (2 s)" for each
// fingerprint too short to match.
py::list ShortInputNotes(mirel::HashWords const& a, mirel::HashWords const& b,
                         mirel::MatchOptions const& options) {
  py::list notes;
  // The pairs hold references, so the fingerprints are not copied just to be named.
  for (auto const& [name, words] : {std::pair<char const*, mirel::HashWords const&>{"a", a},
                                    std::pair<char const*, mirel::HashWords const&>{"b", b}}) {
    // An input that is long enough adds nothing, so the list is empty when both are. The limit
    // comes from options and follows the caller's min_blocks.
    if (mirel::LongEnoughToMatch(words.size(), options)) continue;
    long long const blocks = static_cast<long long>(words.size());
    notes.append(std::string(name) + ": " + SecondsText(SecondsOf(blocks)) + " s (" +
                 BlocksText(blocks) + "); a match needs at least " +
                 BlocksText(options.minBlocks) + " (" +
                 SecondsText(SecondsOf(options.minBlocks)) + " s)");
  }
  return notes;
}

py::dict Compare(py::handle a, py::handle b, std::optional<int> minScore,
                 std::optional<int> minBlocks, std::optional<int> top) {
  mirel::MatchOptions options;
  // The options are checked before the arrays, so a bad option is reported first when both are
  // wrong.
  options.minScore = InRange(minScore, mirel::kMatchScore, kLowestScore, 99, "min_score");
  // The same number limits the search as well as the decision: it is the shortest overlap searched
  // and the least count of matched blocks.
  options.minBlocks = InRange(minBlocks, mirel::kMatchBlocks, 1, kMostBlocks, "min_blocks");
  options.count = CountOf(top, "top");
  mirel::HashWords const wordsA = WordsFromArray(a, "a");
  mirel::HashWords const wordsB = WordsFromArray(b, "b");
  std::vector<mirel::FingerprintMatch> matches;
  {
    py::gil_scoped_release released;
    matches = mirel::MatchFingerprints(wordsA, wordsB, options);
  }
  // With no offset found, a default FingerprintMatch stands in, so the result has the same keys
  // whether or not anything was found. Otherwise the first match is the one described.
  mirel::FingerprintMatch const best = matches.empty() ? mirel::FingerprintMatch() : matches[0];
  py::dict d;
  d["a"] = InputDict(wordsA);
  d["b"] = InputDict(wordsB);
  // Writes straight into the top-level dict, so the best match's fields sit beside "a" and "b".
  AddMatch(d, best);
  d["min_score"] = options.minScore;
  d["min_blocks"] = options.minBlocks;
  d["match"] = best.match;
  d["notes"] = ShortInputNotes(wordsA, wordsB, options);
  // Whether top was given decides this, not its value: top=1 adds "matches", leaving it out does
  // not, though both judge one offset.
  if (top) {
    py::list listed;
    for (mirel::FingerprintMatch const& match : matches) {
      py::dict entry;
      AddMatch(entry, match);
      // Set here rather than in AddMatch, because the top-level dict gets its own "match" after
      // the limits.
      entry["match"] = match.match;
      listed.append(entry);
    }
    d["matches"] = listed;
  }
  return d;
}

char const kAlignDoc[] = R"(Find where fingerprint b lies on fingerprint a's time line.

Offsets are ranked by significance, how far below chance the bit errors of the
overlap are (in standard deviations), over every offset at which the two
overlap by at least ``min_overlap`` blocks (2 s) or by all of the shorter
one. Distinct offsets lie at least 1 s apart, such as the places of a
repeated chorus.

Parameters
----------
a, b : numpy.ndarray
    uint64 blocks, one-dimensional (from :func:`fingerprint` or
    :func:`load`).
top : int, default 1
    How many distinct offsets to return.
min_overlap : int, optional
    The shortest overlap considered, in blocks (default 32), 1 to
    16777216.

Returns
-------
list of dict
    Best first; fewer than ``top`` when there are not as many distinct
    offsets, none when either input is empty. Keys: ``offset`` (seconds;
    b's block 0 lies at this time of a, negative when b starts before a),
    ``offset_blocks``, ``overlap_blocks``, ``bit_errors``,
    ``bit_error_rate`` (0 identical, about 0.5 unrelated) and ``significance``.

Raises
------
TypeError
    For blocks that are no numpy uint64 array.
ValueError
    For blocks that are not one-dimensional, or an option out of its range.

Examples
--------
>>> clip = blocks[40:120]                    # 5 s cut 2.5 s into the tune
>>> best, = mirel.align(blocks, clip)
>>> best["offset"], best["offset_blocks"], best["bit_error_rate"]
(2.5, 40, 0.0)
)";

char const kCompareDoc[] = R"(Compare two fingerprints as ``mirel compare --json`` does.

The best distinct offsets are searched first (see :func:`align`); the
library's Compare then grows the match from inside each, following small
drifts, scores it and decides whether the two match.

Parameters
----------
a, b : numpy.ndarray
    uint64 blocks, one-dimensional.
min_score : int, optional
    Score needed for a match (default 25), -1000 to 99.
min_blocks : int, optional
    Matched blocks needed for a match, also the shortest overlap searched
    (default 32, 2 s), 1 to 16777216.
top : int, optional
    Judge the ``top`` best offsets at least 1 s apart and list them under
    ``matches``.

Returns
-------
dict
    The fields of ``mirel compare --json`` for the best offset: ``a``, ``b``
    (``duration`` in seconds, ``blocks``), ``score`` (99 for identical
    fingerprints, about 0 for unrelated audio), ``offset`` (seconds) and
    ``offset_blocks``, ``matched_a`` and ``matched_b`` (``start_block``,
    ``blocks``, ``start``, ``end``), ``matched_blocks``, ``silent_blocks``,
    ``bit_error_rate`` over the matched region (None without one),
    ``alignment`` (``overlap_blocks``, ``bit_error_rate``, ``significance``),
    ``min_score``, ``min_blocks``, ``match`` and ``notes`` (why an input is
    too short to match); with ``top`` also ``matches``, each offset's
    fields and its ``match``.

Raises
------
TypeError
    For blocks that are no numpy uint64 array.
ValueError
    For blocks that are not one-dimensional, or an option out of its range.

Examples
--------
>>> result = mirel.compare(blocks, blocks[40:120])
>>> result["score"], result["offset"], result["match"]
(99, 2.5, True)
)";

}  // namespace

void BindMatching(py::module_& module) {
  // Here top is a plain int with a default of 1, so None is not accepted; for compare None is the
  // default and means that no list is wanted. The options after kw_only must be given by name.
  module.def("align", &Align, py::arg("a"), py::arg("b"), py::arg("top") = 1, py::kw_only(),
             py::arg("min_overlap") = py::none(), kAlignDoc);
  module.def("compare", &Compare, py::arg("a"), py::arg("b"), py::kw_only(),
             py::arg("min_score") = py::none(), py::arg("min_blocks") = py::none(),
             py::arg("top") = py::none(), kCompareDoc);
}

}  // namespace mirel_python
