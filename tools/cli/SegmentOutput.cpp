/*
 * Builds the text for recognised segments; SegmentText joins the times and name with the optional
 * speed and source pieces, which are empty when they would add nothing.
 */
#include "SegmentOutput.h"

#include <cstdio>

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
  // The slash makes only a whole last path component count: for the name "a.wav", "x/a.wav" is
  // left out but "x/ba.wav" is printed.
  if (source.empty() || source == track.name || EndsWith(source, "/" + track.name)) return std::string();
  return ", from " + EscapeText(source);
}

std::string SpeedText(double speed) {
  // The comparison is exact, so 1.0001 still prints as "speed 1.000".
  if (speed == 1.0) return std::string();
  char text[32];
  std::snprintf(text, sizeof text, ", speed %.3f", speed);
  return text;
}

std::string SegmentText(catalog::Segment const& segment) {
  std::string text = Seconds(segment.start) + "-" + Seconds(segment.end) + " ";
  if (!segment.known) return text + "(unknown)";
  return text + EscapeText(segment.track.name) + " at " + Seconds(segment.offset) + " s (score " +
         std::to_string(segment.score) + SpeedText(segment.speed) + SourceText(segment.track) + ")";
}

}  // namespace mirel_tool
