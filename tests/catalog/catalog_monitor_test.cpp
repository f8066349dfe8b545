// The monitor: the segments of a stream stitched from catalog tracks and
// other audio, fed in chunks of any size, with bounded memory; and the
// search for duplicates within a catalog.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include <mirel/catalog.h>
#include <mirel/catalog/Monitor.h>

#include "catalog_files.h"
#include "catalog_fixtures.h"

namespace {

using namespace catalog_test;
using cat::Catalog;
using cat::OpenMode;

constexpr int kTracks = 6;
constexpr double kTrackSeconds = 60.0;
constexpr std::uint32_t kUnknownSeed = 9001;  // music that is not in the catalog

// A piece of the stream: `seconds` of track `track` from `from` (track -1:
// music that is not in the catalog; -2: silence), joined to what comes
// before by a crossfade of `fade` seconds (0: a cut).
struct Piece {
  int track;
  double from;
  double seconds;
  double fade = 0.0;
};

struct Expected {
  int track;
  double start;
  double end;
  double offset;
};

class CatalogMonitor : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    music_ = new std::vector<std::vector<std::int16_t>>();
    for (int t = 0; t < kTracks; ++t) music_->push_back(MakeMusic(300 + t, kTrackSeconds));
    music_->push_back(MakeMusic(kUnknownSeed, kTrackSeconds));
  }
  static void TearDownTestSuite() { delete music_; }

  static std::string Name(int t) { return "track " + std::to_string(t); }

  std::unique_ptr<Catalog> MakeCatalog() {
    auto catalog = Catalog::Open(dir_.File("c.mcat"), OpenMode::kCreateIfMissing);
    for (int t = 0; t < kTracks; ++t) {
      cat::NewTrack track;
      track.name = Name(t);
      track.blocks = Fingerprint((*music_)[std::size_t(t)]);
      catalog->Add(track);
    }
    return catalog;
  }

  // The stitched stream and the catalog segments it holds.
  static std::vector<std::int16_t> Stitch(std::vector<Piece> const& pieces,
                                          std::vector<Expected>* expected) {
    std::vector<double> mix;
    for (Piece const& piece : pieces) {
      std::size_t const fade = std::size_t(piece.fade * kRate);
      std::size_t const at = mix.size() - std::min(mix.size(), fade);
      std::size_t const count = std::size_t(piece.seconds * kRate);
      std::size_t const first = std::size_t(piece.from * kRate);
      if (piece.track >= 0 && expected)
        expected->push_back(Expected{piece.track, double(at) / kRate,
                                     double(at + count) / kRate, piece.from});
      std::vector<std::int16_t> const* source =
          piece.track == -2 ? nullptr
                            : &(*music_)[std::size_t(piece.track >= 0 ? piece.track : kTracks)];
      mix.resize(std::max(mix.size(), at + count), 0.0);
      for (std::size_t i = 0; i < count; ++i) {
        double gain = 1.0;
        if (i < fade) gain = double(i) / double(fade);
        if (at + i < mix.size() - 0 && i < fade) {
          // the piece before fades out over the same samples
          mix[at + i] *= 1.0 - gain;
        }
        double const sample = source ? double((*source)[first + i]) : 0.0;
        mix[at + i] += gain * sample;
      }
    }
    std::vector<std::int16_t> pcm(mix.size());
    for (std::size_t i = 0; i < mix.size(); ++i)
      pcm[i] = std::int16_t(std::lround(std::clamp(mix[i], -32768.0, 32767.0)));
    return pcm;
  }

  static std::vector<cat::Segment> Run(Catalog const& catalog, std::vector<std::int16_t> const& pcm,
                                       std::size_t chunkBytes, cat::MonitorOptions options = {}) {
    std::vector<cat::Segment> ended;
    cat::Monitor monitor(catalog, options, [&](cat::MonitorEvent const& event) {
      if (event.kind == cat::SegmentEvent::kEnd) ended.push_back(event.segment);
    });
    auto const* bytes = reinterpret_cast<unsigned char const*>(pcm.data());
    std::size_t const total = pcm.size() * 2;
    for (std::size_t at = 0; at < total; at += chunkBytes)
      monitor.Feed(bytes + at, std::min(chunkBytes, total - at));
    monitor.Finish();
    return ended;
  }

  ScratchDir dir_;
  static std::vector<std::vector<std::int16_t>>* music_;
};

std::vector<std::vector<std::int16_t>>* CatalogMonitor::music_ = nullptr;

std::string Describe(std::vector<cat::Segment> const& segments) {
  std::string text;
  char line[200];
  for (auto const& s : segments) {
    std::snprintf(line, sizeof line, "%s %.3f-%.3f offset %.3f score %d\n",
                  s.known ? s.track.name.c_str() : "(unknown)", s.start, s.end, s.offset, s.score);
    text += line;
  }
  return text;
}

std::vector<std::uint8_t> Bytes(std::vector<std::int16_t> const& pcm) {
  std::vector<std::uint8_t> bytes(pcm.size() * 2);
  std::memcpy(bytes.data(), pcm.data(), bytes.size());
  return bytes;
}

TEST_F(CatalogMonitor, FindsEachExcerptOfAStitchedStreamOnce) {
  auto catalog = MakeCatalog();
  std::vector<Expected> expected;
  std::vector<std::int16_t> const pcm =
      Stitch({{-1, 0.0, 12.0}, {0, 10.0, 25.0}, {2, 5.0, 20.0}, {-1, 20.0, 15.0},
              {3, 30.0, 20.0, 2.0}, {1, 0.0, 15.0}, {4, 40.0, 12.0, 1.0}, {-2, 0.0, 5.0}},
             &expected);
  std::vector<cat::Segment> const found = Run(*catalog, pcm, 3001);
  SCOPED_TRACE(Describe(found));
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].track.name, Name(expected[i].track));
    EXPECT_NEAR(found[i].start, expected[i].start, 1.5);
    EXPECT_NEAR(found[i].end, expected[i].end, 1.5);
    EXPECT_NEAR(found[i].offset - found[i].start, expected[i].offset - expected[i].start, 0.1);
  }
}

// Two catalog tracks crossfaded over 8 s: the next one is found while the
// first still plays, and both segments meet at one boundary near the
// middle of the fade, where the two match equally well; a cut between two
// tracks is a boundary at the cut.
TEST_F(CatalogMonitor, CrossfadedTracksMeetAtOneBoundaryNearTheFadesMiddle) {
  auto catalog = MakeCatalog();
  struct Case {
    double fade;
    double middle;  // where the first track gives way to the second
    double within;
  };
  for (Case const& c : {Case{8.0, 26.0, 2.0}, Case{0.0, 30.0, 0.5}}) {
    SCOPED_TRACE(c.fade);
    std::vector<std::int16_t> const pcm = Stitch({{0, 10.0, 30.0}, {1, 20.0, 30.0, c.fade}}, nullptr);
    std::vector<cat::Segment> const found = Run(*catalog, pcm, 4096);
    SCOPED_TRACE(Describe(found));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].track.name, Name(0));
    EXPECT_EQ(found[1].track.name, Name(1));
    EXPECT_EQ(found[0].end, found[1].start);
    EXPECT_NEAR(found[1].start, c.middle, c.within);
  }
}

// A track played a little fast or slow is followed through the drift of its
// alignment, which gives the segment's speed; a track at its own speed is
// at exactly 1.
TEST_F(CatalogMonitor, SegmentsPlayedFastOrSlowReportTheirSpeed) {
  auto catalog = MakeCatalog();
  for (double factor : {1.0, 1.03, 0.97}) {
    SCOPED_TRACE("speed " + std::to_string(factor));
    std::vector<std::int16_t> const& track = (*music_)[1];
    std::vector<std::int16_t> const excerpt(track.begin() + 5 * kRate, track.begin() + 50 * kRate);
    std::vector<std::int16_t> const pcm = factor == 1.0 ? excerpt : Faster(excerpt, factor);
    std::vector<cat::Segment> const found = Run(*catalog, pcm, 4096);
    SCOPED_TRACE(Describe(found));
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found[0].track.name, Name(1));
    EXPECT_GT(found[0].end - found[0].start, 30.0 / factor);
    if (factor == 1.0) {
      EXPECT_EQ(found[0].speed, 1.0);
    } else {
      EXPECT_NEAR(found[0].speed, factor, 0.005);
    }
  }
}

// A DJ's tempo control: a track played 6 % faster or slower with its pitch
// kept drifts a block a second, which the alignment keeps up with from the
// start to the end, with the offset where the stream starts.
TEST_F(CatalogMonitor, TracksPlayedAtAnotherTempoAreFollowedToTheEnd) {
  auto catalog = MakeCatalog();
  for (double tempo : {1.06, 0.94}) {
    SCOPED_TRACE("tempo " + std::to_string(tempo));
    std::vector<std::int16_t> const pcm = MakeMusic(302, 40.0, tempo);
    std::vector<cat::Segment> const found = Run(*catalog, pcm, 4096);
    SCOPED_TRACE(Describe(found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].track.name, Name(2));
    EXPECT_NEAR(found[0].start, 0.0, 0.5);
    EXPECT_NEAR(found[0].end, 40.0, 2.0);
    EXPECT_NEAR(found[0].offset, 0.0, 0.5);
    EXPECT_NEAR(found[0].speed, tempo, 0.01);
  }
}

TEST_F(CatalogMonitor, ChunksOfAnySizeGiveTheSameSegmentsAsTheWholeRecording) {
  auto catalog = MakeCatalog();
  std::vector<std::int16_t> const pcm =
      Stitch({{-1, 0.0, 6.0}, {0, 10.0, 12.0}, {2, 5.0, 10.0}}, nullptr);
  std::string const whole = Describe(cat::FindSegments(*catalog, AsAudio(pcm)));
  EXPECT_NE(whole.find("track 0"), std::string::npos) << whole;
  EXPECT_NE(whole.find("track 2"), std::string::npos) << whole;
  for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(1001), std::size_t(1) << 20})
    EXPECT_EQ(Describe(Run(*catalog, pcm, chunk)), whole) << "chunks of " << chunk << " bytes";
}

TEST_F(CatalogMonitor, MaterialNotInTheCatalogGivesNoSegment) {
  auto catalog = MakeCatalog();
  std::vector<std::int16_t> pcm = Stitch({{-1, 0.0, 40.0}, {-2, 0.0, 5.0}}, nullptr);
  std::mt19937 random(5);
  std::normal_distribution<double> noise(0.0, 3000.0);
  for (int i = 0; i < 20 * kRate; ++i)
    pcm.push_back(std::int16_t(std::lround(std::clamp(noise(random), -32768.0, 32767.0))));
  for (int i = 0; i < 10 * kRate; ++i)  // a steady tone
    pcm.push_back(std::int16_t(std::lround(8000.0 * std::sin(i * 2 * M_PI * 440.0 / kRate))));
  EXPECT_EQ(Describe(Run(*catalog, pcm, 4096)), "");

  cat::MonitorOptions options;
  options.reportUnknown = true;
  std::vector<cat::Segment> const unknown = Run(*catalog, pcm, 4096, options);
  ASSERT_EQ(unknown.size(), 1u) << Describe(unknown);
  EXPECT_FALSE(unknown[0].known);
  EXPECT_EQ(unknown[0].start, 0.0);
  EXPECT_NEAR(unknown[0].end, double(pcm.size()) / kRate, 0.07);
}

// Digital silence gives the same blocks whatever came before, so the
// silence after the last note of music outside the catalog is the silence
// after the last note of a catalog track that ends in some: no segment.
TEST_F(CatalogMonitor, SilenceAfterUnknownMusicMatchesNoTrackEndingInSilence) {
  auto catalog = MakeCatalog();
  std::vector<std::int16_t> ending = (*music_)[0];
  ending.resize(ending.size() + std::size_t(8 * kRate), 0);
  cat::NewTrack track;
  track.name = "ends in silence";
  track.blocks = Fingerprint(ending);
  catalog->Add(track);
  std::vector<std::int16_t> const pcm = Stitch({{-1, 0.0, 30.0}, {-2, 0.0, 8.0}}, nullptr);
  EXPECT_EQ(Describe(Run(*catalog, pcm, 4096)), "");
}

TEST_F(CatalogMonitor, UnknownStretchesLieBetweenTheTracks) {
  auto catalog = MakeCatalog();
  std::vector<Expected> expected;
  std::vector<std::int16_t> const pcm =
      Stitch({{0, 0.0, 20.0}, {-1, 0.0, 15.0}, {1, 20.0, 20.0}, {-1, 30.0, 4.0}, {2, 0.0, 15.0}},
             &expected);
  cat::MonitorOptions options;
  options.reportUnknown = true;
  options.minUnknown = 8.0;
  std::vector<cat::Segment> const found = Run(*catalog, pcm, 8000, options);
  SCOPED_TRACE(Describe(found));
  // The 4 s of unknown music are shorter than the shortest unknown stretch.
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].track.name, Name(0));
  EXPECT_FALSE(found[1].known);
  EXPECT_NEAR(found[1].start, 20.0, 1.5);
  EXPECT_NEAR(found[1].end, 35.0, 1.5);
  EXPECT_EQ(found[2].track.name, Name(1));
  EXPECT_EQ(found[3].track.name, Name(2));
}

TEST_F(CatalogMonitor, EventsComeWhileTheStreamRunsAndWaitForPollWithoutACallback) {
  auto catalog = MakeCatalog();
  std::vector<std::int16_t> const pcm = Stitch({{-1, 0.0, 10.0}, {3, 5.0, 30.0}, {-1, 20.0, 10.0}}, nullptr);
  cat::Monitor monitor(*catalog, {});
  std::vector<std::uint8_t> const bytes = Bytes(pcm);
  double confirmedAt = -1.0;
  double endedAt = -1.0;
  cat::Segment started;
  for (std::size_t at = 0; at < bytes.size(); at += 800) {  // 50 ms at a time
    monitor.Feed(bytes.data() + at, std::min<std::size_t>(800, bytes.size() - at));
    for (cat::MonitorEvent const& event : monitor.Poll()) {
      if (event.kind == cat::SegmentEvent::kStart) {
        confirmedAt = monitor.Position();
        started = event.segment;
      } else {
        endedAt = monitor.Position();
      }
    }
  }
  EXPECT_EQ(started.track.name, Name(3));
  EXPECT_NEAR(started.start, 10.0, 1.5);
  EXPECT_GT(confirmedAt, 10.0);
  EXPECT_LE(confirmedAt, 14.0) << "confirmed within 4 s of the track's start";
  EXPECT_GT(endedAt, 40.0);
  EXPECT_LE(endedAt, 43.0) << "the end noticed within 3 s";
  monitor.Finish();
  EXPECT_TRUE(monitor.Poll().empty());
}

TEST_F(CatalogMonitor, MemoryStaysFixedOverTwentyMinutesOfBlocks) {
  auto catalog = MakeCatalog();
  cat::BlockWords const unknown = Fingerprint((*music_)[kTracks]);
  std::vector<cat::BlockWords> tracks;
  for (int t = 0; t < kTracks; ++t) tracks.push_back(Fingerprint((*music_)[std::size_t(t)]));
  int segments = 0;
  cat::Monitor monitor(*catalog, {}, [&](cat::MonitorEvent const& event) {
    if (event.kind == cat::SegmentEvent::kEnd) ++segments;
  });
  std::size_t const ring = monitor.RingBlocks();
  std::size_t firstMinute = 0;
  for (int minute = 0; minute < 20; ++minute) {
    cat::BlockWords const& piece = minute % 2 ? tracks[std::size_t(minute / 2 % kTracks)] : unknown;
    monitor.FeedBlocks(piece.data(), piece.size());
    if (minute == 1) firstMinute = monitor.MemoryBytes();
    EXPECT_EQ(monitor.RingBlocks(), ring);
  }
  EXPECT_LE(monitor.MemoryBytes(), firstMinute);
  monitor.Finish();
  EXPECT_EQ(segments, 10);
}

TEST_F(CatalogMonitor, StallsEndsInsideASampleAndLongSilenceKeepItCorrect) {
  auto catalog = MakeCatalog();
  std::vector<std::int16_t> const pcm =
      Stitch({{-2, 0.0, 120.0}, {4, 10.0, 20.0}}, nullptr);
  std::vector<std::uint8_t> const bytes = Bytes(pcm);
  std::vector<cat::Segment> ended;
  cat::Monitor monitor(*catalog, {}, [&](cat::MonitorEvent const& event) {
    if (event.kind == cat::SegmentEvent::kEnd) ended.push_back(event.segment);
  });
  // A stall: no data for a while, then empty chunks, then the rest; the
  // stream ends one byte into a sample.
  std::size_t const half = bytes.size() / 2 + 1;
  monitor.Feed(bytes.data(), half);
  monitor.Feed(bytes.data() + half, 0);
  monitor.Feed(nullptr, 0);
  monitor.Feed(bytes.data() + half, bytes.size() - half - 1);
  monitor.Finish();
  ASSERT_EQ(ended.size(), 1u) << Describe(ended);
  EXPECT_EQ(ended[0].track.name, Name(4));
  EXPECT_NEAR(ended[0].start, 120.0, 1.5);
  EXPECT_NEAR(ended[0].end, 140.0, 0.1) << "ended with the input";
  EXPECT_NEAR(ended[0].offset, 10.0, 1.5);
  EXPECT_THROW(monitor.Feed(bytes.data(), 2), cat::CatalogError);
}

TEST_F(CatalogMonitor, ATrackRemovedWhilePlayingEndsItsSegmentAndANewOneIsFound) {
  auto catalog = MakeCatalog();
  std::vector<std::int16_t> const pcm = Stitch({{1, 0.0, 40.0}, {-1, 0.0, 5.0}}, nullptr);
  std::vector<std::uint8_t> const bytes = Bytes(pcm);
  std::vector<cat::MonitorEvent> events;
  cat::Monitor monitor(*catalog, {}, [&](cat::MonitorEvent const& event) { events.push_back(event); });
  std::size_t const at = std::size_t(20 * kRate) * 2;
  monitor.Feed(bytes.data(), at);
  catalog->Remove(Name(1));
  cat::NewTrack copy;
  copy.name = "copy";
  copy.blocks = Fingerprint((*music_)[1]);
  catalog->Add(copy);
  monitor.Feed(bytes.data() + at, bytes.size() - at);
  monitor.Finish();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1].kind, cat::SegmentEvent::kEnd);
  EXPECT_EQ(events[1].segment.track.name, Name(1));
  EXPECT_NEAR(events[1].segment.end, 20.0, 0.6);
  EXPECT_EQ(events[3].segment.track.name, "copy");
  EXPECT_NEAR(events[3].segment.start, 20.0, 4.0);
  EXPECT_NEAR(events[3].segment.end, 40.0, 1.5);
}

// Another process adds a track to the catalog file; the same file opened
// again is handed to the running monitor, which finds the track from its
// next play, while the track it follows meanwhile goes on being followed in
// the catalog it was found in, which the monitor keeps alive.
TEST_F(CatalogMonitor, ACatalogOpenedAgainIsSearchedFromThenAndTheFollowedTrackGoesOn) {
  MakeCatalog().reset();
  std::shared_ptr<Catalog const> before = Catalog::Open(dir_.File("c.mcat"), OpenMode::kReadOnly);
  std::vector<std::int16_t> const pcm =
      Stitch({{kTracks, 0.0, 15.0}, {2, 0.0, 20.0}, {kTracks, 20.0, 15.0}}, nullptr);
  std::vector<std::uint8_t> const bytes = Bytes(pcm);
  std::vector<cat::Segment> ended;
  cat::Monitor monitor(before, {}, [&](cat::MonitorEvent const& event) {
    if (event.kind == cat::SegmentEvent::kEnd) ended.push_back(event.segment);
  });
  std::size_t const at = std::size_t(25 * kRate) * 2;  // track 2 plays
  monitor.Feed(bytes.data(), at);
  {
    auto writer = Catalog::Open(dir_.File("c.mcat"), OpenMode::kReadWrite);
    cat::NewTrack added;
    added.name = "added";
    added.blocks = Fingerprint((*music_)[kTracks]);
    writer->Add(added);
  }
  monitor.UseCatalog(Catalog::Open(dir_.File("c.mcat"), OpenMode::kReadOnly));
  before.reset();
  monitor.Feed(bytes.data() + at, bytes.size() - at);
  monitor.Finish();
  ASSERT_EQ(ended.size(), 2u) << Describe(ended);
  EXPECT_EQ(ended[0].track.name, Name(2));
  EXPECT_NEAR(ended[0].start, 15.0, 1.5);
  EXPECT_NEAR(ended[0].end, 35.0, 1.5);
  EXPECT_EQ(ended[1].track.name, "added");
  EXPECT_NEAR(ended[1].start, 35.0, 1.5);
  EXPECT_NEAR(ended[1].offset, 20.0, 1.5);
}

TEST_F(CatalogMonitor, BlocksOfAHashFileGiveItsSegments) {
  auto catalog = MakeCatalog();
  std::vector<Expected> expected;
  std::vector<std::int16_t> const pcm =
      Stitch({{5, 3.0, 20.0}, {-1, 0.0, 10.0}, {0, 30.0, 25.0}}, &expected);
  std::vector<cat::Segment> const found = cat::FindSegments(*catalog, Fingerprint(pcm));
  SCOPED_TRACE(Describe(found));
  ASSERT_EQ(found.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(found[i].track.name, Name(expected[i].track));
    EXPECT_NEAR(found[i].start, expected[i].start, 1.5);
    EXPECT_NEAR(found[i].end, expected[i].end, 1.5);
  }
}

TEST_F(CatalogMonitor, RefusesLayoutsAndOptionsItCannotUse) {
  auto catalog = MakeCatalog();
  auto make = [&](int rate, int channels, int code, int minScore) {
    cat::MonitorOptions options;
    options.sampleRate = rate;
    options.channels = channels;
    options.sampleCode = code;
    options.minScore = minScore;
    cat::Monitor monitor(*catalog, options);
  };
  EXPECT_NO_THROW(make(44100, 2, 16, 10));
  EXPECT_NO_THROW(make(48000, 1, -32, 10));
  EXPECT_THROW(make(999, 1, 16, 10), cat::CatalogError);
  EXPECT_THROW(make(8000, 0, 16, 10), cat::CatalogError);
  EXPECT_THROW(make(8000, 1, 24, 10), cat::CatalogError);
  EXPECT_THROW(make(8000, 1, 16, 100), cat::CatalogError);
  cat::Monitor audio(*catalog, {});
  std::int16_t const samples[2] = {0, 0};
  audio.Feed(samples, sizeof samples);
  std::uint64_t const word = 0;
  EXPECT_THROW(audio.FeedBlocks(&word, 1), cat::CatalogError);
}

}  // namespace
