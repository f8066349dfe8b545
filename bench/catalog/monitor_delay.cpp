// Feeds raw PCM (16-bit signed little-endian, RATE Hz, one channel) from a
// file to a Monitor a tenth of a second at a time, as a live input arrives,
// and prints every event as a JSON line with the stream position it was
// reported at: how long after a track starts its start is known, and where
// each segment is placed, without the pacing and timing noise of a live
// run. Driven by scripts/measure-monitor-delay.py.
//
//   monitor_delay CATALOG PCM [RATE]

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <mirel/catalog.h>
#include <mirel/catalog/Monitor.h>

namespace catalog = korvane::mirel::catalog;

namespace {

std::string Quoted(std::string const& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: monitor_delay CATALOG PCM [RATE]\n");
    return 2;
  }
  int const rate = argc > 3 ? std::atoi(argv[3]) : 8000;
  std::unique_ptr<catalog::Catalog> opened = catalog::Catalog::Open(argv[1], catalog::OpenMode::kReadOnly);
  std::FILE* input = std::fopen(argv[2], "rb");
  if (!input) {
    std::perror(argv[2]);
    return 1;
  }
  catalog::MonitorOptions options;
  options.sampleRate = rate;
  catalog::Monitor* self = nullptr;
  auto print = [&self](catalog::MonitorEvent const& event) {
    catalog::Segment const& s = event.segment;
    if (!s.known) return;
    std::printf("{\"event\": \"%s\", \"track\": %s, \"start\": %.3f, \"end\": %.3f, \"offset\": %.3f, "
                "\"score\": %d, \"speed\": %.4f, \"at\": %.3f}\n",
                event.kind == catalog::SegmentEvent::kStart ? "start" : "end", Quoted(s.track.name).c_str(),
                s.start, s.end, s.offset, s.score, s.speed, self->Position());
  };
  catalog::Monitor monitor(*opened, options, print);
  self = &monitor;
  std::vector<char> piece(std::size_t(rate / 10) * sizeof(std::int16_t));
  for (std::size_t got; (got = std::fread(piece.data(), 1, piece.size(), input)) > 0;)
    monitor.Feed(piece.data(), got);
  monitor.Finish();
  std::fclose(input);
  return 0;
}
