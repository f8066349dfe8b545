// BackupCatalog: a copy of a catalog in use holds every committed track, the
// ones still only in its -wal journal too, takes the search index when it is
// current, and never writes over anything.

#include <gtest/gtest.h>

#include <dirent.h>

#include <set>

#include "IndexFile.h"
#include "catalog_files.h"
#include "catalog_fixtures.h"

namespace {

using namespace catalog_test;

std::set<std::string> Listing(std::string const& directory) {
  std::set<std::string> names;
  if (DIR* dir = opendir(directory.c_str())) {
    while (dirent* entry = readdir(dir)) {
      std::string const name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
  }
  return names;
}

std::vector<std::string> Names(cat::Catalog const& catalog) {
  std::vector<std::string> names;
  for (cat::TrackInfo const& track : catalog.Tracks()) names.push_back(track.name);
  return names;
}

class CatalogBackup : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint32_t seed = 1; seed <= 4; ++seed) music_.push_back(MakeMusic(seed, 20.0));
  }
  cat::NewTrack Track(std::size_t i) const {
    return cat::NewTrack{"track-" + std::to_string(i), "", -1.0, Fingerprint(music_[i])};
  }
  // A writer that stays open, so that its tracks stay in the -wal.
  std::unique_ptr<cat::Catalog> OpenWriter(std::size_t tracks) {
    auto writer = cat::Catalog::Open(path_, cat::OpenMode::kCreateIfMissing);
    std::vector<cat::NewTrack> batch;
    for (std::size_t i = 0; i < tracks; ++i) batch.push_back(Track(i));
    writer->AddAll(std::move(batch));
    writer->SaveIndex();
    return writer;
  }
  // The best match of 8 s of track i from 5 s on, or "" for none.
  static std::string Identified(cat::Catalog const& catalog, std::vector<std::int16_t> const& pcm) {
    std::vector<std::int16_t> const clip = Clip(pcm, 5.0, 8.0, 20.0);
    std::vector<cat::Match> const matches = catalog.Identify(AsAudio(clip));
    return matches.empty() ? "" : matches.front().track.name;
  }

  ScratchDir dir_;
  std::string path_ = dir_.File("music.mcat");
  std::string out_ = dir_.File("copy.mcat");
  std::vector<std::vector<std::int16_t>> music_;
};

TEST_F(CatalogBackup, CopiesTracksStillInTheJournalWithTheCurrentIndex) {
  auto writer = OpenWriter(3);
  ASSERT_GT(FileSize(path_ + "-wal"), 0) << "the tracks are to be in the journal only";
  auto reader = cat::Catalog::Open(path_, cat::OpenMode::kReadOnly);

  cat::BackupResult const result = cat::BackupCatalog(path_, out_);
  EXPECT_TRUE(result.indexCopied);
  std::set<std::string> const expected = {"music.mcat",      "music.mcat-wal", "music.mcat-shm",
                                          "music.mcat.index", "copy.mcat",      "copy.mcat.index"};
  EXPECT_EQ(Listing(dir_.File("")), expected) << "a temporary was left behind";

  {
    // The copy's index is the one its first open reads instead of building.
    auto store = cat::OpenSqliteStore(out_, cat::OpenMode::kReadOnly);
    cat::IndexFileContents const index = cat::MapIndexFile(out_ + ".index", store->CatalogId());
    EXPECT_FALSE(index.segments.empty());
    EXPECT_EQ(index.generation, store->Generation());
  }
  auto copy = cat::Catalog::Open(out_, cat::OpenMode::kReadOnly);
  EXPECT_EQ(Names(*copy), Names(*writer));
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Identified(*copy, music_[i]), Track(i).name);
  EXPECT_EQ(Identified(*copy, music_[3]), "");
}

// A track added after the index was written: the index is not the copy's,
// so it stays behind and the copy builds its own, which finds that track.
TEST_F(CatalogBackup, LeavesAnIndexThatIsBehindForTheCopyToBuild) {
  auto writer = OpenWriter(2);
  writer->Add(Track(3));
  cat::BackupResult const result = cat::BackupCatalog(path_, out_);
  EXPECT_FALSE(result.indexCopied);
  EXPECT_EQ(FileSize(out_ + ".index"), -1);
  auto copy = cat::Catalog::Open(out_, cat::OpenMode::kReadOnly);
  EXPECT_EQ(Names(*copy), Names(*writer));
  EXPECT_EQ(Identified(*copy, music_[3]), Track(3).name);
  EXPECT_EQ(Identified(*copy, music_[0]), Track(0).name);
}

// Nothing is written over, and a failure leaves nothing at OUT.
TEST_F(CatalogBackup, RefusesWhatItCannotCopyOrWouldOverwrite) {
  OpenWriter(1);
  WriteFile(dir_.File("notes.txt"), "not a catalog, long enough to be read as a file header......");
  struct Case {
    char const* what;
    std::string catalog, out, existing;
    cat::CatalogErrc code;
  } const cases[] = {
      {"an existing file", path_, out_, out_, cat::CatalogErrc::kIo},
      {"a journal of another database", path_, out_, out_ + "-wal", cat::CatalogErrc::kIo},
      {"a directory that is not there", path_, dir_.File("none/copy.mcat"), "", cat::CatalogErrc::kIo},
      {"a missing catalog", dir_.File("missing.mcat"), out_, "", cat::CatalogErrc::kMissing},
      {"a file that is not a catalog", dir_.File("notes.txt"), out_, "", cat::CatalogErrc::kNotACatalog},
  };
  for (Case const& c : cases) {
    if (!c.existing.empty()) WriteFile(c.existing, "kept");
    try {
      cat::BackupCatalog(c.catalog, c.out);
      ADD_FAILURE() << c.what << ": backed up";
    } catch (cat::CatalogError const& error) {
      EXPECT_EQ(error.Code(), c.code) << c.what << ": " << error.what();
    }
    if (c.existing.empty()) {
      EXPECT_EQ(FileSize(c.out), -1) << c.what;
    } else {
      EXPECT_EQ(ReadFile(c.existing), "kept") << c.what;
      unlink(c.existing.c_str());
    }
    EXPECT_EQ(FileSize(c.out + ".index"), -1) << c.what;
  }
  for (std::string const& name : Listing(dir_.File("")))
    EXPECT_NE(name.rfind("copy.mcat", 0), 0u) << name << " was left behind";
}

}  // namespace
