#pragma once

#include <functional>
#include <vector>

#include <mirel/catalog/Identification.h>

#include "MatchVerifier.h"

namespace korvane::mirel::catalog {

// A recording played fast or slow (a turntable's or a DJ's pitch control,
// a tape, a wrong sample rate) moves every frequency by its speed, and the
// fingerprint's bands with them: past a few per cent the query's blocks no
// longer resemble the track's. The search undoes assumed speeds instead,
// steps of kSpeedStep apart (nearest first, both ways), so that the speed
// left over is at most half a step: within what the search's drift
// tolerance follows. A pitch shift with the tempo kept is undone the same
// way; what it leaves, a tempo error of the same size, is a drift the
// verifier's path follows.
constexpr double kSpeedStep = 1.03;

// The speeds tried for a largest speed change of `maxSpeed` (0.10: 10 %
// either way), nearest first, faster before slower; none for 0.
std::vector<double> AssumedSpeeds(double maxSpeed);

// Every speed tried is one more chance for unrelated music to look like a
// match: a match found at an assumed speed needs this much more evidence
// than the one asked for.
constexpr double kAssumedSpeedMargin = 1.25;

// A longer query is searched at assumed speeds by its first this many
// seconds: enough to tell a track, and resampling seven times an hour of a
// recording that matches nothing would cost seconds and much memory.
constexpr double kSpeedSearchSeconds = 30.0;

// The search of a query's prints, each made at one assumed speed, with the
// options given (their minimum evidence already raised).
using SpeedPrintSearch =
    std::function<std::vector<Match>(std::vector<QueryPrint> const&, IdentifyOptions const&)>;

// The audio searched at each assumed speed of options.maxSpeed in turn,
// until one gives a match of at least the default evidence: the matches of
// every speed tried, one per track, each with the speed it was found at.
// `search` is meant to be the cheap selective stage alone (so that a query
// in no track of the catalog, which tries every speed, stays cheap).
std::vector<Match> SearchAssumedSpeeds(PcmAudio const& audio, IdentifyOptions const& options,
                                       SpeedPrintSearch const& search);

}  // namespace korvane::mirel::catalog
