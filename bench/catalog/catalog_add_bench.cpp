// Adding to the catalog at scale: HOURS hours of 3-minute fingerprints
// (made-up words: this measures the store and the index, not the engine)
// added through Catalog::AddAll in batches of BATCH tracks on every core,
// then the catalog opened again read-only, with the sizes of its files.
//
//   catalog_add_bench --hours 100 --dir /tmp/add [--batch 2000] [--threads 0]

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <mirel/catalog.h>
#include <mirel/core/ThreadCount.h>

namespace {

namespace cat = korvane::mirel::catalog;
using Clock = std::chrono::steady_clock;

// Track length in blocks; with the same factor in the track count of main, kBlocksPerSecond
// cancels out and 10 hours always make 200 tracks.
constexpr std::size_t kTrackBlocks = 180 * cat::kBlocksPerSecond;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The seed alone decides the words, so main can make any track again from its number for the query
// instead of keeping it in memory.
cat::BlockWords MadeUpTrack(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  cat::BlockWords words(kTrackBlocks);
  for (std::uint64_t& word : words) word = random();
  return words;
}

// Linux gives ru_maxrss in kilobytes, hence the division by 1024. The peak covers the whole life
// of the process, the making of the fingerprints included.
long PeakMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  double hours = 10;
  std::string dir = "/tmp";
  std::size_t batch = 2000;
  int threads = 0;
  // Options come in pairs of name and value; a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string const name = argv[i];
    if (name == "--hours") hours = std::atof(argv[i + 1]);
    else if (name == "--dir") dir = argv[i + 1];
    else if (name == "--batch") batch = std::size_t(std::atol(argv[i + 1]));
    else if (name == "--threads") threads = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::filesystem::create_directories(dir);
  std::string const path = dir + "/add.mcat";
  // The side files go together with the catalog, so that nothing of an earlier run is left to be
  // refused as existing or counted in the sizes. Removing a file that is not there is no error.
  for (char const* suffix : {"", "-wal", "-shm", ".index"}) std::filesystem::remove(path + suffix);
  // Adding 0.5 before the cast rounds to the nearest whole track: 0.04 hours are 144 s, 0.8 of a
  // track, and give 1.
  std::size_t const tracks =
      std::size_t(hours * 3600 * cat::kBlocksPerSecond / double(kTrackBlocks) + 0.5);

  double makeSeconds = 0;
  auto const addStart = Clock::now();
  {
    // The enclosing block destroys this catalog before addSeconds is taken, so closing it counts
    // as adding, and the writer is gone when the file is opened again read-only.
    auto catalog = cat::Catalog::Open(path, cat::OpenMode::kCreateIfMissing);
    cat::AddOptions options;
    options.threads = threads;
    // Only one batch is made at a time, which bounds the words held here. With 4500 tracks and
    // batches of 2000 they start at 0, 2000 and 4000, and the last holds 500.
    for (std::size_t first = 0; first < tracks; first += batch) {
      auto const makeStart = Clock::now();
      std::vector<cat::NewTrack> next;
      for (std::size_t t = first; t < std::min(tracks, first + batch); ++t)
        next.push_back(cat::NewTrack{"track " + std::to_string(t), "", -1.0, MadeUpTrack(t)});
      makeSeconds += Seconds(makeStart);
      // A refused track is reported and the run goes on; the figures printed below come from
      // Stats, not from the number of tracks asked for.
      for (cat::AddOutcome const& outcome : catalog->AddAll(std::move(next), cat::AddMode::kRefuseExisting, options))
        if (!outcome.added) std::fprintf(stderr, "refused: %s\n", outcome.message.c_str());
    }
  }
  double const addSeconds = Seconds(addStart) - makeSeconds;

  auto const openStart = Clock::now();
  auto catalog = cat::Catalog::Open(path, cat::OpenMode::kReadOnly);
  double const openSeconds = Seconds(openStart);
  cat::CatalogStats const stats = catalog->Stats();
  auto const queryStart = Clock::now();
  cat::BlockWords const track = MadeUpTrack(tracks / 2);
  // These 160 blocks are an exact, unaltered piece of the middle track.
  std::size_t const found = catalog->Identify(cat::BlockWords(track.begin() + 800, track.begin() + 960)).size();
  double const querySeconds = Seconds(queryStart);
  std::printf("hours %.0f, tracks %lld, blocks %lld, threads %u\n", stats.hours,
              (long long)stats.tracks, (long long)stats.blocks,
              threads > 0 ? unsigned(threads) : korvane::mirel::DefaultThreadCount());
  std::printf("add %.2f s (%.0f blocks/s; making the fingerprints %.2f s not counted)\n", addSeconds,
              double(stats.blocks) / addSeconds, makeSeconds);
  std::printf("open %.3f s, one query %.1f ms (%zu match)\n", openSeconds, querySeconds * 1000, found);
  std::printf("catalog %.1f MB + index %.1f MB = %.2f x the raw blocks (%.1f MB)\n",
              stats.catalogBytes / 1e6, stats.indexBytes / 1e6,
              double(stats.catalogBytes + stats.indexBytes) / double(stats.blockBytes),
              stats.blockBytes / 1e6);
  std::printf("peak memory %ld MB\n", PeakMegabytes());
  return 0;
}
