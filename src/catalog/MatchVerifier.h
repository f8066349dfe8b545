#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <mirel/catalog/Track.h>

#include "CandidateSearch.h"
#include "ReliableBits.h"

namespace korvane::mirel::catalog {

// A query fingerprinted with its first `droppedSamples` samples (at 8 kHz)
// left out, so that its blocks start that much later.
struct QueryPrint {
  BlockWords words;
  int droppedSamples = 0;
  int warmUpBlocks = kQueryWarmUpBlocks;  // leading blocks not trusted
  double speed = 1.0;  // the speed the audio is assumed to have been played at, undone here
  // How reliable each block's bits are, for the first print of audio;
  // empty when not known (blocks, and the other prints).
  std::vector<ReliableBits> reliable = {};
};

// A candidate checked block by block against the track.
struct Verification {
  std::int64_t offsetBlocks = 0;  // track block under query block 0 of the chosen print
  int droppedSamples = 0;         // of the chosen print
  long long bitErrors = 0;        // over the trusted blocks compared
  int comparedBlocks = 0;         // trusted query blocks inside the track
  int overlapBlocks = 0;          // all query blocks inside the track
  double offsetSeconds = 0.0;     // of the query's first sample in the track
  double background = 0.5;        // bit error rate of the query beside the offset
  double speed = 1.0;             // of the chosen print
  double drift = 0.0;             // track blocks the offset gains per query block along the path

  double BitErrorRate() const;
  // How far the errors lie below chance, in standard deviations of a fair
  // coin per bit: (bits / 2 - errors) / sqrt(bits) x 2.
  double ChanceSigmas() const;
  // The same against the background instead of chance: how far this offset
  // stands out from its neighbourhood in the same track.
  double Contrast() const;
  // The contrast as a share of the contrast a match of this many compared
  // blocks needs (RequiredContrast): 1 or more is a match. This is the
  // evidence of the public Match and of every front end's min_evidence.
  double Evidence() const;
  int Score() const;
  // How fast the query plays against the track: the speed its print undid
  // times what the drift of the path adds, when the path drifts by a block
  // or more over at least six stretches (less is within the framing's own
  // jitter, fewer tell the slope too coarsely).
  double Tempo() const;
};

// Track blocks [first, first + words.size()) as read from the store.
struct TrackExcerpt {
  std::int64_t first = 0;
  std::int64_t trackBlocks = 0;
  BlockWords words;
};

// The track blocks a candidate needs to be verified.
struct ExcerptRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
};
ExcerptRange ExcerptFor(Candidate const& candidate, std::size_t queryBlocks);

// Compares each print with the track around the candidate's offset. The
// offset may drift by a block from one stretch of 16 query blocks to the
// next (speed changes), within the search tolerance; the path with the
// fewest errors is taken. The print of the most sigmas below chance wins; its
// background is measured unless even a high background would leave it below
// `minEvidence`.
Verification Verify(std::vector<QueryPrint> const& prints, Candidate const& candidate,
                    TrackExcerpt const& track, double minEvidence = 0.0);

// Reads the track blocks a candidate needs (ExcerptFor).
using ExcerptReader = std::function<TrackExcerpt(Candidate const&)>;

// Verify, made independent of where near the true offset the candidate lies:
// a verification that `isMatch` accepts is done again with the candidate
// moved to the offset it found, until that offset stays put (at most
// kCentringRounds more times), so that the path and the background are
// measured around the offset itself and every candidate near it gives the
// same answer. Without a settled offset, the re-centred match of the most
// sigmas below chance (then the smaller offset) is taken; the first verification is
// kept when no re-centred one is a match.
Verification VerifyCentred(std::vector<QueryPrint> const& prints, Candidate const& candidate,
                           ExcerptReader const& read,
                           std::function<bool(Verification const&)> const& isMatch,
                           double minEvidence = 0.0);
constexpr int kCentringRounds = 3;

// The bit error rate of one print along its least-cost path at the
// candidate, without the background: a quick first look.
double PathErrorRate(QueryPrint const& print, Candidate const& candidate, TrackExcerpt const& track);

// Whether a verification is a match for identification: enough blocks
// compared, errors below chance, an evidence of at least `minEvidence`
// and a score of at least `minScore`.
bool IsMatch(Verification const& verification, int minScore, double minEvidence);

// The same with a fixed contrast of kMinContrast instead of the evidence,
// the rule the stream search and the duplicate search are calibrated with.
bool IsMatch(Verification const& verification, int minScore);
constexpr double kMinContrast = 25.0;

// Trusted blocks a match needs (one second).
constexpr int kMinComparedBlocks = 16;
// Standard deviations below chance a match needs.
constexpr double kMinChanceSigmas = 9.0;

// The contrast a match over `comparedBlocks` trusted blocks needs. Bits of
// neighbouring blocks are not independent, so chance does not shrink as
// 1 / sqrt(bits): over free music the highest contrast of an unrelated
// candidate grew from about 14 for 3 s clips (33 blocks) to about 18 for
// 10 s clips (145 blocks), within every degradation. The threshold follows
// that growth with a margin, up to the 25 that long queries of generated
// music need (docs/evaluation.md).
double RequiredContrast(int comparedBlocks);

}  // namespace korvane::mirel::catalog
