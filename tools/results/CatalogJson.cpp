/*
 * Turns the catalog library's result structs into JSON objects. The larger builders are put
 * together from the smaller ones: a track's name goes through AddTrackName, and its source and
 * tags follow through AddTrackSource. Json keeps members in the order they are added, so moving a
 * line changes the printed output. No state is kept between calls.
 */
#include "CatalogJson.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

namespace mirel_tool {

// "source" always, and the tags the track's file had: whoever reads an
// answer can tell two tracks of similar names apart.
void AddTrackSource(Json& json, catalog::TrackInfo const& track) {
  AddFileName(json, "source", track.source);
  AddTrackTags(json, track.file);
}

void AddTrackTags(Json& json, catalog::SourceFile const& file) {
  // An empty tag adds no key at all, so readers have to test for it. Tags go through AddFileName
  // because they may not be UTF-8; "title_escaped" then marks the escaped form.
  if (!file.title.empty()) AddFileName(json, "title", file.title);
  if (!file.artist.empty()) AddFileName(json, "artist", file.artist);
  if (!file.album.empty()) AddFileName(json, "album", file.album);
}

Json MatchJson(catalog::Match const& match) {
  Json json;
  AddTrackName(json, "track", match.track.name);
  AddTrackSource(json, match.track);
  json["offset"] = JsonDecimal(match.offset, 3);
  json["offset_blocks"] = match.offsetBlocks;
  json["score"] = match.score;
  // Four digits, because with three a rate of 0.0123 would already shrink to 0.012.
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
  json["added"] = UtcTime(track.addedAt);
  AddTrackSource(json, track);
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

void AddSegmentJson(Json& json, catalog::Segment const& segment) {
  json["start"] = JsonDecimal(segment.start, 3);
  json["end"] = JsonDecimal(segment.end, 3);
  // The branches write the same four keys, as values or as nulls, so a reader finds them in either
  // case. The track of an unknown segment is never read.
  if (segment.known) {
    AddTrackName(json, "track", segment.track.name);
    AddTrackSource(json, segment.track);
    json["offset"] = JsonDecimal(segment.offset, 3);
    json["score"] = segment.score;
    json["speed"] = JsonDecimal(segment.speed, 3);
  } else {
    json["track"] = nullptr;
    json["offset"] = nullptr;
    json["score"] = nullptr;
    json["speed"] = nullptr;
  }
}

Json SharedSpanJson(catalog::SharedSpan const& span) {
  Json json;
  AddTrackName(json, "track", span.track.name);
  AddTrackSource(json, span.track);
  json["start"] = JsonDecimal(span.start, 3);
  json["end"] = JsonDecimal(span.end, 3);
  return json;
}

std::string KeptTrackName(catalog::Duplicate const& d) {
  // `keep` holds a track id, not a side; an id that is neither side's gives "".
  if (d.keep == d.first.track.id) return d.first.track.name;
  if (d.keep == d.second.track.id) return d.second.track.name;
  return std::string();
}

Json DuplicateJson(catalog::Duplicate const& d) {
  Json pair;
  pair["first"] = SharedSpanJson(d.first);
  pair["second"] = SharedSpanJson(d.second);
  pair["duration"] = JsonDecimal(d.duration, 3);
  pair["score"] = d.score;
  pair["kind"] = catalog::DuplicateKindName(d.kind);
  pair["stretches"] = d.stretches;
  // An id of 0 stands for keeping both, so it is tested before the name is looked up and becomes
  // null instead of "".
  if (d.keep != 0) AddTrackName(pair, "keep", KeptTrackName(d));
  else pair["keep"] = nullptr;
  return pair;
}

Json VerifyJson(catalog::VerifyReport const& report) {
  Json json;
  json["tracks"] = report.tracks;
  json["blocks"] = report.blocks;
  // Set before the loop so that a catalog without damage shows [] here; otherwise the key would be
  // absent.
  json["damaged"] = Json::array();
  for (catalog::TrackInfo const& track : report.damaged) {
    Json entry;
    AddTrackName(entry, "track", track.name);
    entry["id"] = track.id;
    json["damaged"].push_back(entry);
  }
  json["index"] = catalog::IndexStateName(report.index);
  json["indexed_tracks"] = report.indexedTracks;
  json["unindexed_tracks"] = report.unindexedTracks;
  return json;
}

Json BlocksJson(catalog::BlockWords const& blocks) {
  Json array = Json::array();
  char text[20];
  for (std::uint64_t word : blocks) {
    // Written as text because readers that hold JSON numbers as doubles lose bits above 2^53.
    // Leading zeros stay: 0xab becomes "00000000000000ab". Digits and terminator take 17 of the 20
    // bytes.
    std::snprintf(text, sizeof text, "%016" PRIx64, word);
    array.push_back(text);
  }
  return array;
}

void AddTrackName(Json& object, std::string const& key, std::string const& name) {
  AddFileName(object, key, name);
}

std::string UtcTime(std::int64_t seconds) {
  std::time_t const time = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // gmtime_r fills the caller's struct, so threads answering at the same time share no buffer.
  // Second 0 gives "1970-01-01T00:00:00Z".
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

}  // namespace mirel_tool
