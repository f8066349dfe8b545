#pragma once

#include <mirel/catalog.h>

#include <string>

#include "Bindings.h"

namespace mirel_python {

namespace catalog = korvane::mirel::catalog;

// The dicts of the catalog's results. Their keys are the keys of the mirel
// command's --json for the same result (tools/results/CatalogJson.cpp), and
// their figures are rounded as it prints them, so a script sees the same
// numbers from either. All need the GIL.

// {"name", "id", "duration", "blocks", "added", "source"} and the file's
// "title", "artist", "album" when it had them.
py::dict TrackDict(catalog::TrackInfo const& track);

// {"track", "source", "offset", "offset_blocks", "score", "bit_error_rate",
// "duration", "evidence"} and the tags.
py::dict MatchDict(catalog::Match const& match);

// {"tracks", "blocks", "hours", "catalog_bytes", "index_bytes", "block_bytes"}
py::dict StatsDict(catalog::CatalogStats const& stats);

// {"start", "end", "track", "source" (and the tags), "offset", "score"}; an
// unknown stretch has track, offset and score None and no source.
py::dict SegmentDict(catalog::Segment const& segment);

// {"event": "start" or "end"} and the segment's keys, as a line of
// 'mirel monitor --json'.
py::dict EventDict(catalog::MonitorEvent const& event);

// {"first", "second", "duration", "score", "kind", "stretches", "keep"}; the
// first and second are {"track", "source" (and the tags), "start", "end"}
// and "keep" the name of the track to keep, None when both stay.
py::dict DuplicateDict(catalog::Duplicate const& duplicate);

// A byte string of the catalog as str: UTF-8, with bytes that are not
// decoded as surrogates (they go in again as the same bytes).
py::str TextOf(std::string const& bytes);

}  // namespace mirel_python
