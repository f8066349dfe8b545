// Reads of tracks' blocks from a catalog's store, as a search reads its
// candidates: slices of BLOCKS blocks at random places of random tracks, on
// one thread and on THREADS threads at once, SECONDS each. Prints the reads
// per second of each and the ratio of the THREADS rate to THREADS times the
// one-thread rate.
//
//   block_reads --catalog FILE [--threads 8] [--seconds 5] [--blocks 300]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <mirel/catalog.h>

namespace {

namespace cat = korvane::mirel::catalog;
using Clock = std::chrono::steady_clock;

double ReadsPerSecond(cat::CatalogStore& store, std::vector<cat::TrackInfo> const& tracks, int threads,
                      double seconds, std::int64_t blocks) {
  std::atomic<long long> reads{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      std::mt19937_64 random(std::uint64_t(t) + 1);
      long long done = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        cat::TrackInfo const& track = tracks[random() % tracks.size()];
        std::int64_t const first = std::int64_t(random() % std::uint64_t(std::max<std::int64_t>(1, track.blockCount)));
        if (store.ReadBlocks(track.id, first, blocks).size() > std::size_t(blocks)) std::abort();
        ++done;
      }
      reads += done;
    });
  auto const start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (std::thread& worker : workers) worker.join();
  return double(reads) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  int threads = 8;
  double seconds = 5;
  std::int64_t blocks = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string const name = argv[i];
    if (name == "--catalog") path = argv[i + 1];
    else if (name == "--threads") threads = std::atoi(argv[i + 1]);
    else if (name == "--seconds") seconds = std::atof(argv[i + 1]);
    else if (name == "--blocks") blocks = std::atoll(argv[i + 1]);
  }
  if (path.empty()) {
    std::fprintf(stderr, "usage: block_reads --catalog FILE [--threads 8] [--seconds 5] [--blocks 300]\n");
    return 2;
  }
  auto store = cat::OpenSqliteStore(path, cat::OpenMode::kReadOnly);
  std::vector<cat::TrackInfo> const tracks = store->ListTracks();
  if (tracks.empty()) return 2;
  for (cat::TrackInfo const& track : tracks) store->ReadBlocks(track.id, 0, 1);  // checked once, as a search does
  double const one = ReadsPerSecond(*store, tracks, 1, seconds, blocks);
  double const many = ReadsPerSecond(*store, tracks, threads, seconds, blocks);
  std::printf("tracks %zu, slices of %lld blocks: 1 thread %.0f/s, %d threads %.0f/s, %.2f of %d x 1 thread\n",
              tracks.size(), static_cast<long long>(blocks), one, threads, many, many / (threads * one), threads);
  return 0;
}
