// The airplay log: plays recorded one transaction each, never doubled,
// found and summed by window, stream and track, and read while written.

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <mirel/catalog.h>
#include <mirel/catalog/PlaysLog.h>

#include "catalog_files.h"

namespace {

using namespace catalog_test;
namespace cat = korvane::mirel::catalog;

// Fills the fields the tests don't vary with fixed values (trackId 7, offset 1.5, score 80) and
// leaves speed at its default, which KeepsEveryFieldAndNeverDoublesAPlay expects to read back as
// 1.0.
cat::Play MakePlay(std::string stream, std::string track, double start, double end) {
  cat::Play play;
  play.stream = std::move(stream);
  play.track = std::move(track);
  play.trackId = 7;
  play.source = "http://127.0.0.1:8000/" + play.stream;
  play.start = start;
  play.end = end;
  play.offset = 1.5;
  play.score = 80;
  return play;
}

// Each test starts from the same five plays in a log of its own, and opens that log again by
// path_, so what it reads has been through the file.
class PlaysLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto log = cat::PlaysLog::Open(path_, true);
    // Two stations, three tracks, a day apart from 1000 s on.
    for (cat::Play const& play :
         {MakePlay("radio one", "alpha", 1000, 1180), MakePlay("radio one", "beta", 1200, 1400),
          MakePlay("radio two", "alpha", 1100, 1280), MakePlay("radio two", "gamma", 90000, 90060),
          MakePlay("radio one", "alpha", 90100, 90280)})
      ASSERT_TRUE(log->Record(play));
  }
  ScratchDir dir_;
  // Must stay declared after dir_, since members are initialized in declaration order and this one
  // calls dir_.
  std::string path_ = dir_.File("plays.db");
};

TEST_F(PlaysLogTest, KeepsEveryFieldAndNeverDoublesAPlay) {
  auto log = cat::PlaysLog::Open(path_, true);
  // Repeats a play from SetUp field for field: Record returns false and the count below stays at
  // five.
  EXPECT_FALSE(log->Record(MakePlay("radio one", "beta", 1200, 1400)));
  std::vector<cat::Play> const plays = log->Find();
  ASSERT_EQ(plays.size(), 5u);
  cat::Play const& first = plays[0];
  EXPECT_EQ(first.stream, "radio one");
  EXPECT_EQ(first.track, "alpha");
  EXPECT_EQ(first.trackId, 7);
  EXPECT_EQ(first.source, "http://127.0.0.1:8000/radio one");
  EXPECT_EQ(first.start, 1000.0);
  EXPECT_EQ(first.end, 1180.0);
  EXPECT_EQ(first.offset, 1.5);
  EXPECT_EQ(first.speed, 1.0);
  EXPECT_EQ(first.score, 80);
  std::vector<double> starts;
  for (cat::Play const& play : plays) starts.push_back(play.start);
  // Plays come back by start time across streams, not in the order recorded: SetUp records 1200
  // before 1100.
  EXPECT_EQ(starts, (std::vector<double>{1000, 1100, 1200, 90000, 90100}));
}

TEST_F(PlaysLogTest, FiltersTakeOverlappingPlaysAndTotalsCountTheirTimeInsideTheWindow) {
  struct Case {
    cat::PlayFilter filter;
    std::size_t plays;
    std::vector<std::pair<std::string, double>> tracks;  // by most time first
    std::vector<std::pair<std::string, double>> streams;
  };
  // The filter's fields are window start, window end, stream and track; an empty one doesn't
  // restrict. In the window 1150 to 1300, alpha counts 30 s of 1000-1180 and 130 s of 1100-1280,
  // so 160, and beta 100 s of 1200-1400; by stream that is 30 + 100 for radio one and 130 for
  // radio two.
  std::vector<Case> const cases = {
      {{}, 5, {{"alpha", 540}, {"beta", 200}, {"gamma", 60}}, {{"radio one", 560}, {"radio two", 240}}},
      {{1150.0, 1300.0, {}, {}}, 3, {{"alpha", 160}, {"beta", 100}}, {{"radio one", 130}, {"radio two", 130}}},
      {{{}, {}, std::string("radio two"), {}}, 2, {{"alpha", 180}, {"gamma", 60}}, {{"radio two", 240}}},
      {{{}, 2000.0, {}, std::string("alpha")}, 2, {{"alpha", 360}}, {{"radio two", 180}, {"radio one", 180}}},
      {{5000.0, 6000.0, {}, {}}, 0, {}, {}},
      {{{}, {}, std::string("radio"), {}}, 0, {}, {}},  // names are whole, not prefixes
  };
  auto log = cat::PlaysLog::Open(path_, false);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Case const& c = cases[i];
    EXPECT_EQ(log->Find(c.filter).size(), c.plays) << "case " << i;
    auto pairs = [](std::vector<cat::PlayTotal> const& totals) {
      std::vector<std::pair<std::string, double>> list;
      for (cat::PlayTotal const& total : totals) list.emplace_back(total.name, total.seconds);
      return list;
    };
    EXPECT_EQ(pairs(log->TotalsByTrack(c.filter)), c.tracks) << "case " << i;
    auto streams = pairs(log->TotalsByStream(c.filter));
    // Streams can tie, as with 130 s each in the second case, so they are compared in name order;
    // track totals never tie here and are compared in the order returned.
    std::sort(streams.begin(), streams.end());
    auto expected = c.streams;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(streams, expected) << "case " << i;
  }
  std::vector<cat::PlayTotal> const tracks = log->TotalsByTrack();
  ASSERT_FALSE(tracks.empty());
  EXPECT_EQ(tracks[0].count, 3);
}

// A writer killed at any moment leaves each play it recorded in the log,
// once; a reader can read while it writes.
TEST_F(PlaysLogTest, AWriterKilledMeanwhileLeavesEveryRecordedPlayOnce) {
  // The child writes one byte once it has recorded 51 plays (i from 0 to 50), so the parent
  // neither sleeps nor guesses when to read.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t const child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    auto log = cat::PlaysLog::Open(path_, true);
    for (int i = 0;; ++i) {
      log->Record(MakePlay("killed", "t" + std::to_string(i), 2000.0 + i, 2001.0 + i));
      // _exit skips the destructors and test teardown that the child inherited from the parent;
      // otherwise the loop runs until the kill.
      if (i == 50 && write(ready[1], "x", 1) != 1) _exit(1);
    }
  }
  // With the parent's write end closed, a child that dies early makes the read return 0 and the
  // test fail instead of hanging.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  auto reader = cat::PlaysLog::Open(path_, false);
  std::size_t const seen = reader->Find({{}, {}, std::string("killed"), {}}).size();
  EXPECT_GE(seen, 51u);
  kill(child, SIGKILL);
  int status = 0;
  // Waits until the writer is really gone before the log is opened again.
  waitpid(child, &status, 0);
  close(ready[0]);
  std::vector<cat::Play> const after =
      cat::PlaysLog::Open(path_, true)->Find({{}, {}, std::string("killed"), {}});
  // The child may have recorded more between the count and the kill, so the log can hold more than
  // seen, but not fewer.
  ASSERT_GE(after.size(), seen);
  // Play i starts at 2000 + i, so in start order a gap or a double would shift the names off their
  // index.
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i].track, "t" + std::to_string(i));  // each once, in order, none missing
}

TEST(PlaysLog, RefusesWhatIsNoPlaysLogAndReadsNothingThatIsNotThere) {
  ScratchDir dir;
  struct Case {
    char const* name;
    bool writable;
    cat::CatalogErrc error;
  };
  auto catalog = cat::Catalog::Open(dir.File("music.mcat"), cat::OpenMode::kCreateIfMissing);
  catalog.reset();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(dir.File("other.db").c_str(), &other), SQLITE_OK);
  // Has a table of the right name but other columns, so the name alone must not pass for a plays
  // log.
  sqlite3_exec(other, "CREATE TABLE plays (x)", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  for (Case const& c : {Case{"music.mcat", true, cat::CatalogErrc::kNotACatalog},
                        Case{"other.db", true, cat::CatalogErrc::kNotACatalog},
                        Case{"missing.db", false, cat::CatalogErrc::kMissing}}) {
    try {
      cat::PlaysLog::Open(dir.File(c.name), c.writable);
      ADD_FAILURE() << c.name << " opened";
    } catch (cat::CatalogError const& error) {
      EXPECT_EQ(error.Code(), c.error) << c.name << ": " << error.what();
    }
  }
}

}  // namespace
