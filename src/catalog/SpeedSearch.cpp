/*
 * Lists the speeds to assume and searches the start of a query at each, merging the results into
 * one best match per track. Each speed is resampled, fingerprinted and searched before the next is
 * begun, so a convincing match spares the remaining work.
 */
#include "SpeedSearch.h"

#include <algorithm>
#include <cmath>

#include <mirel/catalog/CatalogError.h>

#include "PhasePrints.h"
#include "SpeedChange.h"

namespace korvane::mirel::catalog {

std::vector<double> AssumedSpeeds(double maxSpeed) {
  std::vector<double> speeds;
  if (!(maxSpeed > 0.0)) return speeds;
  // A step covers the speeds within half a step of it (as a ratio).
  double const half = std::sqrt(kSpeedStep);
  for (int k = 1;; ++k) {
    double const faster = std::pow(kSpeedStep, k);
    double const slower = 1.0 / faster;
    // A step is needed while its near edge lies inside the range. For 0.10, the fourth faster
    // step, 1.126, starts at 1.109 and is dropped, while the fourth slower one, 0.888, reaches
    // 0.902 and stays: seven speeds in all.
    bool const fastNeeded = faster / half < 1.0 + maxSpeed;
    bool const slowNeeded = slower * half > 1.0 - maxSpeed;
    if (!fastNeeded && !slowNeeded) break;
    if (fastNeeded) speeds.push_back(faster);
    if (slowNeeded) speeds.push_back(slower);
  }
  return speeds;
}

std::vector<Match> SearchAssumedSpeeds(PcmAudio const& audio, IdentifyOptions const& options,
                                       SpeedPrintSearch const& search) {
  IdentifyOptions strict = options;
  strict.minEvidence = std::min(100.0, options.minEvidence * kAssumedSpeedMargin);
  SearchStatistics statistics;
  strict.statistics = &statistics;
  // Copies only the view: the shortened head still points at the caller's samples.
  PcmAudio head = audio;
  head.frames = std::min(audio.frames, std::size_t(kSpeedSearchSeconds * audio.sampleRate));
  std::vector<Match> found;
  for (double speed : AssumedSpeeds(options.maxSpeed)) {
    std::vector<std::int16_t> const undone = UndoSpeed(head, speed);
    PcmAudio at;
    at.samples = undone.data();
    at.frames = undone.size();
    std::vector<QueryPrint> prints;
    try {
      prints = FingerprintAtPhases(at);
    } catch (CatalogError const&) {
      continue;  // too short once undone
    }
    for (QueryPrint& print : prints) print.speed = speed;
    if (options.statistics != nullptr) ++options.statistics->speedsSearched;
    bool sure = false;
    auto const got = search(prints, strict);
    // The whole result of a speed is merged before the loop may stop. A track found again keeps
    // its higher score, with evidence deciding ties.
    for (Match const& match : got) {
      sure = sure || match.evidence >= kDefaultMinEvidence;
      auto same = std::find_if(found.begin(), found.end(),
                               [&](Match const& m) { return m.track.id == match.track.id; });
      if (same == found.end()) {
        found.push_back(match);
      } else if (match.score > same->score ||
                 (match.score == same->score && match.evidence > same->evidence)) {
        *same = match;
      }
    }
    if (sure) break;
  }
  if (options.statistics != nullptr) options.statistics->speedCandidates += statistics.pairCandidates;
  return found;
}

}  // namespace korvane::mirel::catalog
