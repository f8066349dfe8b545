#pragma once

#include <mirel/catalog/Monitor.h>

#include <string>

#include "CatalogAccess.h"

namespace mirel_tool {

// Adds a segment's members to `object`: "start", "end", "track",
// "offset", "score"; an unknown stretch has null track, offset and score.
void AddSegmentJson(Json& object, catalog::Segment const& segment);

// A segment as text: "12.312-37.062 TRACK at 10.312 s (score 98)", or
// "0.000-14.000 (unknown)"; the name escaped.
std::string SegmentText(catalog::Segment const& segment);

}  // namespace mirel_tool
