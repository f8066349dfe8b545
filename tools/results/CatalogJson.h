#pragma once

#include <mirel/catalog.h>

#include <cstdint>
#include <string>

#include "Json.h"

namespace mirel_tool {

namespace catalog = korvane::mirel::catalog;

// The JSON objects of the catalog's results, the same wherever they are
// shown: 'mirel identify --json', 'mirel catalog list --json', 'mirel
// catalog stats --json', 'mirel monitor --json', 'mirel catalog duplicates
// --json' and the answers of 'mirel serve'. Their members have the names of
// the keys of the Python package's dicts of the same results (Match, Track,
// Stats in python/native/CatalogClass.cpp); a new field is one more line
// here and one there.

// The tags of a track's file, "title", "artist" and "album", each only when
// the file had it.
void AddTrackTags(Json& object, catalog::SourceFile const& file);

// "source" and the tags: where a track of an answer came from.
void AddTrackSource(Json& object, catalog::TrackInfo const& track);

// {"track", "source", "offset", "offset_blocks", "score", "bit_error_rate",
// "duration", "evidence"}, and the tags
Json MatchJson(catalog::Match const& match);

// {"name", "id", "duration", "blocks", "added", "source"}, and the tags
Json TrackJson(catalog::TrackInfo const& track);

// {"tracks", "blocks", "hours", "catalog_bytes", "index_bytes", "block_bytes"}
Json StatsJson(catalog::CatalogStats const& stats);

// Adds a segment's members to `object`: "start", "end", "track", "source"
// and the tags, "offset", "score"; an unknown stretch has null track, offset
// and score, and no source.
void AddSegmentJson(Json& object, catalog::Segment const& segment);

// {"track", "source", "start", "end"} and the tags: one side of a pair of tracks that share audio.
Json SharedSpanJson(catalog::SharedSpan const& span);

// {"first", "second", "duration", "score", "kind", "stretches", "keep"}: a
// pair of tracks that share audio, "keep" the name of the one to keep (null
// when both stay).
Json DuplicateJson(catalog::Duplicate const& duplicate);

// The name of the track of a pair to keep; "" when both stay.
std::string KeptTrackName(catalog::Duplicate const& duplicate);

// {"tracks", "blocks", "damaged": [{"track", "id"}], "index",
// "indexed_tracks", "unindexed_tracks"}: what 'mirel catalog verify' found.
Json VerifyJson(catalog::VerifyReport const& report);

// Blocks as 16 hexadecimal digits each, the hash word's value.
Json BlocksJson(catalog::BlockWords const& blocks);

// Sets object[key] to a track name, in the way of AddFileName: as it is when
// it is UTF-8, escaped with object[key + "_escaped"] true otherwise.
void AddTrackName(Json& object, std::string const& key, std::string const& name);

// Seconds since 1970 as "2026-12-31T10:12:37Z".
std::string UtcTime(std::int64_t seconds);

}  // namespace mirel_tool
