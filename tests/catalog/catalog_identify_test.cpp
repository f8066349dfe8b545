// Identification: the right track and offset for clips of catalog tracks,
// nothing for clips that are not in it, and the same answers whether the
// index comes from memory or from the index file.

#include <gtest/gtest.h>

#include <cmath>

#include <mirel/catalog.h>

#include "catalog_files.h"
#include "catalog_fixtures.h"

namespace {

using namespace catalog_test;
using cat::Catalog;
using cat::OpenMode;

constexpr int kTracks = 8;
constexpr double kTrackSeconds = 40.0;

class CatalogIdentify : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    music_ = new std::vector<std::vector<std::int16_t>>();
    for (int t = 0; t < kTracks; ++t) music_->push_back(MakeMusic(700 + t, kTrackSeconds));
  }
  static void TearDownTestSuite() { delete music_; }

  static std::string Name(int t) { return "track " + std::to_string(t); }

  std::unique_ptr<Catalog> MakeCatalog(std::string const& path) {
    auto catalog = Catalog::Open(path, OpenMode::kCreateIfMissing);
    for (int t = 0; t < kTracks; ++t) {
      cat::NewTrack track;
      track.name = Name(t);
      track.blocks = Fingerprint((*music_)[std::size_t(t)]);
      catalog->Add(track);
    }
    return catalog;
  }

  static std::vector<std::int16_t> const& Music(int t) { return (*music_)[std::size_t(t)]; }

  ScratchDir dir_;
  static std::vector<std::vector<std::int16_t>>* music_;
};

std::vector<std::vector<std::int16_t>>* CatalogIdentify::music_ = nullptr;

TEST_F(CatalogIdentify, FindsTrackAndOffsetOfClips) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  struct Case {
    int track;
    double start;
    double seconds;
    double snrDb;
  };
  for (Case const c : {Case{0, 0.0, 10.0, 200.0}, Case{1, 12.34, 10.0, 200.0},
                       Case{2, 25.0, 10.0, 10.0}, Case{3, 30.1, 3.0, 200.0},
                       Case{4, 5.55, 5.0, 5.0}, Case{5, 33.0, 10.0, 200.0}}) {
    SCOPED_TRACE("track " + std::to_string(c.track) + " at " + std::to_string(c.start));
    std::vector<std::int16_t> clip = Clip(Music(c.track), c.start, c.seconds, c.snrDb, 3);
    std::vector<cat::Match> const matches = catalog->Identify(AsAudio(clip));
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].track.name, Name(c.track));
    EXPECT_NEAR(matches[0].offset, c.start, 0.07);
    EXPECT_NEAR(double(matches[0].offsetBlocks), c.start * 16, 1.0);
    EXPECT_GT(matches[0].score, 30);
    EXPECT_LT(matches[0].bitErrorRate, 0.35);
    EXPECT_NEAR(matches[0].duration, std::min(c.seconds, kTrackSeconds - c.start), 0.2);
    EXPECT_GE(matches[0].evidence, cat::kDefaultMinEvidence);
  }
}

// Played a few per cent fast or slow: the offset drifts through the clip and
// the spectrum moves; short clips need the query undone from the speed.
TEST_F(CatalogIdentify, FollowsSpeedChangesOfAFewPerCent) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  struct Case {
    int track;
    double factor;
    double start;
    double seconds;
  };
  for (Case const c : {Case{0, 1.02, 12.0, 10.0}, Case{1, 0.97, 20.0, 10.0},
                       Case{0, 0.97, 12.0, 3.0}, Case{1, 1.03, 5.0, 3.0},
                       Case{2, 0.965, 20.0, 3.0}, Case{3, 1.035, 28.0, 3.0}}) {
    SCOPED_TRACE("track " + std::to_string(c.track) + " at speed " + std::to_string(c.factor));
    std::vector<std::int16_t> clip =
        Faster(Clip(Music(c.track), c.start, c.seconds * c.factor + 0.1), c.factor);
    clip.resize(static_cast<std::size_t>(c.seconds * kRate));
    std::vector<cat::Match> const matches = catalog->Identify(AsAudio(clip));
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].track.name, Name(c.track));
    EXPECT_NEAR(matches[0].offset, c.start, 0.25);
  }
}

// Played fast or slow, the offset drifts through the clip and the spectrum
// moves; past what the fingerprint bears (beyondDrift) the search undoes
// assumed speeds. Every match reports how fast the clip plays, with the
// offset of the clip's start in the track; without the speed search the
// search tries no speed and finds none of the clips beyond the drift.
TEST_F(CatalogIdentify, FindsClipsPlayedUpToTenPerCentFastOrSlowAndSaysHowFast) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  struct Case {
    int track;
    double factor;
    double start;
    bool beyondDrift;
  };
  for (Case const c : {Case{0, 1.07, 12.0, false}, Case{1, 0.92, 20.0, true},
                       Case{2, 1.10, 6.5, true}, Case{3, 0.90, 25.0, true},
                       Case{4, 1.05, 3.0, false}, Case{5, 1.09, 18.0, true}}) {
    SCOPED_TRACE("track " + std::to_string(c.track) + " at speed " + std::to_string(c.factor));
    std::vector<std::int16_t> clip = Faster(Clip(Music(c.track), c.start, 10.0 * c.factor + 0.1), c.factor);
    clip.resize(static_cast<std::size_t>(10.0 * kRate));
    cat::SearchStatistics statistics;
    cat::IdentifyOptions options;
    options.statistics = &statistics;
    std::vector<cat::Match> const matches = catalog->Identify(AsAudio(clip), options);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].track.name, Name(c.track));
    EXPECT_NEAR(matches[0].offset, c.start, 0.25);
    EXPECT_NEAR(matches[0].speed, c.factor, 0.015);
    EXPECT_GE(matches[0].evidence, cat::kDefaultMinEvidence);
    EXPECT_EQ(statistics.speedsSearched > 0, c.beyondDrift);

    cat::SearchStatistics without;
    cat::IdentifyOptions asItIs;
    asItIs.maxSpeed = 0.0;
    asItIs.statistics = &without;
    EXPECT_EQ(catalog->Identify(AsAudio(clip), asItIs).empty(), c.beyondDrift);
    EXPECT_EQ(without.speedsSearched, 0);
    EXPECT_EQ(without.speedCandidates, 0);
  }
  // A clip at its own speed, and blocks (which cannot be resampled), are
  // found as they are.
  std::vector<cat::Match> const own = catalog->Identify(AsAudio(Clip(Music(5), 9.0, 10.0)));
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(own[0].speed, 1.0);
  cat::BlockWords const track = Fingerprint(Music(6));
  std::vector<cat::Match> const blocks =
      catalog->Identify(cat::BlockWords(track.begin() + 40, track.begin() + 200));
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].speed, 1.0);
}

// A long query is searched at assumed speeds by its first 30 s only.
TEST_F(CatalogIdentify, ALongQueryAtAnAssumedSpeedIsFoundByItsFirstThirtySeconds) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  std::vector<std::int16_t> const clip = Faster(Clip(Music(3), 2.0, 36.0), 0.9);
  ASSERT_GT(clip.size(), std::size_t(38 * kRate));
  std::vector<cat::Match> const matches = catalog->Identify(AsAudio(clip));
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].track.name, Name(3));
  EXPECT_NEAR(matches[0].offset, 2.0, 0.25);
  EXPECT_NEAR(matches[0].speed, 0.9, 0.015);
  EXPECT_NEAR(matches[0].duration, 30.0 * 0.9, 1.0);
}

// Other music played at any speed, searched at every assumed speed, matches
// nothing.
TEST_F(CatalogIdentify, OtherMusicAtChangedSpeedsMatchesNothing) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  for (double factor : {0.91, 0.96, 1.0, 1.04, 1.09}) {
    for (std::uint32_t seed = 9200; seed < 9210; ++seed) {
      std::vector<std::int16_t> const other = Faster(MakeMusic(seed, 11.0), factor);
      cat::SearchStatistics statistics;
      cat::IdentifyOptions options;
      options.statistics = &statistics;
      options.maxSpeed = cat::kLargestMaxSpeed;
      EXPECT_TRUE(catalog->Identify(AsAudio(other), options).empty()) << seed << " at " << factor;
      EXPECT_GT(statistics.speedsSearched, 0);
    }
  }
}

// The pair keys settle a clean clip through a few candidates; a clip whose
// keys seldom survive in pairs is still found through the 16-bit vote. More
// threads give the same answers as one.
TEST_F(CatalogIdentify, PairKeysSettleCleanClipsAndTheVoteFindsNoisyOnes) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  struct Case {
    int track;
    double start;
    double snrDb;
    bool settledByPairs;
  };
  for (Case const c : {Case{2, 14.0, 200.0, true}, Case{5, 8.0, -3.0, false}}) {
    SCOPED_TRACE("track " + std::to_string(c.track) + " at " + std::to_string(c.snrDb) + " dB");
    std::vector<std::int16_t> const clip = Clip(Music(c.track), c.start, 10.0, c.snrDb, 9);
    cat::SearchStatistics statistics;
    cat::IdentifyOptions options;
    options.statistics = &statistics;
    std::vector<cat::Match> const matches = catalog->Identify(AsAudio(clip), options);
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].track.name, Name(c.track));
    EXPECT_NEAR(matches[0].offset, c.start, 0.07);
    EXPECT_EQ(statistics.settledByPairs, c.settledByPairs);
    EXPECT_LE(statistics.pairCandidates, 8);
    EXPECT_EQ(statistics.voteCandidates == 0, c.settledByPairs);
  }
  cat::IdentifyOptions threads;
  threads.threads = 4;
  threads.maxMatches = 3;
  threads.minEvidence = 0.0;
  cat::IdentifyOptions one = threads;
  one.threads = 1;
  for (std::vector<std::int16_t> const& clip :
       {Clip(Music(5), 8.0, 10.0, -3.0, 9), Clip(Music(1), 3.0, 3.0, 0.0, 4), MakeMusic(9100, 10.0)}) {
    std::vector<cat::Match> const many = catalog->Identify(AsAudio(clip), threads);
    std::vector<cat::Match> const single = catalog->Identify(AsAudio(clip), one);
    ASSERT_EQ(many.size(), single.size());
    for (std::size_t i = 0; i < many.size(); ++i) {
      EXPECT_EQ(many[i].track.id, single[i].track.id);
      EXPECT_EQ(many[i].offsetBlocks, single[i].offsetBlocks);
      EXPECT_EQ(many[i].evidence, single[i].evidence);
    }
  }
}

TEST_F(CatalogIdentify, BlocksOfAClipAreFoundToTheBlock) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  cat::BlockWords const track = Fingerprint(Music(6));
  // A hash file cut from the track itself: exact blocks, exact offset.
  cat::BlockWords const excerpt(track.begin() + 100, track.begin() + 260);
  std::vector<cat::Match> const matches = catalog->Identify(excerpt);
  ASSERT_EQ(matches.size(), 1u);
  EXPECT_EQ(matches[0].track.name, Name(6));
  EXPECT_EQ(matches[0].offsetBlocks, 100);
  EXPECT_EQ(matches[0].score, 99);
  EXPECT_EQ(matches[0].bitErrorRate, 0.0);
}

TEST_F(CatalogIdentify, ClipsOfOtherMusicAndSilenceMatchNothing) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  cat::IdentifyOptions anyScore;
  anyScore.minScore = 0;
  anyScore.maxMatches = 5;
  for (std::uint32_t seed = 9000; seed < 9030; ++seed) {
    std::vector<std::int16_t> const other = MakeMusic(seed, 10.0);
    EXPECT_TRUE(catalog->Identify(AsAudio(other), anyScore).empty()) << seed;
  }
  std::vector<std::int16_t> const silence(8000 * 10, 0);
  EXPECT_TRUE(catalog->Identify(AsAudio(silence), anyScore).empty());
}

// Below the default evidence the search reports doubtful candidates too, each
// with its evidence; the default reports none of them.
TEST_F(CatalogIdentify, DoubtfulCandidatesComeOnlyWithALowerMinimumEvidence) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  cat::IdentifyOptions doubtful;
  doubtful.minScore = 0;
  doubtful.minEvidence = 0.0;
  doubtful.maxMatches = 5;
  std::size_t reported = 0;
  for (std::uint32_t seed = 9100; seed < 9110; ++seed) {
    std::vector<std::int16_t> const other = MakeMusic(seed, 10.0);
    for (cat::Match const& match : catalog->Identify(AsAudio(other), doubtful)) {
      EXPECT_LT(match.evidence, cat::kDefaultMinEvidence) << seed;
      EXPECT_GE(match.evidence, 0.0) << seed;
      ++reported;
    }
    EXPECT_TRUE(catalog->Identify(AsAudio(other)).empty()) << seed;
  }
  EXPECT_GT(reported, 0u);
  std::vector<cat::Match> const found =
      catalog->Identify(AsAudio(Clip(Music(2), 11.0, 10.0, 10.0)), doubtful);
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found[0].track.name, Name(2));
  // Beside a sure match no doubtful one is reported, whatever the search met.
  for (cat::Match const& match : found) EXPECT_GE(match.evidence, cat::kDefaultMinEvidence);
}

TEST_F(CatalogIdentify, RemovedAndReplacedTracksAreNoLongerNamed) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  std::vector<std::int16_t> const clip = Clip(Music(2), 10.0, 8.0);
  ASSERT_EQ(catalog->Identify(AsAudio(clip)).size(), 1u);
  catalog->Remove(Name(2));
  EXPECT_TRUE(catalog->Identify(AsAudio(clip)).empty());

  std::vector<std::int16_t> const other = Clip(Music(3), 10.0, 8.0);
  cat::NewTrack replacement;
  replacement.name = Name(3);
  replacement.blocks = Fingerprint(MakeMusic(4242, 30.0));
  catalog->Add(replacement, cat::AddMode::kReplace);
  EXPECT_TRUE(catalog->Identify(AsAudio(other)).empty());
  std::vector<cat::Match> const found = catalog->Identify(AsAudio(Clip(MakeMusic(4242, 30.0), 4.0, 8.0)));
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].track.name, Name(3));
}

TEST_F(CatalogIdentify, TopMatchesNameEachTrackOnce) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  cat::NewTrack copy;
  copy.name = "copy of track 1";
  copy.blocks = Fingerprint(Music(1));
  catalog->Add(copy);
  cat::IdentifyOptions options;
  options.maxMatches = 3;
  std::vector<cat::Match> const matches = catalog->Identify(AsAudio(Clip(Music(1), 20.0, 10.0)), options);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_NE(matches[0].track.name, matches[1].track.name);
  for (cat::Match const& match : matches) EXPECT_NEAR(match.offset, 20.0, 0.07);
}

// A recording of other music with an excerpt of a track in it: `excerpt`
// seconds of track `track` from `from` s, placed `at` s into `seconds` of
// music no track has (cut off at the recording's end).
struct Recording {
  double seconds;
  int track;
  double from;
  double excerpt;
  double at;
};

std::vector<std::int16_t> Record(Recording const& r, std::vector<std::int16_t> const& track,
                                 std::uint32_t seed) {
  std::vector<std::int16_t> pcm = MakeMusic(seed, r.seconds);
  std::vector<std::int16_t> const part = Clip(track, r.from, r.excerpt);
  std::size_t const at = std::size_t(r.at * kRate);
  for (std::size_t i = 0; i < part.size() && at + i < pcm.size(); ++i) pcm[at + i] = part[i];
  return pcm;
}

// A query longer than a minute is a recording that holds the track: it is
// searched piece by piece, and the answer is the track with the offset of
// the recording's start in it, to the block, whether the excerpt lies inside
// one piece, across pieces or at the very end, through audio and through
// blocks; other music before the excerpt does not move the offset.
TEST_F(CatalogIdentify, LongRecordingsAreFoundWithTheOffsetOfTheirTrack) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  for (Recording const r : {Recording{50.0, 1, 0.0, 40.0, 10.0},   // searched whole
                            Recording{61.0, 1, 5.0, 20.0, 41.0},   // just in pieces, at the end
                            Recording{150.0, 2, 0.0, 40.0, 110.0},  // a whole track, at the end
                            Recording{240.0, 3, 12.0, 25.0, 100.0},  // across pieces
                            Recording{200.0, 4, 20.0, 20.0, 199.0}}) {  // its last second only
    SCOPED_TRACE(std::to_string(r.seconds) + " s, track " + std::to_string(r.track) + " at " +
                 std::to_string(r.at));
    std::vector<std::int16_t> const pcm = Record(r, Music(r.track), 9300 + std::uint32_t(r.seconds));
    double const expected = r.from - r.at;
    double const heard = std::min(r.excerpt, r.seconds - r.at);
    // The recording's seconds that lie inside the track at that offset.
    double const inside = std::min(r.seconds, r.at - r.from + kTrackSeconds) -
                          std::max(0.0, r.at - r.from);
    cat::SearchStatistics fromAudio;
    cat::IdentifyOptions options;
    options.statistics = &fromAudio;
    std::vector<cat::Match> const matches = catalog->Identify(AsAudio(pcm), options);
    EXPECT_EQ(fromAudio.pieces > 0, r.seconds > 60.0);
    if (heard < 2.0) {
      // Too little of the track to tell, and no other track instead.
      EXPECT_TRUE(matches.empty());
      continue;
    }
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0].track.name, Name(r.track));
    EXPECT_NEAR(matches[0].offset, expected, 0.07);
    EXPECT_GE(matches[0].duration, heard - 1.0);
    EXPECT_LE(matches[0].duration, inside + 1.1);
    EXPECT_GT(matches[0].score, 50);
    EXPECT_EQ(fromAudio.pieceTracks, r.seconds > 60.0 ? 1 : 0);

    std::vector<cat::Match> const fromBlocks = catalog->Identify(Fingerprint(pcm));
    ASSERT_EQ(fromBlocks.size(), 1u);
    EXPECT_EQ(fromBlocks[0].track.name, Name(r.track));
    EXPECT_NEAR(double(fromBlocks[0].offsetBlocks), expected * 16, 1.0);
  }
}

// A recording of two tracks names both with --top 2, each at its own
// offset, and says that its pieces are sure of two tracks; more threads
// give the same answer.
TEST_F(CatalogIdentify, RecordingsOfSeveralTracksSayHowManyTheirPiecesHold) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  std::vector<std::int16_t> pcm = Record(Recording{180.0, 5, 0.0, 40.0, 20.0}, Music(5), 9400);
  std::vector<std::int16_t> const second = Music(6);
  std::copy(second.begin(), second.end(), pcm.begin() + 120 * kRate);
  for (int threads : {1, 3}) {
    cat::SearchStatistics statistics;
    cat::IdentifyOptions options;
    options.maxMatches = 2;
    options.threads = threads;
    options.statistics = &statistics;
    std::vector<cat::Match> const matches = catalog->Identify(AsAudio(pcm), options);
    ASSERT_EQ(matches.size(), 2u) << threads;
    EXPECT_EQ(statistics.pieceTracks, 2);
    for (cat::Match const& match : matches) {
      double const expected = match.track.name == Name(5) ? -20.0 : -120.0;
      EXPECT_TRUE(match.track.name == Name(5) || match.track.name == Name(6)) << match.track.name;
      EXPECT_NEAR(match.offset, expected, 0.07) << match.track.name;
      EXPECT_NEAR(match.duration, 40.0, 1.0) << match.track.name;
    }
    EXPECT_NE(matches[0].track.name, matches[1].track.name);
  }
}

TEST_F(CatalogIdentify, RefusesQueriesAndOptionsItCannotUse) {
  auto catalog = MakeCatalog(dir_.File("c.mcat"));
  cat::BlockWords const track = Fingerprint(Music(0));
  cat::IdentifyOptions noMatches;
  noMatches.maxMatches = 0;
  cat::IdentifyOptions badScore;
  badScore.minScore = 100;
  cat::IdentifyOptions negativeEvidence;
  negativeEvidence.minEvidence = -0.5;
  cat::IdentifyOptions undefinedEvidence;
  undefinedEvidence.minEvidence = std::nan("");
  cat::IdentifyOptions noThreads;
  noThreads.threads = 0;
  cat::IdentifyOptions negativeSpeed;
  negativeSpeed.maxSpeed = -0.05;
  cat::IdentifyOptions tooFast;
  tooFast.maxSpeed = cat::kLargestMaxSpeed + 0.01;
  cat::IdentifyOptions undefinedSpeed;
  undefinedSpeed.maxSpeed = std::nan("");
  struct Case {
    char const* what;
    cat::BlockWords query;
    cat::IdentifyOptions options;
  };
  for (Case const& c : {Case{"empty", {}, {}},
                        Case{"one second", cat::BlockWords(track.begin(), track.begin() + 16), {}},
                        Case{"no matches wanted", track, noMatches},
                        Case{"score above 99", track, badScore},
                        Case{"negative evidence", track, negativeEvidence},
                        Case{"evidence not a number", track, undefinedEvidence},
                        Case{"no threads", track, noThreads},
                        Case{"negative speed change", track, negativeSpeed},
                        Case{"speed change above the largest", track, tooFast},
                        Case{"speed change not a number", track, undefinedSpeed}}) {
    try {
      catalog->Identify(c.query, c.options);
      ADD_FAILURE() << c.what << " was taken";
    } catch (cat::CatalogError const& error) {
      EXPECT_EQ(error.Code(), cat::CatalogErrc::kInvalidArgument) << c.what;
    }
  }
  std::vector<std::int16_t> const tiny(100, 0);
  EXPECT_THROW(catalog->Identify(AsAudio(tiny)), cat::CatalogError);
}

// The index file beside the catalog gives the same answers as the index
// built in memory, follows tracks added and removed after it was written,
// and is ignored when it belongs to another catalog or is damaged.
TEST_F(CatalogIdentify, IndexFileServesAndIsRebuiltWhenItDoesNotFit) {
  std::string const path = dir_.File("c.mcat");
  MakeCatalog(path).reset();
  std::string const index = path + ".index";
  ASSERT_GT(FileSize(index), 0);

  std::vector<std::int16_t> const clip = Clip(Music(5), 17.0, 10.0, 10.0);
  auto expectFound = [&](std::string const& when) {
    auto catalog = Catalog::Open(path, OpenMode::kReadOnly);
    std::vector<cat::Match> const matches = catalog->Identify(AsAudio(clip));
    ASSERT_EQ(matches.size(), 1u) << when;
    EXPECT_EQ(matches[0].track.name, Name(5)) << when;
    EXPECT_NEAR(matches[0].offset, 17.0, 0.07) << when;
  };
  expectFound("from the index file");

  {
    auto catalog = Catalog::Open(path, OpenMode::kReadWrite);
    catalog->Remove(Name(0));
    cat::NewTrack late;
    late.name = "late";
    late.blocks = Fingerprint(MakeMusic(31337, 20.0));
    catalog->Add(late);
  }
  auto catalog = Catalog::Open(path, OpenMode::kReadOnly);
  EXPECT_EQ(catalog->Stats().tracks, kTracks);
  EXPECT_TRUE(catalog->Identify(AsAudio(Clip(Music(0), 5.0, 8.0))).empty());
  ASSERT_EQ(catalog->Identify(AsAudio(Clip(MakeMusic(31337, 20.0), 5.0, 8.0))).size(), 1u);
  catalog.reset();

  std::string const good = ReadFile(index);
  std::string damaged = good;
  for (std::size_t i = 200; i < damaged.size(); i += 101) damaged[i] = char(damaged[i] ^ 0xFF);
  std::string other = dir_.File("other.mcat");
  MakeCatalog(other).reset();
  for (auto const& [when, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"damaged", damaged},
           {"truncated", good.substr(0, good.size() / 3)},
           {"of another catalog", ReadFile(other + ".index")},
           {"not an index", "hello"}}) {
    WriteFile(index, bytes);
    expectFound(when);
  }
}

}  // namespace
