// Duplicates within a catalog: a recording under a second name, an excerpt
// held as a track of its own, and no pair among unrelated tracks.

#include <gtest/gtest.h>

#include <mirel/catalog.h>
#include <mirel/catalog/Duplicates.h>

#include "catalog_files.h"
#include "catalog_fixtures.h"

namespace {

using namespace catalog_test;
using cat::Catalog;
using cat::OpenMode;

// The PCM has to be at kRate, the rate Fingerprint takes when none is passed; at another rate the
// times expected below, in seconds, would not hold.
cat::NewTrack Track(std::string name, std::vector<std::int16_t> const& pcm) {
  cat::NewTrack track;
  track.name = std::move(name);
  track.blocks = Fingerprint(pcm);
  return track;
}

TEST(CatalogDuplicates, FindsARenamedCopyAndAContainedExcerptAndNothingElse) {
  ScratchDir dir;
  auto catalog = Catalog::Open(dir.File("c.mcat"), OpenMode::kCreateIfMissing);
  std::vector<std::vector<std::int16_t>> music;
  for (int t = 0; t < 5; ++t) {
    // A seed of its own for each track makes five different melodies, so a pair between two of
    // these would be a false find.
    music.push_back(MakeMusic(500 + t, 60.0));
    catalog->Add(Track("track " + std::to_string(t), music.back()));
  }
  // The same recording again, noisier and framed 200 samples later.
  catalog->Add(Track("copy of 1", Clip(music[1], 0.025, 60.0, 20.0)));
  // 20 s of track 3 from 25 s.
  catalog->Add(Track("excerpt of 3", Clip(music[3], 25.0, 20.0)));

  std::vector<cat::Duplicate> const found = cat::FindDuplicates(*catalog);
  // An assertion that ends the test, because the loop below indexes both entries; it also relies
  // on their order, the pair of track 1 before that of track 3.
  ASSERT_EQ(found.size(), 2u);
  struct Want {
    std::string first, second;
    double firstStart, firstEnd, secondStart, secondEnd;
    cat::DuplicateKind kind;
  };
  Want const wants[] = {{"track 1", "copy of 1", 0.0, 60.0, 0.0, 60.0, cat::DuplicateKind::kSame},
                        {"track 3", "excerpt of 3", 25.0, 45.0, 0.0, 20.0,
                         cat::DuplicateKind::kContained}};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(wants[i].second);
    cat::Duplicate const& d = found[i];
    EXPECT_EQ(d.first.track.name, wants[i].first);
    EXPECT_EQ(d.second.track.name, wants[i].second);
    // The tolerance covers the shifted framing: the copy starts 0.025 s into track 1, so it holds
    // 59.975 s where 60 is expected.
    EXPECT_NEAR(d.first.start, wants[i].firstStart, 1.5);
    EXPECT_NEAR(d.first.end, wants[i].firstEnd, 1.5);
    EXPECT_NEAR(d.second.start, wants[i].secondStart, 1.5);
    EXPECT_NEAR(d.second.end, wants[i].secondEnd, 1.5);
    EXPECT_EQ(d.kind, wants[i].kind);
    EXPECT_GT(d.score, 50);
  }

  cat::DuplicateOptions longer;
  // Between the two shared lengths: the 20 s excerpt drops out and the 60 s copy remains. Zero,
  // set next, is refused with an exception instead of meaning no limit.
  longer.minDuration = 30.0;
  ASSERT_EQ(cat::FindDuplicates(*catalog, longer).size(), 1u) << "the excerpt is shorter";
  longer.minDuration = 0.0;
  EXPECT_THROW(cat::FindDuplicates(*catalog, longer), cat::CatalogError);
}

TEST(CatalogDuplicates, AnEditSharesOnlyItsCommonPart) {
  ScratchDir dir;
  auto catalog = Catalog::Open(dir.File("c.mcat"), OpenMode::kCreateIfMissing);
  std::vector<std::int16_t> const a = MakeMusic(600, 50.0);
  std::vector<std::int16_t> const b = MakeMusic(601, 30.0);
  catalog->Add(Track("original", a));
  // An edit: the first 30 s of the original, then other music.
  std::vector<std::int16_t> edit = Clip(a, 0.0, 30.0);
  // The edit lasts 60 s, and its second half comes from a melody that is never added by itself, so
  // only the first half can match anything.
  edit.insert(edit.end(), b.begin(), b.end());
  catalog->Add(Track("edit", edit));
  std::vector<cat::Duplicate> const found = cat::FindDuplicates(*catalog);
  ASSERT_EQ(found.size(), 1u);
  // The shared 30 s are three fifths of the 50 s original and half of the edit; neither track lies
  // within the other, hence partial and not contained.
  EXPECT_EQ(found[0].kind, cat::DuplicateKind::kPartial);
  EXPECT_NEAR(found[0].first.start, 0.0, 1.5);
  EXPECT_NEAR(found[0].first.end, 30.0, 1.5);
  EXPECT_NEAR(found[0].duration, 30.0, 1.5);
}

}  // namespace
