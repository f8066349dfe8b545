#pragma once

#include <cstdint>
#include <vector>

#include <mirel/catalog/Track.h>

#include "CandidateSearch.h"

namespace korvane::mirel::catalog {

// A query fingerprinted with its first `droppedSamples` samples (at 8 kHz)
// left out, so that its blocks start that much later.
struct QueryPrint {
  BlockWords words;
  int droppedSamples = 0;
  int warmUpBlocks = kQueryWarmUpBlocks;  // leading blocks not trusted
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

  double BitErrorRate() const;
  // How far the errors lie below chance, in standard deviations of a fair
  // coin per bit: (bits / 2 - errors) / sqrt(bits) x 2.
  double Evidence() const;
  // The same against the background instead of chance: how far this offset
  // stands out from its neighbourhood in the same track.
  double Contrast() const;
  int Score() const;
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
// fewest errors is taken. The print with the lowest bit error rate wins.
Verification Verify(std::vector<QueryPrint> const& prints, Candidate const& candidate,
                    TrackExcerpt const& track);

// The bit error rate of one print along its least-cost path at the
// candidate, without the background: a quick first look.
double PathErrorRate(QueryPrint const& print, Candidate const& candidate, TrackExcerpt const& track);

// Whether a verification is a match: enough blocks compared, errors far
// enough below chance that no unrelated clip comes this close, and at least
// `minScore`.
bool IsMatch(Verification const& verification, int minScore);

// Trusted blocks a match needs (one second).
constexpr int kMinComparedBlocks = 16;
// Evidence and contrast a match needs.
constexpr double kMinEvidence = 9.0;
constexpr double kMinContrast = 25.0;

}  // namespace korvane::mirel::catalog
