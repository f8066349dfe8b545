/*
 * Builds the JSON objects for matches, tracks and catalog statistics. Each function copies one
 * result struct into a new object and touches no shared state. Counts and sizes are stored as they
 * are, while fractional values go through JsonDecimal.
 */
#include "CatalogJson.h"

#include "CatalogAccess.h"

namespace mirel_tool {

Json MatchJson(catalog::Match const& match) {
  Json json;
  // Names go through a helper that receives the object and the key, not through a plain assignment
  // like the numbers below.
  AddTrackName(json, "track", match.track.name);
  json["offset"] = JsonDecimal(match.offset, 3);
  json["offset_blocks"] = match.offsetBlocks;
  json["score"] = match.score;
  json["bit_error_rate"] = JsonDecimal(match.bitErrorRate, 4);
  json["duration"] = JsonDecimal(match.duration, 3);
  json["evidence"] = JsonDecimal(match.evidence, 2);
  json["speed"] = JsonDecimal(match.speed, 3);
  return json;
}

Json TrackJson(catalog::TrackInfo const& track) {
  Json json;
  AddTrackName(json, "name", track.name);
  json["id"] = track.id;
  json["duration"] = JsonDecimal(track.duration, 3);
  json["blocks"] = track.blockCount;
  // The time is stored as the text UtcTime returns, the same function the plain listing uses.
  json["added"] = UtcTime(track.addedAt);
  AddFileName(json, "source", track.source);
  return json;
}

Json StatsJson(catalog::CatalogStats const& stats) {
  Json json;
  json["tracks"] = stats.tracks;
  json["blocks"] = stats.blocks;
  json["hours"] = JsonDecimal(stats.hours, 3);
  json["catalog_bytes"] = stats.catalogBytes;
  json["index_bytes"] = stats.indexBytes;
  json["block_bytes"] = stats.blockBytes;
  return json;
}

}  // namespace mirel_tool
