#pragma once

#include <mirel/catalog/Monitor.h>

#include <string>

#include "../results/CatalogJson.h"

namespace mirel_tool {

// A segment as text: "12.312-37.062 TRACK at 10.312 s (score 98)", or
// "0.000-14.000 (unknown)"; the name escaped.
std::string SegmentText(catalog::Segment const& segment);

}  // namespace mirel_tool
