/*
 * Turns monitor events, outages and notes into one line each, JSON or text, for standard output.
 * The reporting methods build their line without holding the mutex and hand it to Write, which
 * prints under it. A known segment that ends goes to the plays log before its line is printed.
 * Failures of either output are kept as state under the same mutex, to be asked for later.
 */
#include "BroadcastOutput.h"

#include <cstdio>

#include "../common/TextEscape.h"
#include "../output/Records.h"
#include "SegmentOutput.h"
#include "WallClock.h"

namespace mirel_tool {

void BroadcastOutput::Segment(StreamSource const& stream, catalog::MonitorEvent const& event,
                              SegmentTimes const& times) {
  bool const start = event.kind == catalog::SegmentEvent::kStart;
  catalog::Segment segment = event.segment;
  // The copy gets its place on the stream's time line instead of the event's own start and end;
  // the other fields stay as the monitor gave them.
  segment.start = times.start;
  segment.end = times.end;
  std::string line;
  if (json_) {
    Json object;
    object["event"] = start ? "start" : "end";
    AddTrackName(object, "stream", stream.name);
    AddSegmentJson(object, segment);
    object["started_at"] = WallText(times.wallStart);
    object["ended_at"] = WallText(times.wallEnd);
    line = JsonText(object, -1);
  } else {
    line = EscapeText(stream.name) + ": " + (start ? "start " : "end   ") + SegmentText(segment) +
           " " + WallText(times.wallStart);
  }
  // Runs before Write and does not look at failed_, so plays are still recorded after standard
  // output has failed.
  if (!start && segment.known && log_) Log(stream, event.segment, times);
  Write(line);
}

void BroadcastOutput::Log(StreamSource const& stream, catalog::Segment const& segment,
                          SegmentTimes const& times) {
  catalog::Play play;
  play.stream = stream.name;
  play.track = segment.track.name;
  play.trackId = segment.track.id;
  play.source = stream.input;
  play.start = times.wallStart;
  play.end = times.wallEnd;
  play.offset = segment.offset;
  play.speed = segment.speed;
  play.score = segment.score;
  try {
    log_->Record(play);
  } catch (catalog::CatalogError const& error) {
    // Locked only here and released before Segment goes on to Write, which takes the same
    // non-recursive mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    // The first reason is kept; later plays are still tried.
    if (!logFailure_) logFailure_ = error.what();
  }
}

void BroadcastOutput::Outage(StreamSource const& stream, double start, std::optional<double> end,
                             std::string const& reason) {
  std::string line;
  if (json_) {
    Json object;
    object["event"] = "outage";
    AddTrackName(object, "stream", stream.name);
    object["start"] = WallText(start);
    object["end"] = end ? Json(WallText(*end)) : Json(nullptr);
    // An outage from 100.0 to 112.5 gives 12.5; one still going on has null for both end and
    // seconds.
    object["seconds"] = end ? JsonDecimal(*end - start, 3) : Json(nullptr);
    object["reason"] = reason;
    line = JsonText(object, -1);
  } else {
    line = EscapeText(stream.name) + ": outage " + WallText(start) + " to " +
           (end ? WallText(*end) + " (" + Seconds(*end - start) + " s)" : std::string("now")) +
           ": " + EscapeText(reason);
  }
  Write(line);
}

void BroadcastOutput::Note(StreamSource const& stream, char const* kind, double at,
                           std::string const& reason) {
  std::string line;
  if (json_) {
    Json object;
    object["event"] = kind;
    AddTrackName(object, "stream", stream.name);
    object["at"] = WallText(at);
    object["reason"] = reason;
    line = JsonText(object, -1);
  } else {
    line = EscapeText(stream.name) + ": " + kind + " " + WallText(at) + ": " + EscapeText(reason);
  }
  Write(line);
}

void BroadcastOutput::Write(std::string const& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Once a write has failed, every later line is dropped.
  if (failed_) return;
  std::fputs((line + "\n").c_str(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) failed_ = true;
}

bool BroadcastOutput::Failed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return failed_;
}

std::optional<std::string> BroadcastOutput::LogFailure() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return logFailure_;
}

}  // namespace mirel_tool
