#include "SegmentOutput.h"

#include "../common/TextEscape.h"
#include "../output/Records.h"

namespace mirel_tool {

std::string SegmentText(catalog::Segment const& segment) {
  std::string text = Seconds(segment.start) + "-" + Seconds(segment.end) + " ";
  if (!segment.known) return text + "(unknown)";
  return text + EscapeText(segment.track.name) + " at " + Seconds(segment.offset) + " s (score " +
         std::to_string(segment.score) + ")";
}

}  // namespace mirel_tool
