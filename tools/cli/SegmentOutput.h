#pragma once

#include <mirel/catalog/Monitor.h>

#include <string>

#include "../results/CatalogJson.h"

namespace mirel_tool {

// What follows a match's score in text: ", from SOURCE" where the track's
// name does not already say the file it came from (a track named by its
// stem, or added under another name), so that tracks of one name are told
// apart; else "".
std::string SourceText(catalog::TrackInfo const& track);

// ", speed 1.063" for a match or segment found played at another speed;
// "" at its own.
std::string SpeedText(double speed);

// A segment as text: "12.312-37.062 TRACK at 10.312 s (score 98)", or
// "0.000-14.000 (unknown)"; the name escaped.
std::string SegmentText(catalog::Segment const& segment);

}  // namespace mirel_tool
