// Adding many tracks at once, and the index file that a catalog opens from:
// trusted when it is current, rebuilt when it is of an older format or
// stale (a catalog restored from a backup).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <random>

#include <mirel/catalog.h>

#include "catalog_files.h"

namespace {

namespace cat = korvane::mirel::catalog;
using catalog_test::FileSize;
using catalog_test::ReadFile;
using catalog_test::ScratchDir;
using catalog_test::WriteFile;
using cat::Catalog;
using cat::CatalogErrc;
using cat::OpenMode;

cat::BlockWords MadeUpWords(std::size_t count, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  cat::BlockWords words(count);
  for (std::uint64_t& word : words) word = random();
  return words;
}

cat::NewTrack TrackOf(std::string const& name, std::uint32_t seed, std::size_t blocks = 3000) {
  return cat::NewTrack{name, "/music/" + name, -1.0, MadeUpWords(blocks, seed)};
}

// The track and offset in blocks that a stretch of `track` is found at, or
// "" when none.
std::string FoundAt(Catalog const& catalog, cat::BlockWords const& track, std::size_t first) {
  std::vector<cat::Match> const matches =
      catalog.Identify(cat::BlockWords(track.begin() + std::ptrdiff_t(first),
                                       track.begin() + std::ptrdiff_t(first + 160)));
  if (matches.empty()) return "";
  return matches[0].track.name + " at " + std::to_string(matches[0].offsetBlocks);
}

// A taken name and a track without a name in the middle of a batch are
// refused alone; the others are added in input order (ascending ids), each
// reported as it commits, and are found from memory and from the file.
TEST(CatalogBatch, RefusedTracksFailAloneAndTheOthersKeepTheirOrder) {
  ScratchDir dir;
  std::string const path = dir.File("batch.mcat");
  auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
  catalog->Add(TrackOf("taken", 1));
  std::vector<cat::NewTrack> batch;
  for (int t = 0; t < 8; ++t) batch.push_back(TrackOf("track " + std::to_string(t), 10 + t, 30000));
  batch.insert(batch.begin() + 3, TrackOf("taken", 2));
  batch.insert(batch.begin() + 5, TrackOf("", 3));
  std::vector<cat::BlockWords> const words = [&] {
    std::vector<cat::BlockWords> all;
    for (cat::NewTrack const& track : batch) all.push_back(track.blocks);
    return all;
  }();

  std::vector<std::pair<std::size_t, bool>> reported;
  cat::AddOptions options;
  options.threads = 3;
  options.progress = [&](std::size_t index, cat::AddOutcome const& outcome) {
    reported.emplace_back(index, outcome.added);
  };
  std::vector<cat::AddOutcome> const outcomes =
      catalog->AddAll(batch, cat::AddMode::kRefuseExisting, options);
  ASSERT_EQ(outcomes.size(), batch.size());
  ASSERT_EQ(reported.size(), batch.size());
  std::int64_t lastId = 0;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    EXPECT_EQ(reported[i], std::make_pair(i, outcomes[i].added));
    if (i == 3 || i == 5) {
      EXPECT_FALSE(outcomes[i].added);
      EXPECT_EQ(outcomes[i].error, i == 3 ? CatalogErrc::kNameTaken : CatalogErrc::kInvalidArgument);
      EXPECT_FALSE(outcomes[i].message.empty());
      continue;
    }
    ASSERT_TRUE(outcomes[i].added) << i << ": " << outcomes[i].message;
    EXPECT_EQ(outcomes[i].track.name, batch[i].name);
    EXPECT_GT(outcomes[i].track.id, lastId);
    lastId = outcomes[i].track.id;
  }
  EXPECT_EQ(catalog->Stats().tracks, 9);
  auto expectFound = [&](Catalog const& c, std::string const& when) {
    EXPECT_EQ(FoundAt(c, words[4], 5000), "track 3 at 5000") << when;
    EXPECT_EQ(FoundAt(c, words[9], 100), "track 7 at 100") << when;
    EXPECT_EQ(FoundAt(c, words[3], 100), "") << when;  // the refused fingerprint of "taken"
  };
  expectFound(*catalog, "after adding");
  catalog->SaveIndex();
  catalog.reset();
  auto reopened = Catalog::Open(path, OpenMode::kReadOnly);
  expectFound(*reopened, "from the file");
  EXPECT_THROW(reopened->AddAll({TrackOf("read-only", 9)}), cat::CatalogError);
  std::vector<cat::TrackInfo> const tracks = reopened->Tracks();
  ASSERT_EQ(tracks.size(), 9u);
  EXPECT_EQ(tracks[0].name, "taken");
  EXPECT_EQ(tracks[1].name, "track 0");
  EXPECT_EQ(tracks[1].source, "/music/track 0");
  EXPECT_EQ(tracks[8].name, "track 7");
}

// An index file of an older version (1: one segment, no pair lists; 2: a
// full table of slots in every segment, lists in block order) is rebuilt,
// never an error, and written again in the current version.
TEST(CatalogIndexFile, AnOlderVersionIsRebuilt) {
  for (std::uint32_t old : {1u, 2u}) {
    ScratchDir dir;
    std::string const path = dir.File("old.mcat");
    cat::NewTrack const track = TrackOf("song", 7);
    {
      auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
      catalog->Add(track);
      catalog->SaveIndex();
    }
    std::string bytes = ReadFile(path + ".index");
    std::memcpy(&bytes[8], &old, sizeof old);
    WriteFile(path + ".index", bytes);
    EXPECT_EQ(FoundAt(*Catalog::Open(path, OpenMode::kReadOnly), track.blocks, 700), "song at 700")
        << "version " << old;
    Catalog::Open(path, OpenMode::kReadWrite)->SaveIndex();
    std::uint32_t version = 0;
    std::memcpy(&version, ReadFile(path + ".index").data() + 8, sizeof version);
    EXPECT_EQ(version, 3u) << "written again from version " << old;
  }
}

// The index file grows with the catalog, from a few kilobytes: a small
// segment keeps the key slot of each posting instead of a table of every
// slot. Ten times the blocks make about ten times the file.
TEST(CatalogIndexFile, ASmallCatalogHasASmallIndex) {
  struct Size {
    int tracks;
    std::size_t blocks;
  };
  std::vector<std::size_t> bytes;
  for (Size const size : {Size{3, 200}, Size{3, 2000}}) {
    ScratchDir dir;
    std::string const path = dir.File("small.mcat");
    std::vector<cat::NewTrack> tracks;
    for (int t = 0; t < size.tracks; ++t)
      tracks.push_back(TrackOf("song " + std::to_string(t), 40 + std::uint32_t(t), size.blocks));
    {
      auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
      catalog->AddAll(tracks);
      catalog->SaveIndex();
    }
    bytes.push_back(ReadFile(path + ".index").size());
    auto const reopened = Catalog::Open(path, OpenMode::kReadOnly);
    EXPECT_EQ(FoundAt(*reopened, tracks[2].blocks, 20), "song 2 at 20") << size.blocks << " blocks";
  }
  EXPECT_LT(bytes[0], 40u * 1024) << "3 tracks of 200 blocks";
  EXPECT_LT(bytes[1], 10 * bytes[0]) << "3 tracks of 2,000 blocks";
  EXPECT_GT(bytes[1], 4 * bytes[0]) << "3 tracks of 2,000 blocks";
}

// The count of segments in the index file beside `path` (its header holds it
// at byte 64).
std::uint64_t FileSegments(std::string const& path) {
  std::uint64_t count = 0;
  std::ifstream in(path + ".index", std::ios::binary);
  in.seekg(64);
  in.read(reinterpret_cast<char*>(&count), sizeof count);
  return in ? count : 0;
}

// Tracks added to a catalog whose index file is current go into a segment
// after the file's own; a later save of at least half as many blocks merges
// with that segment (a binary counter), and the catalog reopens from the
// file with all of them.
TEST(CatalogIndexFile, NewTracksAreAddedAsASegmentAfterTheFilesOwn) {
  ScratchDir dir;
  std::string const path = dir.File("grow.mcat");
  auto session = [&](int first, int count) {
    std::vector<cat::NewTrack> batch;
    for (int t = first; t < first + count; ++t)
      batch.push_back(TrackOf("t" + std::to_string(t), t, 30000));
    auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
    catalog->AddAll(batch);
  };
  session(0, 50);
  EXPECT_EQ(FileSegments(path), 1u);
  session(50, 10);
  EXPECT_EQ(FileSegments(path), 2u) << "a fifth of the file's blocks: a segment of its own";
  session(60, 10);
  EXPECT_EQ(FileSegments(path), 2u) << "as large as the newest segment: merged with it";
  session(70, 10);
  EXPECT_EQ(FileSegments(path), 1u) << "merged with the newest, then with the first";
  auto catalog = Catalog::Open(path, OpenMode::kReadOnly);
  EXPECT_EQ(catalog->Stats().tracks, 80);
  EXPECT_EQ(FoundAt(*catalog, MadeUpWords(30000, 3), 20000), "t3 at 20000");
  EXPECT_EQ(FoundAt(*catalog, MadeUpWords(30000, 57), 100), "t57 at 100");
  EXPECT_EQ(FoundAt(*catalog, MadeUpWords(30000, 75), 7000), "t75 at 7000");
}

// A catalog filled one track at a time, each add in a session of its own
// that saves the index on close (as one `mirel catalog add` per file does),
// keeps its index file to a number of segments logarithmic in its size, and
// finds every track.
TEST(CatalogIndexFile, OneTrackAtATimeKeepsTheSegmentsFew) {
  ScratchDir dir;
  std::string const path = dir.File("one-by-one.mcat");
  constexpr int kTracks = 20;
  auto blocksOf = [](int t) { return std::size_t(1 << 18) + std::size_t(t % 3) * 60000; };
  std::uint64_t total = 0;
  for (int t = 0; t < kTracks; ++t) {
    {
      auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
      catalog->Add(TrackOf("t" + std::to_string(t), 100 + t, blocksOf(t)));
    }
    total += blocksOf(t);
    double const bound = std::ceil(std::log2(double(total) / double(blocksOf(0)))) + 2;
    EXPECT_GE(FileSegments(path), 1u) << "after track " << t;
    EXPECT_LE(double(FileSegments(path)), bound) << "after track " << t;
  }
  auto catalog = Catalog::Open(path, OpenMode::kReadOnly);
  ASSERT_EQ(catalog->Stats().tracks, kTracks);
  for (int t = 0; t < kTracks; ++t)
    EXPECT_EQ(FoundAt(*catalog, MadeUpWords(blocksOf(t), 100 + t), 5000),
              "t" + std::to_string(t) + " at 5000");
}

// A catalog restored from a backup, whose track ids were given again to other
// fingerprints of the same length, does not use the newer index beside it.
TEST(CatalogIndexFile, ACatalogRestoredFromABackupDoesNotTrustANewerIndex) {
  ScratchDir dir;
  std::string const path = dir.File("music.mcat");
  {
    auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
    catalog->AddAll({TrackOf("first", 1), TrackOf("second", 2)});
  }
  std::string const backup = ReadFile(path);
  ASSERT_EQ(FileSize(path + "-wal"), -1);
  cat::NewTrack const later = TrackOf("later", 3);
  {
    auto catalog = Catalog::Open(path, OpenMode::kReadWrite);
    catalog->Add(later);
    catalog->SaveIndex();
  }
  {
    auto current = Catalog::Open(path, OpenMode::kReadOnly);
    EXPECT_EQ(FoundAt(*current, later.blocks, 300), "later at 300");
    EXPECT_EQ(current->Tracks().at(2).source, "/music/later");
  }

  WriteFile(path, backup);
  cat::NewTrack const other = TrackOf("other", 4);
  cat::OpenSqliteStore(path, OpenMode::kReadWrite)->AddTrack(other, false);
  auto restored = Catalog::Open(path, OpenMode::kReadOnly);
  EXPECT_EQ(FoundAt(*restored, later.blocks, 300), "");
  EXPECT_EQ(FoundAt(*restored, other.blocks, 300), "other at 300");
  EXPECT_EQ(FoundAt(*restored, TrackOf("first", 1).blocks, 300), "first at 300");
}

// A process id that runs nowhere: one past the largest the system gives.
pid_t PidThatDoesNotRun() {
  long most = 4194304;
  std::ifstream("/proc/sys/kernel/pid_max") >> most;
  return pid_t(most + 1);
}

// A writer killed while it writes the index leaves its temporary
// (PATH.index.tmp-PID-N); the next open for writing removes it when that
// process is gone and no writer holds the file locked. A live writer's
// temporary, a locked one and files of other names stay, and a read-only
// open removes nothing.
TEST(CatalogIndexFile, TemporariesOfKilledWritersAreRemovedOnTheNextOpenForWriting) {
  ScratchDir dir;
  std::string const path = dir.File("music.mcat");
  {
    auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
    catalog->Add(TrackOf("song", 5));
  }
  pid_t const child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  std::string const gone = std::to_string(PidThatDoesNotRun());
  struct Case {
    std::string name;
    bool stays;
  };
  std::vector<Case> const cases = {
      {"music.mcat.index.tmp-" + gone + "-2876543210", false},
      {"music.mcat.index.tmp-" + std::to_string(child) + "-17", false},
      {"music.mcat.index.tmp-" + std::to_string(getpid()) + "-17", true},
      {"music.mcat.index.tmp-" + gone + "-part", true},
      {"music.mcat.index.tmp-" + gone, true},
      {"music.mcat.index.tmp-x" + gone + "-1", true},
      {"other.mcat.index.tmp-" + gone + "-1", true},
      {"music.mcat.index.kept-" + gone + "-1", true},
  };
  for (Case const& c : cases) WriteFile(dir.File(c.name), "part of an index");
  std::string const locked = dir.File("music.mcat.index.tmp-" + gone + "-99");
  WriteFile(locked, "being written");
  int const lock = open(locked.c_str(), O_RDWR);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);

  Catalog::Open(path, OpenMode::kReadOnly);
  for (Case const& c : cases) EXPECT_NE(FileSize(dir.File(c.name)), -1) << c.name;
  Catalog::Open(path, OpenMode::kReadWrite);
  for (Case const& c : cases) EXPECT_EQ(FileSize(dir.File(c.name)) != -1, c.stays) << c.name;
  EXPECT_NE(FileSize(locked), -1) << "a temporary its writer holds locked stays";
  close(lock);
  Catalog::Open(path, OpenMode::kReadWrite);
  EXPECT_EQ(FileSize(locked), -1);
}

}  // namespace
