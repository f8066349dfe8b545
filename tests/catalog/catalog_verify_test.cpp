// The verification of a candidate, checked inside the library: a match
// comes out the same whichever candidate near its offset led to it, so that
// the answer does not depend on which other tracks compete for the
// candidates (a catalog split in shards answers as one catalog).

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "MatchVerifier.h"

namespace {

namespace cat = korvane::mirel::catalog;

constexpr std::int64_t kTrackId = 7;
constexpr std::int64_t kTrueOffset = 1000;
constexpr std::size_t kQueryBlocks = 160;

// A track whose words repeat some bits (so that the background lies below
// chance, as in music) and a query cut from it with bits flipped; `dropped`
// query blocks left out every `dropEvery` (a clip slightly faster than the
// track).
struct Excerpt {
  cat::BlockWords track;
  cat::BlockWords query;

  explicit Excerpt(int dropEvery) {
    std::mt19937_64 random(11);
    track.resize(4000);
    for (auto& word : track) word = random() & 0x3F3F3F3F3F3F3F3FULL;
    for (std::size_t j = 0, block = std::size_t(kTrueOffset); query.size() < kQueryBlocks; ++j, ++block) {
      if (dropEvery > 0 && j > 0 && j % std::size_t(dropEvery) == 0) ++block;
      std::uint64_t word = track[block];
      for (int bit = 0; bit < 64; ++bit)
        if (random() % 100 < 12) word ^= 1ULL << bit;
      query.push_back(word);
    }
  }

  cat::TrackExcerpt Read(cat::Candidate const& candidate) const {
    cat::ExcerptRange const range = cat::ExcerptFor(candidate, query.size());
    std::int64_t const end =
        std::min<std::int64_t>(range.first + range.count, std::int64_t(track.size()));
    return cat::TrackExcerpt{range.first, std::int64_t(track.size()),
                             cat::BlockWords(track.begin() + range.first, track.begin() + end)};
  }
};

TEST(CatalogVerify, EveryCandidateNearAMatchGivesTheSameMatch) {
  struct Case {
    char const* name;
    int dropEvery;
  };
  for (Case const c : {Case{"own speed", 0}, Case{"a block dropped every 60", 60}}) {
    Excerpt const excerpt(c.dropEvery);
    std::vector<cat::QueryPrint> const prints{cat::QueryPrint{excerpt.query, 0}};
    auto read = [&](cat::Candidate const& at) { return excerpt.Read(at); };
    auto isMatch = [](cat::Verification const& v) { return cat::IsMatch(v, 0, 1.0); };
    cat::Verification reference;
    for (int shift = -3; shift <= 3; ++shift) {
      cat::Candidate const candidate{kTrackId, kTrueOffset + shift, 5};
      cat::Verification const v = cat::VerifyCentred(prints, candidate, read, isMatch, 1.0);
      ASSERT_TRUE(isMatch(v)) << c.name << " " << shift;
      EXPECT_EQ(v.offsetBlocks, kTrueOffset) << c.name << " " << shift;
      if (shift == -3) reference = v;
      EXPECT_EQ(v.bitErrors, reference.bitErrors) << c.name << " " << shift;
      EXPECT_EQ(v.comparedBlocks, reference.comparedBlocks) << c.name << " " << shift;
      EXPECT_EQ(v.overlapBlocks, reference.overlapBlocks) << c.name << " " << shift;
      EXPECT_EQ(v.background, reference.background) << c.name << " " << shift;
      EXPECT_EQ(v.offsetSeconds, reference.offsetSeconds) << c.name << " " << shift;
      EXPECT_EQ(v.Score(), reference.Score()) << c.name << " " << shift;
    }
  }
}

// A query whose first blocks hold other audio (a recording where the track
// starts late): the path may wander through them within the drift, but the
// offset is that of the part that matches, for every candidate near it.
TEST(CatalogVerify, OtherAudioBeforeTheMatchDoesNotMoveTheOffset) {
  std::mt19937_64 random(5);
  for (std::size_t other : {std::size_t(16), std::size_t(48), std::size_t(80)}) {
    Excerpt excerpt(0);
    for (std::size_t j = 0; j < other; ++j) excerpt.query[j] = random();
    std::vector<cat::QueryPrint> const prints{cat::QueryPrint{excerpt.query, 0}};
    auto read = [&](cat::Candidate const& at) { return excerpt.Read(at); };
    auto isMatch = [](cat::Verification const& v) { return cat::IsMatch(v, 0, 1.0); };
    for (int shift = -3; shift <= 3; ++shift) {
      cat::Candidate const candidate{kTrackId, kTrueOffset + shift, 5};
      cat::Verification const v = cat::VerifyCentred(prints, candidate, read, isMatch, 1.0);
      ASSERT_TRUE(isMatch(v)) << other << " " << shift;
      EXPECT_EQ(v.offsetBlocks, kTrueOffset) << other << " " << shift;
    }
  }
}

}  // namespace
