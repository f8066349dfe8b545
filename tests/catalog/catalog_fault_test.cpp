// What the catalog does when its store fails (the disk fills up, the file
// system goes away): the failure reaches the caller with its kind, never as
// "no match" or as a track that seems added, and every change committed
// before it is still there, whole, when the catalog is opened again.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <mirel/catalog.h>

#include "catalog_files.h"
#include "faulty_store.h"

namespace {

namespace cat = korvane::mirel::catalog;
using catalog_test::FaultyStore;
using catalog_test::ScratchDir;
using catalog_test::StoreFault;
using cat::CatalogErrc;

cat::BlockWords MadeUpWords(std::size_t count, std::uint32_t seed) {
  std::mt19937_64 random(seed);
  cat::BlockWords words(count);
  for (std::uint64_t& word : words) word = random();
  return words;
}

std::string NameOf(int track) { return "track " + std::to_string(track); }

cat::NewTrack TrackOf(int track) {
  return cat::NewTrack{NameOf(track), "", -1.0, MadeUpWords(400, 1000u + unsigned(track))};
}

// A clip from the middle of a track, as a query.
cat::BlockWords ClipOf(int track) {
  cat::BlockWords const words = TrackOf(track).blocks;
  return cat::BlockWords(words.begin() + 100, words.begin() + 200);
}

class CatalogFaultTest : public ::testing::Test {
 protected:
  // A catalog of tracks 0 .. count - 1.
  void Fill(int count) {
    auto catalog = cat::Catalog::Open(path_, cat::OpenMode::kCreateIfMissing);
    for (int track = 0; track < count; ++track) catalog->Add(TrackOf(track));
  }

  std::unique_ptr<cat::Catalog> OpenFaulty(StoreFault const& fault, FaultyStore** store = nullptr) {
    auto faulty = std::make_unique<FaultyStore>(cat::OpenSqliteStore(path_, cat::OpenMode::kCreateIfMissing),
                                                fault);
    if (store) *store = faulty.get();
    return std::make_unique<cat::Catalog>(std::move(faulty));
  }

  // The names in the catalog on disk, each found again by a clip of it.
  std::vector<std::string> NamesFoundAfterReopening() {
    auto catalog = cat::Catalog::Open(path_, cat::OpenMode::kReadOnly);
    std::vector<std::string> names;
    for (cat::TrackInfo const& track : catalog->Tracks()) {
      names.push_back(track.name);
      int const number = std::stoi(track.name.substr(6));
      std::vector<cat::Match> const matches = catalog->Identify(ClipOf(number));
      EXPECT_EQ(matches.size(), 1u) << track.name;
      EXPECT_TRUE(!matches.empty() && matches[0].track.name == track.name) << track.name;
    }
    return names;
  }

  static std::vector<std::string> Names(int first, int end) {
    std::vector<std::string> names;
    for (int track = first; track < end; ++track) names.push_back(NameOf(track));
    return names;
  }

  ScratchDir dir_;
  std::string const path_ = dir_.File("faulty.mirel");
};

// A batch whose store fails at its n-th track: the failure is thrown with
// its kind, the tracks before it were reported added and are on disk, and
// nothing of the failed track or those after it is.
TEST_F(CatalogFaultTest, BatchStopsAtTheFailedTrackAndKeepsThoseBefore) {
  struct Case {
    int failingTrack;  // 1-based: the call of AddTrack that fails
    CatalogErrc code;
  };
  Case const cases[] = {{1, CatalogErrc::kFull}, {3, CatalogErrc::kIo}, {5, CatalogErrc::kFull}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.failingTrack);
    std::remove(path_.c_str());
    std::remove((path_ + ".index").c_str());
    std::vector<cat::NewTrack> tracks;
    for (int track = 0; track < 5; ++track) tracks.push_back(TrackOf(track));
    std::vector<std::string> reported;
    {
      auto catalog = OpenFaulty({"AddTrack", c.failingTrack, c.code});
      cat::AddOptions options;
      options.progress = [&](std::size_t index, cat::AddOutcome const& outcome) {
        if (outcome.added) reported.push_back(tracks[index].name);
      };
      try {
        catalog->AddAll(tracks, cat::AddMode::kRefuseExisting, options);
        ADD_FAILURE() << "the batch went through";
      } catch (cat::CatalogError const& error) {
        EXPECT_EQ(error.Code(), c.code) << error.what();
      }
      // The open catalog finds what was committed, and only that.
      EXPECT_EQ(catalog->Tracks().size(), reported.size());
      for (int track = 0; track < 5; ++track)
        EXPECT_EQ(catalog->Identify(ClipOf(track)).size(), track + 1 < c.failingTrack ? 1u : 0u) << track;
    }
    EXPECT_EQ(reported, Names(0, c.failingTrack - 1));
    EXPECT_EQ(NamesFoundAfterReopening(), reported);
  }
}

// A single add or remove that fails changes nothing, in the open catalog
// and on disk; once the store recovers, the same catalog goes on.
TEST_F(CatalogFaultTest, FailedAddOrRemoveChangesNothingAndTheCatalogGoesOn) {
  Fill(2);
  FaultyStore* store = nullptr;
  {
    auto catalog = OpenFaulty({"AddTrack", 1, CatalogErrc::kFull, false}, &store);
    try {
      catalog->Add(TrackOf(2));
      ADD_FAILURE() << "the add went through";
    } catch (cat::CatalogError const& error) {
      EXPECT_EQ(error.Code(), CatalogErrc::kFull);
    }
    EXPECT_EQ(catalog->Tracks().size(), 2u);
    EXPECT_TRUE(catalog->Identify(ClipOf(2)).empty());
    catalog->Add(TrackOf(2));  // the disk has room again
    EXPECT_EQ(catalog->Identify(ClipOf(2)).size(), 1u);
  }
  EXPECT_EQ(NamesFoundAfterReopening(), Names(0, 3));
  {
    auto catalog = OpenFaulty({"RemoveTrack", 1, CatalogErrc::kIo, false});
    EXPECT_THROW(catalog->Remove(NameOf(1)), cat::CatalogError);
    EXPECT_EQ(catalog->Tracks().size(), 3u);
    EXPECT_EQ(catalog->Identify(ClipOf(1)).size(), 1u);
    catalog->Remove(NameOf(1));
    EXPECT_TRUE(catalog->Identify(ClipOf(1)).empty());
  }
  EXPECT_EQ(NamesFoundAfterReopening(), (std::vector<std::string>{NameOf(0), NameOf(2)}));
}

// A search whose blocks cannot be read fails with the store's kind rather
// than answering "no match"; reading the track list at open fails the open.
TEST_F(CatalogFaultTest, UnreadableStoreIsAnErrorNeverNoMatch) {
  Fill(3);
  struct Case {
    char const* operation;
    CatalogErrc code;
  };
  Case const cases[] = {{"ReadBlocks", CatalogErrc::kIo}, {"ReadAllBlocks", CatalogErrc::kIo},
                        {"ListTracks", CatalogErrc::kIo}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.operation);
    std::remove((path_ + ".index").c_str());  // the index is built from the blocks
    try {
      auto catalog = OpenFaulty({c.operation, 1, c.code});
      std::vector<cat::Match> const matches = catalog->Identify(ClipOf(1));
      ADD_FAILURE() << matches.size() << " matches from a store that cannot be read";
    } catch (cat::CatalogError const& error) {
      EXPECT_EQ(error.Code(), c.code) << error.what();
    }
  }
  EXPECT_EQ(NamesFoundAfterReopening(), Names(0, 3));
}

}  // namespace
