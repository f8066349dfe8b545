#pragma once

#include <cstddef>
#include <cstdint>

#include "Track.h"

namespace korvane::mirel::catalog {

// A score is 100 x (1 - 2 x bit error rate) over the matched region, 0 to 99:
// 99 for identical fingerprints, 0 to about 25 for unrelated ones. A match is
// reported only when its evidence rules out chance and its score reaches the
// minimum score. The evidence is how far the match's errors lie below those
// of the same query at the offsets beside it in the same track, as a share of
// the margin that no unrelated clip of that length reached in the
// calibration over free music (docs/evaluation.md): 1 is that margin, and
// below it a match is doubtful.
constexpr int kDefaultMinScore = 10;
constexpr double kDefaultMinEvidence = 1.0;
// The shortest query identify takes (2 s); a track shorter than this is
// seldom found, since no query overlaps it by a whole query.
constexpr int kMinQueryBlocks = 32;
constexpr double kDefaultMaxSpeed = 0.10;
constexpr double kLargestMaxSpeed = 0.25;

// How a search went, for measurements and tests: the candidates verified in
// each stage, and whether the pair keys settled it. A query longer than a
// minute is searched in pieces of at most 30 s (docs/catalog.md); its
// statistics are summed over them.
struct SearchStatistics {
  int pairCandidates = 0;  // verified from the pair keys
  int voteCandidates = 0;  // verified from the 16-bit vote
  int speedCandidates = 0;  // verified at assumed speeds
  int speedsSearched = 0;   // assumed speeds the query was tried at
  bool settledByPairs = false;  // for a query in pieces: in every piece
  int pieces = 0;          // the query's pieces; 0 for a query searched whole
  // Distinct tracks that are the sure best match of some piece: two or more
  // mean a recording of several tracks, which Monitor (FindSegments, `mirel
  // identify --segments`) lists one by one.
  int pieceTracks = 0;
};

struct IdentifyOptions {
  int maxMatches = 1;                      // best tracks to report, 1 or more
  int minScore = kDefaultMinScore;         // 0 to 99
  double minEvidence = kDefaultMinEvidence;  // 0 to 100; below 1 admits doubtful matches
  int threads = 1;                         // 1 to 256: threads the vote of a query may use
  // From audio, the largest speed change (0.10: 10 % faster or slower) the
  // search undoes when the query as it is finds nothing: the query is tried
  // again as if played at speeds that far off. 0 searches the query as it
  // is only (its drift of a few per cent is still followed).
  double maxSpeed = kDefaultMaxSpeed;
  SearchStatistics* statistics = nullptr;  // filled in when given (summed over the searches of a query)
};

// One track the query was found in.
struct Match {
  TrackInfo track;
  double offset = 0.0;             // seconds from the track's start to the query's start
  std::int64_t offsetBlocks = 0;   // the same in blocks (may be negative: the query starts earlier)
  int score = 0;
  double bitErrorRate = 0.5;       // over the matched region
  double duration = 0.0;           // seconds of the query matched
  double evidence = 0.0;           // how far the match stands out from the offsets
                                   // beside it; 1 is the calibrated threshold
  double speed = 1.0;              // the speed the query was found played at (1.07: 7 %
                                   // fast, higher in pitch); 1 when found as it is
};

// 16-bit PCM, interleaved when there are several channels, at any rate the
// library's converter takes (8000 Hz is the analysis rate).
struct PcmAudio {
  std::int16_t const* samples = nullptr;
  std::size_t frames = 0;
  int sampleRate = 8000;
  int channels = 1;
};

}  // namespace korvane::mirel::catalog
