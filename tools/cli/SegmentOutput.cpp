#include "SegmentOutput.h"

#include "../common/TextEscape.h"
#include "../output/Records.h"

namespace mirel_tool {

namespace {

bool EndsWith(std::string const& text, std::string const& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string SourceText(catalog::TrackInfo const& track) {
  std::string const& source = track.source;
  if (source.empty() || source == track.name || EndsWith(source, "/" + track.name)) return std::string();
  return ", from " + EscapeText(source);
}

std::string SegmentText(catalog::Segment const& segment) {
  std::string text = Seconds(segment.start) + "-" + Seconds(segment.end) + " ";
  if (!segment.known) return text + "(unknown)";
  return text + EscapeText(segment.track.name) + " at " + Seconds(segment.offset) + " s (score " +
         std::to_string(segment.score) + SourceText(segment.track) + ")";
}

}  // namespace mirel_tool
