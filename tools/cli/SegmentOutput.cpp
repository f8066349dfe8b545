#include "SegmentOutput.h"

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
  } else {
    json["track"] = nullptr;
    json["offset"] = nullptr;
    json["score"] = nullptr;
  }
}

std::string SegmentText(catalog::Segment const& segment) {
  std::string text = Seconds(segment.start) + "-" + Seconds(segment.end) + " ";
  if (!segment.known) return text + "(unknown)";
  return text + EscapeText(segment.track.name) + " at " + Seconds(segment.offset) + " s (score " +
         std::to_string(segment.score) + ")";
}

}  // namespace mirel_tool
