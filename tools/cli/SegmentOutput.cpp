#include "SegmentOutput.h"

#include <cstdio>

#include "../common/TextEscape.h"
#include "../output/Records.h"

namespace mirel_tool {

void AddSegmentJson(Json& json, catalog::Segment const& segment) {
  json["start"] = JsonDecimal(segment.start, 3);
  json["end"] = JsonDecimal(segment.end, 3);
  if (segment.known) {
    AddTrackName(json, "track", segment.track.name);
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

std::string SegmentText(catalog::Segment const& segment) {
  std::string text = Seconds(segment.start) + "-" + Seconds(segment.end) + " ";
  if (!segment.known) return text + "(unknown)";
  std::string speed;
  if (segment.speed != 1.0) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, ", speed %.3f", segment.speed);
    speed = buffer;
  }
  return text + EscapeText(segment.track.name) + " at " + Seconds(segment.offset) + " s (score " +
         std::to_string(segment.score) + speed + ")";
}

}  // namespace mirel_tool
