// Scale of the catalog: builds a catalog of HOURS hours from real
// fingerprints (music made here and run through the engine) and generated
// unrelated ones (each a real fingerprint XOR-ed with a mask of its own that
// has exactly 4 bits set in every byte, which keeps it at a bit error rate of
// at least 0.45 from its source at every shift), then measures adding,
// opening, the files' sizes and identification on one thread of noisy 10 s
// clips of catalog pieces and of clips of other music (in no track), apart
// and mixed, with their quality and the memory of the process while it
// answers (its peak counted anew after adding).
//
//   catalog_scale_bench --hours 100 --dir /tmp/scale [--queries 200] [--snr 5] [--keep 1]
//
// --keep 1 keeps the catalog and measures one already there (of at least
// HOURS hours) without adding again.

#include <fstream>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <mirel/catalog.h>

#include "catalog_fixtures.h"
#include "scale_tracks.h"

namespace {

using namespace catalog_test;
using Clock = std::chrono::steady_clock;

using scale::kRealTracks;
constexpr double kTrackSeconds = 180.0;

struct Settings {
  double hours = 10;
  std::string dir = "/tmp";
  int queries = 200;
  double snrDb = 5.0;
  bool keep = false;
};

Settings ReadSettings(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string const name = argv[i];
    if (name == "--hours") settings.hours = std::atof(argv[i + 1]);
    else if (name == "--dir") settings.dir = argv[i + 1];
    else if (name == "--queries") settings.queries = std::atoi(argv[i + 1]);
    else if (name == "--snr") settings.snrDb = std::atof(argv[i + 1]);
    else if (name == "--keep") settings.keep = std::atoi(argv[i + 1]) != 0;
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      std::exit(2);
    }
  }
  return settings;
}

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// A line of /proc/self/status in MB ("VmRSS", "VmHWM"), or -1.
long StatusMegabytes(std::string const& key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, key.size() + 1, key + ":") == 0) return std::atol(line.c_str() + key.size() + 1) / 1024;
  return -1;
}

// Counts the peak resident memory (VmHWM) from now on.
void ResetPeakMemory() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

struct Figures {
  std::vector<double> times;  // ms

  double At(double share) const {
    std::vector<double> values = times;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(share * double(values.size())))];
  }
};

}  // namespace

int main(int argc, char** argv) {
  Settings const settings = ReadSettings(argc, argv);
  std::error_code madeDir;
  std::filesystem::create_directories(settings.dir, madeDir);
  if (madeDir) {
    std::fprintf(stderr, "catalog_scale_bench: cannot make %s: %s\n", settings.dir.c_str(),
                 madeDir.message().c_str());
    return 1;
  }
  std::string const path = settings.dir + "/scale-" + std::to_string(int(settings.hours)) + "h.mcat";
  std::int64_t const wanted = std::int64_t(settings.hours * 3600 * cat::kBlocksPerSecond);
  bool const reuse = settings.keep && std::filesystem::exists(path) &&
                     cat::Catalog::Open(path, cat::OpenMode::kReadOnly)->Stats().blocks >= wanted;
  if (!reuse)
    for (char const* suffix : {"", "-wal", "-shm", ".index"}) std::remove((path + suffix).c_str());

  std::vector<std::vector<std::int16_t>> music;
  std::vector<cat::BlockWords> real;
  for (int t = 0; t < kRealTracks; ++t) {
    music.push_back(MakeMusic(std::uint32_t(10000 + t), kTrackSeconds));
    real.push_back(Fingerprint(music.back()));
  }

  auto const addStart = Clock::now();
  if (!reuse) {
    auto catalog = cat::Catalog::Open(path, cat::OpenMode::kCreateIfMissing);
    scale::AddScaleTracks(*catalog, real, wanted);
  }
  double const addSeconds = Seconds(addStart);
  long const addPeak = StatusMegabytes("VmHWM");

  ResetPeakMemory();
  auto const openStart = Clock::now();
  auto catalog = cat::Catalog::Open(path, cat::OpenMode::kReadOnly);
  double const openSeconds = Seconds(openStart);
  cat::CatalogStats const stats = catalog->Stats();

  std::mt19937 random(2);
  Figures blockTimes, pcmTimes, unrelatedTimes, mixTimes;
  int right = 0, wrong = 0, missed = 0, falseMatches = 0, offsetsRight = 0;
  for (int q = 0; q < settings.queries; ++q) {
    int const t = q % kRealTracks;
    double const start = 5.0 + double(random() % 1600) / 10.0;
    std::vector<std::int16_t> const clip = Clip(music[std::size_t(t)], start, 10.0, settings.snrDb, q);
    cat::BlockWords const query = Fingerprint(clip);
    auto const blockStart = Clock::now();
    std::vector<cat::Match> const matches = catalog->Identify(query);
    blockTimes.times.push_back(Seconds(blockStart) * 1000);
    auto const pcmStart = Clock::now();
    std::vector<cat::Match> const pcmMatches = catalog->Identify(AsAudio(clip));
    pcmTimes.times.push_back(Seconds(pcmStart) * 1000);
    mixTimes.times.push_back(pcmTimes.times.back());
    if (pcmMatches.empty()) {
      ++missed;
    } else if (pcmMatches[0].track.name == "real " + std::to_string(t)) {
      ++right;
      offsetsRight += std::abs(pcmMatches[0].offset - start) <= 0.25;
    } else {
      ++wrong;
    }
    std::vector<std::int16_t> const other = Clip(MakeMusic(std::uint32_t(90000 + q), 12.0), 1.0, 10.0);
    auto const unrelatedStart = Clock::now();
    falseMatches += !catalog->Identify(AsAudio(other)).empty();
    unrelatedTimes.times.push_back(Seconds(unrelatedStart) * 1000);
    mixTimes.times.push_back(unrelatedTimes.times.back());
  }

  long const answeringRss = StatusMegabytes("VmRSS");
  long const answeringPeak = StatusMegabytes("VmHWM");

  std::printf("catalog:        %.1f hours, %lld tracks, %lld blocks\n", stats.hours,
              static_cast<long long>(stats.tracks), static_cast<long long>(stats.blocks));
  if (reuse)
    std::printf("add:            - (kept from an earlier run)\n");
  else
    std::printf("add:            %.1f s (blocks in memory, in batches), peak memory %ld MB\n", addSeconds, addPeak);
  std::printf("open:           %.3f s\n", openSeconds);
  std::printf("files:          catalog %.1f MB + index %.1f MB = %.2f x the raw blocks (%.1f MB)\n",
              stats.catalogBytes / 1e6, stats.indexBytes / 1e6,
              double(stats.catalogBytes + stats.indexBytes) / double(stats.blockBytes),
              stats.blockBytes / 1e6);
  std::printf("identify 10 s:  blocks median %.2f ms, p99 %.2f ms; audio (4 phases) median %.2f ms, p99 %.2f ms\n",
              blockTimes.At(0.5), blockTimes.At(0.99), pcmTimes.At(0.5), pcmTimes.At(0.99));
  std::printf("not found 10 s: audio median %.2f ms, p99 %.2f ms (clips of other music)\n",
              unrelatedTimes.At(0.5), unrelatedTimes.At(0.99));
  std::printf("mix (audio):    median %.2f ms, p99 %.2f ms (%zu found, %zu not found)\n", mixTimes.At(0.5),
              mixTimes.At(0.99), pcmTimes.times.size(), unrelatedTimes.times.size());
  std::printf("quality:        %d queries at %.0f dB SNR: %d right (%d within 0.25 s), %d wrong, %d missed; "
              "%d false matches of %d unrelated\n",
              settings.queries, settings.snrDb, right, offsetsRight, wrong, missed, falseMatches,
              settings.queries);
  std::printf("answering:      VmRSS %ld MB, VmHWM %ld MB (open and queries, after adding)\n", answeringRss,
              answeringPeak);
  catalog.reset();
  if (!settings.keep)
    for (char const* suffix : {"", "-wal", "-shm", ".index"}) std::remove((path + suffix).c_str());
  return 0;
}
