#pragma once

#include <vector>

#include <mirel/catalog/Identification.h>

#include "MatchVerifier.h"

namespace korvane::mirel::catalog {

// The query's blocks may start anywhere within a block of the catalog's
// framing. Fingerprinting it again with the first 125, 250 and 375 samples
// (at 8 kHz) left out gives one print that lies within 62 samples of the
// catalog's framing, where the bit error rate is far lower.
constexpr int kPhaseDrops[] = {0, 125, 250, 375};

// A speed change of a few per cent (a recording played fast or slow) moves
// the spectrum as well as the offset. Fingerprinting the query as if it had
// been recorded at a rate that much off undoes both; these are the speeds
// tried, nearest first, when the query as it is finds nothing.
constexpr double kSpeedSweep[] = {1.02, 0.98, 1.035, 0.965};

// The prints of the audio at every phase, through the library's engine. The
// first one is the audio as it is. Throws CatalogError (kInvalidArgument)
// for audio the engine does not take or too short for one block.
std::vector<QueryPrint> FingerprintAtPhases(PcmAudio const& audio);

// The prints of the audio undone from each speed of kSpeedSweep.
std::vector<QueryPrint> FingerprintAtSpeeds(PcmAudio const& audio);

}  // namespace korvane::mirel::catalog
