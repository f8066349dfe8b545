// The monitor at scale: a catalog of HOURS hours (real fingerprints of music
// made here and generated unrelated ones, as in catalog_scale.cpp) watched
// over a long stream of 8 kHz audio stitched from excerpts of its tracks
// (20 to 90 s each), music that is not in it and white noise. Prints the
// speed on one thread (seconds of stream per second of CPU), the memory of
// the monitor and of the process at every hour of the stream, and how many
// excerpts were found once with their start and end within 1.5 s.
//
//   monitor_bench --hours 100 --stream-hours 24 --dir /tmp/monitor

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <mirel/catalog.h>
#include <mirel/catalog/Monitor.h>

#include "catalog_fixtures.h"
#include "scale_tracks.h"

namespace {

using namespace catalog_test;

using scale::kRealTracks;
// Must stay above the longest excerpt, 90 s, or the random start in main has no range to choose
// from.
constexpr double kTrackSeconds = 180.0;
constexpr int kUnrelatedPieces = 8;

struct Settings {
  double hours = 100;
  double streamHours = 24;
  std::string dir = "/tmp";
};

Settings ReadSettings(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string const name = argv[i];
    if (name == "--hours") settings.hours = std::atof(argv[i + 1]);
    else if (name == "--stream-hours") settings.streamHours = std::atof(argv[i + 1]);
    else if (name == "--dir") settings.dir = argv[i + 1];
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  return settings;
}

// Counts the CPU time of the calling thread alone: time spent waiting, or worked by other threads,
// does not show.
double CpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The second field of statm is the resident size in pages, taken here as 4 kB each. Gives 0 when
// the file cannot be read.
long ResidentKilobytes() {
  long pages = 0, resident = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return resident * 4;
}

void BuildCatalog(std::string const& path, double hours,
                  std::vector<cat::BlockWords> const& real) {
  auto catalog = cat::Catalog::Open(path, cat::OpenMode::kCreateIfMissing);
  // The 1 % of slack accepts a catalog of 99 hours for 100. A smaller one is not rebuilt:
  // AddScaleTracks goes on after the tracks it already holds.
  if (catalog->Stats().hours >= hours * 0.99) return;  // built by an earlier run
  std::int64_t const wanted = std::int64_t(hours * 3600 * cat::kBlocksPerSecond);
  scale::AddScaleTracks(*catalog, real, wanted);
}

// Where an excerpt lies in the stream, in seconds from the start of the stream and not of the
// track.
struct Excerpt {
  int track;
  double start;
  double end;
};

}  // namespace

int main(int argc, char** argv) {
  Settings const settings = ReadSettings(argc, argv);
  std::string const path =
      settings.dir + "/monitor-" + std::to_string(int(settings.hours)) + "h.mcat";

  std::vector<std::vector<std::int16_t>> music;
  std::vector<cat::BlockWords> real;
  // Made on every run, even when the catalog is kept, because the stream is cut from these
  // samples. The fixed seeds give the same music as the run that built the catalog.
  for (int t = 0; t < kRealTracks; ++t) {
    music.push_back(MakeMusic(std::uint32_t(10000 + t), kTrackSeconds));
    real.push_back(Fingerprint(music.back()));
  }
  std::vector<std::vector<std::int16_t>> unrelated;
  for (int u = 0; u < kUnrelatedPieces; ++u)
    unrelated.push_back(MakeMusic(std::uint32_t(90000 + u), 90.0));
  BuildCatalog(path, settings.hours, real);
  auto catalog = cat::Catalog::Open(path, cat::OpenMode::kReadOnly);
  cat::CatalogStats const stats = catalog->Stats();

  std::vector<Excerpt> expected;
  std::vector<cat::Segment> found;
  // Only end events are kept, so each segment is stored once, with both its times. The callback
  // holds a reference to `found`, which therefore has to outlive the monitor.
  cat::Monitor monitor(*catalog, {}, [&found](cat::MonitorEvent const& event) {
    if (event.kind == cat::SegmentEvent::kEnd) found.push_back(event.segment);
  });
  std::printf("catalog: %.1f hours, %lld tracks; stream: %.1f hours of 8 kHz audio\n", stats.hours,
              static_cast<long long>(stats.tracks), settings.streamHours);
  std::printf("%6s %12s %14s %12s\n", "hour", "realtime", "monitor bytes", "RSS kB");

  // A fixed seed, so that runs with the same settings get the same stream.
  std::mt19937 random(3);
  std::normal_distribution<double> gauss(0.0, 2000.0);
  std::vector<std::int16_t> piece;
  double position = 0.0;
  double cpu = 0.0;
  double hourCpu = 0.0;
  int hour = 0;
  double const total = settings.streamHours * 3600.0;
  for (int n = 0; position < total; ++n) {
    // Whole seconds from 20 to 90, as the remainder is 0 to 70.
    double const seconds = 20.0 + double(random() % 71);
    piece.clear();
    // Excerpts are never neighbours in this cycle, so two of the same track always have other
    // material between them and cannot run together into one.
    int const kind = n % 4;  // excerpt, unrelated, excerpt, noise
    if (kind == 0 || kind == 2) {
      int const t = int(random() % kRealTracks);
      // Keeps the excerpt inside its track: one of 90 s starts at 0 to 89 s and ends at 179 s at
      // the latest.
      double const from = double(random() % int(kTrackSeconds - seconds));
      auto const& source = music[std::size_t(t)];
      piece.assign(source.begin() + std::ptrdiff_t(from * kRate),
                   source.begin() + std::ptrdiff_t((from + seconds) * kRate));
      expected.push_back(Excerpt{t, position, position + seconds});
    } else if (kind == 1) {
      auto const& source = unrelated[std::size_t(random() % kUnrelatedPieces)];
      // Stays below the 90 s that the unrelated pieces were made with.
      double const length = std::min(seconds, 85.0);
      piece.assign(source.begin(), source.begin() + std::ptrdiff_t(length * kRate));
    } else {
      piece.resize(std::size_t(seconds * kRate));
      for (std::int16_t& s : piece) s = std::int16_t(std::lround(std::clamp(gauss(random), -32768.0, 32767.0)));
    }
    // Only Feed is timed; making the piece is left out. Feed takes a size in bytes, two for each
    // sample.
    double const before = CpuSeconds();
    monitor.Feed(piece.data(), piece.size() * 2);
    double const spent = CpuSeconds() - before;
    cpu += spent;
    hourCpu += spent;
    // Advanced by the samples really fed, since a piece may be shorter than `seconds`; the
    // expected times of later excerpts rest on it.
    position += double(piece.size()) / kRate;
    // A piece lasts at most 90 s, so it crosses at most one full hour and a single test is enough.
    // The row appears at the end of the piece that crosses it, and its speed takes the hour as
    // 3600 s: 1.8 s of CPU give 2000x.
    if (position >= (hour + 1) * 3600.0) {
      ++hour;
      std::printf("%6d %11.0fx %14zu %12ld\n", hour, 3600.0 / hourCpu, monitor.MemoryBytes(),
                  ResidentKilobytes());
      std::fflush(stdout);
      hourCpu = 0.0;
    }
  }
  // Finish counts in the total but in no hourly row. It has to come before the comparison below,
  // which needs the list of found segments complete.
  double const before = CpuSeconds();
  monitor.Finish();
  cpu += CpuSeconds() - before;

  int once = 0, timed = 0, missedOrSplit = 0;
  for (Excerpt const& excerpt : expected) {
    int hits = 0;
    bool within = false;
    for (cat::Segment const& segment : found) {
      if (segment.track.name != "real " + std::to_string(excerpt.track)) continue;
      // Segments that merely touch the excerpt at an edge do not overlap it.
      if (segment.end <= excerpt.start || segment.start >= excerpt.end) continue;
      ++hits;
      // Overwritten by every overlapping segment, but read only when there was exactly one. For an
      // excerpt at 100 to 160 s, a segment at 101.2 to 159 s is within; one starting at 101.6 s is
      // not.
      within = std::fabs(segment.start - excerpt.start) <= 1.5 &&
               std::fabs(segment.end - excerpt.end) <= 1.5;
    }
    // An excerpt counts either as found once or as missed or split, so these two add up to all
    // excerpts; `timed` is a part of `once`.
    if (hits == 1) ++once;
    if (hits == 1 && within) ++timed;
    if (hits != 1) ++missedOrSplit;
  }
  int outside = 0;
  // The reverse check: a segment counts as outside when it overlaps no excerpt of its own track,
  // be it over noise, unrelated music or an excerpt of another track.
  for (cat::Segment const& segment : found) {
    bool const over = std::any_of(expected.begin(), expected.end(), [&](Excerpt const& e) {
      return segment.track.name == "real " + std::to_string(e.track) && segment.end > e.start &&
             segment.start < e.end;
    });
    outside += !over;
  }
  std::printf("speed: %.0f x realtime on one thread (%.1f s of CPU for %.1f h)\n", position / cpu,
              cpu, position / 3600.0);
  std::printf("excerpts: %zu; found once %d, with start and end within 1.5 s %d; missed or split %d;"
              " segments over other material %d\n",
              expected.size(), once, timed, missedOrSplit, outside);
  std::printf("ring: %zu blocks per phase; monitor memory at the end: %zu bytes; RSS %ld kB\n",
              monitor.RingBlocks(), monitor.MemoryBytes(), ResidentKilobytes());
  return 0;
}
