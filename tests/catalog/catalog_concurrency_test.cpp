// Many threads identify while one thread adds (one by one and in batches)
// and removes tracks: every
// reader sees a consistent catalog (the tracks that stay are always found,
// a track is named only while it is there). Run under ThreadSanitizer by
// scripts/tsan.sh.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <mirel/catalog.h>

#include "catalog_files.h"
#include "catalog_fixtures.h"

namespace {

using namespace catalog_test;

TEST(CatalogConcurrency, ReadersIdentifyWhileAWriterAddsAndRemoves) {
  ScratchDir dir;
  auto catalog = cat::Catalog::Open(dir.File("c.mcat"), cat::OpenMode::kCreateIfMissing);
  constexpr int kStable = 3;
  constexpr int kChurn = 6;
  std::vector<cat::BlockWords> stable;
  for (int t = 0; t < kStable; ++t) {
    cat::NewTrack track;
    track.name = "stable " + std::to_string(t);
    track.blocks = Fingerprint(MakeMusic(100 + t, 20.0));
    stable.push_back(track.blocks);
    catalog->Add(track);
  }
  std::vector<cat::NewTrack> churn;
  for (int t = 0; t < kChurn; ++t) {
    cat::NewTrack track;
    track.name = "churn " + std::to_string(t);
    track.blocks = Fingerprint(MakeMusic(200 + t, 15.0));
    churn.push_back(track);
  }

  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::thread writer([&] {
    cat::AddOptions batch;
    batch.threads = 2;
    for (int round = 0; round < 4; ++round) {
      // Odd rounds add all at once: the batch is indexed on other threads.
      if (round % 2 == 0) {
        for (cat::NewTrack const& track : churn) catalog->Add(track, cat::AddMode::kReplace);
      } else {
        catalog->AddAll(churn, cat::AddMode::kReplace, batch);
      }
      for (cat::NewTrack const& track : churn) catalog->Remove(track.name);
    }
    writing = false;
  });
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&, r] {
      int rounds = 0;
      while (writing || rounds < 3) {
        int const t = (r + rounds) % kStable;
        cat::BlockWords const clip(stable[std::size_t(t)].begin() + 40,
                                   stable[std::size_t(t)].begin() + 200);
        std::vector<cat::Match> const matches = catalog->Identify(clip);
        if (matches.size() != 1 || matches[0].track.name != "stable " + std::to_string(t) ||
            matches[0].offsetBlocks != 40)
          ++failures;
        std::vector<cat::TrackInfo> const tracks = catalog->Tracks();
        if (tracks.size() < std::size_t(kStable)) ++failures;
        ++rounds;
      }
    });
  }
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(catalog->Stats().tracks, kStable);
}

}  // namespace
