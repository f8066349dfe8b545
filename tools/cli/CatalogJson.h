#pragma once

#include <mirel/catalog.h>

#include "../output/Json.h"

namespace mirel_tool {

namespace catalog = korvane::mirel::catalog;

// The JSON objects of the catalog's results, the same wherever they are
// shown: 'mirel identify --json', 'mirel catalog list --json', 'mirel
// catalog stats --json' and the answers of 'mirel serve'.

// {"track", "offset", "offset_blocks", "score", "bit_error_rate", "duration"}
Json MatchJson(catalog::Match const& match);

// {"name", "id", "duration", "blocks", "added", "source"}
Json TrackJson(catalog::TrackInfo const& track);

// {"tracks", "blocks", "hours", "catalog_bytes", "index_bytes", "block_bytes"}
Json StatsJson(catalog::CatalogStats const& stats);

}  // namespace mirel_tool
