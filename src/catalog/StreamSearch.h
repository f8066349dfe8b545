#pragma once

#include <cstdint>
#include <optional>

#include <mirel/catalog/Catalog.h>

#include "PhasePrints.h"
#include "TrackFollower.h"

namespace korvane::mirel::catalog {

// A track found playing at the end of a stretch of the stream.
struct StreamMatch {
  TrackInfo track;
  Alignment alignment;
  MatchLevels levels;
  int score = 0;
};

// Looks for the track that plays in stream blocks [first, end) of every
// phase, in one snapshot of the catalog: the first phase votes, the
// candidates are verified with every phase over the whole stretch and over
// its last 4 and 2.5 seconds (a track that started inside the stretch), and
// the one that stands out most from its background wins. Nothing when no
// candidate is a match (Catalog::Identify's decision, at `minScore`).
// With `onlyTrack` other than 0, only that track is searched (the other
// places of a track whose passages repeat); with `otherThan` other than 0,
// that track is left out (the next track, looked for while one still plays).
std::optional<StreamMatch> SearchStream(Catalog const& catalog, StreamPrints const& prints,
                                        std::int64_t first, std::int64_t end, int minScore,
                                        std::int64_t onlyTrack = 0, std::int64_t otherThan = 0);

}  // namespace korvane::mirel::catalog
