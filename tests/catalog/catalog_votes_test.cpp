// The vote of the 16-bit keys, checked inside the library: the votes
// partitioned into ranges and sorted range by range give exactly the windows
// of a full sort of every vote, for every print of a one-pass vote, at any
// range size and thread count.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "CandidateSearch.h"
#include "IndexSegment.h"
#include "VoteCounter.h"

namespace {

namespace cat = korvane::mirel::catalog;

// Tracks of words with two bits of each byte clear (so that keys repeat and
// chance windows of several votes appear, though no list is long enough to
// be skipped) and queries cut from them with
// bits flipped, plus one query from nowhere.
struct VoteFixture {
  std::vector<cat::BlockWords> tracks;
  std::vector<cat::BlockWords> queries;
  std::shared_ptr<cat::IndexSegment const> segment;
  cat::BlockWords words;  // of every block of `segment`, by its number

  std::shared_ptr<cat::IndexSegment const> first;   // the tracks before track 12
  std::shared_ptr<cat::IndexSegment const> second;  // the others

  VoteFixture() {
    std::mt19937_64 random(5);
    for (int t = 0; t < 30; ++t) {
      cat::BlockWords words(4000 + 300 * std::size_t(t));
      for (auto& word : words) word = random() & 0x3F3F3F3F3F3F3F3FULL;
      tracks.push_back(std::move(words));
    }
    std::vector<cat::IndexInput> inputs;
    for (std::size_t t = 0; t < tracks.size(); ++t) inputs.push_back({std::int64_t(t + 1), &tracks[t]});
    segment = cat::IndexSegment::Build(inputs);
    for (cat::BlockWords const& track : tracks) words.insert(words.end(), track.begin(), track.end());
    first = cat::IndexSegment::Build(std::vector<cat::IndexInput>(inputs.begin(), inputs.begin() + 11));
    second = cat::IndexSegment::Build(std::vector<cat::IndexInput>(inputs.begin() + 11, inputs.end()));
    for (int q = 0; q < 4; ++q) {
      cat::BlockWords const& source = tracks[std::size_t(q < 3 ? 3 + q : 20)];
      cat::BlockWords query(source.begin() + 1000 + q, source.begin() + 1160 + q);
      for (auto& word : query)
        for (int bit = 0; bit < 64; ++bit)
          if (random() % 100 < 6) word ^= 1ULL << bit;
      queries.push_back(std::move(query));
    }
    cat::BlockWords other(150);
    for (auto& word : other) word = random() & 0x3F3F3F3F3F3F3F3FULL;
    queries.push_back(std::move(other));
  }

  std::vector<cat::VotingPrint> Prints(int limit) const {
    std::vector<cat::VotingPrint> prints;
    for (cat::BlockWords const& query : queries) {
      cat::VotingPrint print;
      print.words = &query;
      print.firstBlock = 15;
      print.limit = limit;
      print.widthCount = 2;
      print.widths[0] = 13;
      print.widths[1] = 3;
      prints.push_back(print);
    }
    return prints;
  }
};

// The windows of a run of overlapping windows, slid over every vote of one
// range: the best of each run, runs ending at the range's end.
void SlideWindows(std::vector<std::uint32_t> const& votes, std::uint32_t width, std::uint64_t begin,
                  std::uint64_t end, std::size_t limit, std::vector<cat::VoteCluster>& best) {
  cat::VoteCluster current;
  for (std::size_t i = 0; i < votes.size(); ++i) {
    if (votes[i] < begin || votes[i] >= end || (i > 0 && votes[i] == votes[i - 1])) continue;
    std::size_t reach = i;
    while (reach < votes.size() && votes[reach] < std::uint64_t(votes[i]) + width) ++reach;
    int const count = int(reach - i);
    if (current.votes > 0 && votes[i] >= std::uint64_t(current.start) + width) {
      cat::KeepBest(current, best, limit);
      current = cat::VoteCluster();
    }
    if (count > current.votes) current = cat::VoteCluster{votes[i], votes[i + (reach - i) / 2], count};
  }
  cat::KeepBest(current, best, limit);
}

// Every vote of one print sorted at once, its windows slid range by range.
// With `near` (the words of the segment's blocks), only the postings whose
// block's sub-key is at most one bit from the query block's vote.
cat::PrintClusters SortedVotes(cat::IndexSegment const& segment, cat::VotingPrint const& print,
                               std::uint32_t shift, int rangeShift,
                               cat::BlockWords const* near = nullptr) {
  std::vector<std::uint32_t> votes;
  for (std::size_t j = std::size_t(print.firstBlock); j < print.words->size(); ++j)
    for (int kind = 0; kind < cat::kKeyKinds; ++kind) {
      std::uint64_t const word = (*print.words)[j];
      for (std::uint32_t block : segment.Postings(cat::KeySlot(word, kind)))
        if (near == nullptr ||
            __builtin_popcount(cat::SubKey((*near)[block], kind) ^ cat::SubKey(word, kind)) <= 1)
          votes.push_back(block + shift - std::uint32_t(j));
    }
  std::sort(votes.begin(), votes.end());
  cat::PrintClusters clusters;
  std::uint64_t const span = std::uint64_t(1) << rangeShift;
  for (std::uint64_t base = 0; base <= segment.BlockCount() + shift; base += span)
    for (int w = 0; w < print.widthCount; ++w)
      SlideWindows(votes, print.widths[w], base, base + span, std::size_t(print.limit), clusters.byWidth[w]);
  return clusters;
}

// Near sub-keys: the windows of no more votes than chance gives about once
// in the segment are not wanted.
void DropChanceWindows(cat::IndexSegment const& segment, cat::VotingPrint const& print,
                       std::uint32_t shift, cat::PrintClusters& clusters) {
  std::uint64_t votes = 0;
  for (std::size_t j = std::size_t(print.firstBlock); j < print.words->size(); ++j)
    for (int kind = 0; kind < cat::kKeyKinds; ++kind) {
      std::uint32_t const slot = cat::KeySlot((*print.words)[j], kind);
      cat::SlotTable::Range const range = segment.Slots().Slot(slot);
      std::uint32_t const subKey = cat::SubKey((*print.words)[j], kind);
      votes += segment.Slots().Sub(slot, range, subKey).size();
      for (int bit = 0; bit < 8; ++bit) votes += segment.Slots().Sub(slot, range, subKey ^ (1u << bit)).size();
    }
  for (int w = 0; w < print.widthCount; ++w) {
    int const floor = cat::ChanceFloor(votes, segment.BlockCount() + shift, print.widths[w]);
    auto& list = clusters.byWidth[w];
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](cat::VoteCluster const& c) { return c.votes <= floor; }),
               list.end());
  }
}

void ExpectSame(cat::PrintClusters const& a, cat::PrintClusters const& b, std::string const& what) {
  for (int w = 0; w < cat::kMaxVoteWidths; ++w) {
    ASSERT_EQ(a.byWidth[w].size(), b.byWidth[w].size()) << what << ", width " << w;
    for (std::size_t i = 0; i < a.byWidth[w].size(); ++i) {
      EXPECT_EQ(a.byWidth[w][i].start, b.byWidth[w][i].start) << what << ", width " << w << ", " << i;
      EXPECT_EQ(a.byWidth[w][i].center, b.byWidth[w][i].center) << what << ", width " << w << ", " << i;
      EXPECT_EQ(a.byWidth[w][i].votes, b.byWidth[w][i].votes) << what << ", width " << w << ", " << i;
    }
  }
}

// Whole lists (not ascending: read at once, every range in one tile) and
// the sub-lists of near sub-keys (ascending: tile by tile) alike.
TEST(CatalogVotes, OnePassOverAllPrintsCountsEachAsAFullSortDoes) {
  VoteFixture const fixture;
  for (int limit : {3, 40, 100000}) {
    std::vector<cat::VotingPrint> const prints = fixture.Prints(limit);
    std::uint32_t const shift = cat::VoteShift(prints);
    struct Way {
      int threads;
      int rangeShift;
    };
    // Whole lists, near sub-keys, and every other print reading only its
    // near sub-keys beside prints that read whole lists in the same pass (the
    // chance floor only where the catalog reads near sub-keys alone).
    struct Reach {
      cat::KeyReach reach;
      bool everyOtherNear;
    };
    for (Reach const reach : {Reach{cat::KeyReach::kWholeLists, false},
                              Reach{cat::KeyReach::kNearSubKeys, false},
                              Reach{cat::KeyReach::kWholeLists, true}})
      for (Way const way : {Way{1, cat::kVoteRangeShift}, Way{1, 10}, Way{3, 10}, Way{8, 12}}) {
        std::vector<cat::VotingPrint> mixed = prints;
        for (std::size_t p = 1; p < mixed.size(); p += 2) mixed[p].nearSubKeysOnly = reach.everyOtherNear;
        std::vector<cat::PrintClusters> const together =
            cat::CountVotes(*fixture.segment, mixed, way.threads, way.rangeShift, reach.reach);
        for (std::size_t p = 0; p < prints.size(); ++p) {
          bool const near = reach.reach == cat::KeyReach::kNearSubKeys || mixed[p].nearSubKeysOnly;
          std::string const what = "limit " + std::to_string(limit) + ", " +
                                   std::to_string(way.threads) + " threads, ranges of 2^" +
                                   std::to_string(way.rangeShift) + ", print " + std::to_string(p) +
                                   (near ? ", near sub-keys" : ", whole lists") +
                                   (reach.everyOtherNear ? ", mixed" : "");
          cat::PrintClusters expected = SortedVotes(*fixture.segment, prints[p], shift,
                                                    way.rangeShift, near ? &fixture.words : nullptr);
          if (reach.reach == cat::KeyReach::kNearSubKeys)
            DropChanceWindows(*fixture.segment, prints[p], shift, expected);
          ExpectSame(together[p], expected, what);
        }
      }
  }
}

TEST(CatalogVotes, CandidatesOfPrintsVotedTogetherAreThoseOfEachAlone) {
  VoteFixture const fixture;
  std::vector<cat::CandidateQuery> queries;
  for (cat::BlockWords const& query : fixture.queries) queries.push_back({&query, 15, 20});
  auto live = [](std::int64_t id) { return id != 4; };
  std::vector<cat::IndexSegment const*> const segments{fixture.segment.get()};
  for (int threads : {1, 4}) {
    auto const together = cat::FindCandidatesOfPrints(queries, segments, live,
                                                       cat::VoteWindows::kDriftAndNarrow, threads);
    ASSERT_EQ(together.size(), queries.size());
    for (std::size_t p = 0; p < queries.size(); ++p) {
      auto const alone = cat::FindCandidates(fixture.queries[p], segments, live, 20, 15,
                                             cat::VoteWindows::kDriftAndNarrow);
      ASSERT_EQ(together[p].size(), alone.size()) << p;
      for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(together[p][i].trackId, alone[i].trackId) << p << " " << i;
        EXPECT_EQ(together[p][i].offset, alone[i].offset) << p << " " << i;
        EXPECT_EQ(together[p][i].votes, alone[i].votes) << p << " " << i;
      }
    }
    // The cut queries find their tracks first, where they were cut; the
    // removed track is left out.
    for (int q : {1, 2, 3}) {
      ASSERT_FALSE(together[std::size_t(q)].empty());
      EXPECT_EQ(together[std::size_t(q)][0].trackId, q < 3 ? 4 + q : 21);
      EXPECT_NEAR(double(together[std::size_t(q)][0].offset), 1000.0 + q, 1.0);
    }
    for (cat::Candidate const& candidate : together[0]) EXPECT_NE(candidate.trackId, 4);
  }
}

// Over several segments, a later one's windows need more votes than the
// candidates of those before it to be counted: the candidates are still the
// best of those each segment gives alone, in the same order.
TEST(CatalogVotes, CandidatesOfSegmentsAreTheBestOfEach) {
  VoteFixture const fixture;
  auto live = [](std::int64_t id) { return id != 13; };
  std::vector<cat::IndexSegment const*> const both{fixture.first.get(), fixture.second.get()};
  for (int limit : {3, 40})
    for (cat::BlockWords const& query : fixture.queries) {
      std::vector<cat::Candidate> expected;
      for (cat::IndexSegment const* segment : both)
        for (cat::Candidate const& candidate : cat::FindCandidates(query, {segment}, live, limit, 15))
          expected.push_back(candidate);
      std::stable_sort(expected.begin(), expected.end(),
                       [](cat::Candidate const& a, cat::Candidate const& b) { return a.votes > b.votes; });
      if (expected.size() > std::size_t(limit)) expected.resize(std::size_t(limit));
      std::vector<cat::Candidate> const found = cat::FindCandidates(query, both, live, limit, 15);
      ASSERT_EQ(found.size(), expected.size()) << limit;
      for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].trackId, expected[i].trackId) << limit << " " << i;
        EXPECT_EQ(found[i].offset, expected[i].offset) << limit << " " << i;
        EXPECT_EQ(found[i].votes, expected[i].votes) << limit << " " << i;
      }
    }
}

}  // namespace

// The places of one track that a query points at, from the track's blocks
// alone: every repeat of the query's passage, ahead of the chance windows,
// and none where the track holds the passage's keys only as a steady run of
// one word.
TEST(CatalogVotes, TrackCandidatesAreEveryRepeatOfThePassage) {
  std::mt19937_64 random(9);
  auto words = [&](std::size_t count) {
    cat::BlockWords out(count);
    for (auto& word : out) word = random();
    return out;
  };
  cat::BlockWords const passage = words(160);
  cat::BlockWords query = passage;
  for (auto& word : query)
    for (int bit = 0; bit < 64; ++bit)
      if (random() % 100 < 6) word ^= 1ULL << bit;
  cat::BlockWords const steady(160, passage[40]);
  auto trackWith = [&](cat::BlockWords const& part, std::vector<std::size_t> const& at) {
    cat::BlockWords track = words(4000);
    for (std::size_t offset : at) std::copy(part.begin(), part.end(), track.begin() + std::ptrdiff_t(offset));
    return track;
  };
  struct Case {
    char const* name;
    cat::BlockWords track;
    cat::BlockWords const* query;
    std::vector<std::int64_t> repeats;  // ascending
    std::int64_t absent;                // no place lies near it
  };
  std::vector<Case> const cases = {
      {"once", trackWith(passage, {700}), &query, {700}, 2000},
      {"three times", trackWith(passage, {300, 1800, 3500}), &query, {300, 1800, 3500}, 1000},
      {"a steady word", trackWith(steady, {1000}), &steady, {}, 1000},
  };
  for (Case const& c : cases) {
    std::vector<cat::CandidateQuery> const prints{cat::CandidateQuery{c.query, cat::kQueryWarmUpBlocks, 0}};
    std::vector<cat::Candidate> const found = cat::FindTrackCandidates(prints, 7, c.track, 4);
    int const tolerance = cat::SearchWindowFor(c.query->size()).tolerance;
    for (std::size_t i = 0; i < found.size(); ++i) {
      EXPECT_EQ(found[i].trackId, 7) << c.name;
      EXPECT_GT(std::llabs(found[i].offset - c.absent), tolerance) << c.name << " place " << i;
      if (i > 0) {
        EXPECT_GE(found[i - 1].votes, found[i].votes) << c.name;
      }
    }
    ASSERT_GE(found.size(), c.repeats.size()) << c.name;
    std::vector<std::int64_t> best;
    for (std::size_t i = 0; i < c.repeats.size(); ++i) best.push_back(found[i].offset);
    std::sort(best.begin(), best.end());
    for (std::size_t i = 0; i < best.size(); ++i)
      EXPECT_LE(std::llabs(best[i] - c.repeats[i]), tolerance) << c.name << " repeat " << i;
  }
}
