/*
 * Builds the Python dicts for what the catalog returns. Small helpers add the parts that several
 * results share, such as the source, the tags and a segment's fields, so that a track is described
 * alike everywhere. Text goes through TextOf and fractional figures through Rounded, each with a
 * fixed number of decimals.
 */
#include "CatalogResults.h"

#include "Decimals.h"

namespace mirel_python {

namespace {

// An empty tag adds no key at all, so scripts should test for the key or use get().
void AddTags(py::dict& d, catalog::SourceFile const& file) {
  if (!file.title.empty()) d["title"] = TextOf(file.title);
  if (!file.artist.empty()) d["artist"] = TextOf(file.artist);
  if (!file.album.empty()) d["album"] = TextOf(file.album);
}

void AddSource(py::dict& d, catalog::TrackInfo const& track) {
  d["source"] = TextOf(track.source);
  AddTags(d, track.file);
}

py::dict SpanDict(catalog::SharedSpan const& span) {
  py::dict d;
  d["track"] = TextOf(span.track.name);
  AddSource(d, span.track);
  d["start"] = Rounded(span.start, 3);
  d["end"] = Rounded(span.end, 3);
  return d;
}

void AddSegment(py::dict& d, catalog::Segment const& segment) {
  d["start"] = Rounded(segment.start, 3);
  d["end"] = Rounded(segment.end, 3);
  // An unknown stretch keeps these keys with None, so indexing them works for every segment, but
  // it has no source or tag keys.
  if (segment.known) {
    d["track"] = TextOf(segment.track.name);
    AddSource(d, segment.track);
    d["offset"] = Rounded(segment.offset, 3);
    d["score"] = segment.score;
    d["speed"] = Rounded(segment.speed, 3);
  } else {
    d["track"] = py::none();
    d["offset"] = py::none();
    d["score"] = py::none();
    d["speed"] = py::none();
  }
}

}  // namespace

// The reverse of NameBytes: undecodable bytes become surrogates instead of raising, so one odd
// name cannot make a whole listing fail.
py::str TextOf(std::string const& bytes) {
  return py::bytes(bytes).attr("decode")("utf-8", "surrogateescape");
}

py::dict TrackDict(catalog::TrackInfo const& track) {
  py::object const datetime = py::module_::import("datetime");
  py::dict d;
  d["name"] = TextOf(track.name);
  d["id"] = track.id;
  d["duration"] = Rounded(track.duration, 3);
  d["blocks"] = track.blockCount;
  // Passing the UTC zone gives an aware datetime; without it Python would return a naive one in
  // the machine's local time.
  d["added"] = datetime.attr("datetime").attr("fromtimestamp")(
      track.addedAt, datetime.attr("timezone").attr("utc"));
  AddSource(d, track);
  return d;
}

py::dict MatchDict(catalog::Match const& match) {
  py::dict d;
  d["track"] = TextOf(match.track.name);
  AddSource(d, match.track);
  d["offset"] = Rounded(match.offset, 3);
  d["offset_blocks"] = match.offsetBlocks;
  d["score"] = match.score;
  d["bit_error_rate"] = Rounded(match.bitErrorRate, 4);
  d["duration"] = Rounded(match.duration, 3);
  d["evidence"] = Rounded(match.evidence, 2);
  d["speed"] = Rounded(match.speed, 3);
  return d;
}

py::dict StatsDict(catalog::CatalogStats const& stats) {
  py::dict d;
  d["tracks"] = stats.tracks;
  d["blocks"] = stats.blocks;
  d["hours"] = Rounded(stats.hours, 3);
  d["catalog_bytes"] = stats.catalogBytes;
  d["index_bytes"] = stats.indexBytes;
  d["block_bytes"] = stats.blockBytes;
  return d;
}

py::dict SegmentDict(catalog::Segment const& segment) {
  py::dict d;
  AddSegment(d, segment);
  return d;
}

py::dict EventDict(catalog::MonitorEvent const& event) {
  py::dict d;
  d["event"] = event.kind == catalog::SegmentEvent::kStart ? "start" : "end";
  AddSegment(d, event.segment);
  return d;
}

py::dict DuplicateDict(catalog::Duplicate const& duplicate) {
  py::dict d;
  d["first"] = SpanDict(duplicate.first);
  d["second"] = SpanDict(duplicate.second);
  d["duration"] = Rounded(duplicate.duration, 3);
  d["score"] = duplicate.score;
  d["kind"] = catalog::DuplicateKindName(duplicate.kind);
  d["stretches"] = duplicate.stretches;
  // keep holds a track id, and 0 names no track. With ids 1 and 2, a keep of 2 gives the second
  // track's name, while 0 or an id that matches neither gives None.
  if (duplicate.keep == duplicate.first.track.id && duplicate.keep != 0)
    d["keep"] = TextOf(duplicate.first.track.name);
  else if (duplicate.keep == duplicate.second.track.id && duplicate.keep != 0)
    d["keep"] = TextOf(duplicate.second.track.name);
  else
    d["keep"] = py::none();
  return d;
}

}  // namespace mirel_python
