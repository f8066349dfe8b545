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

void Print(std::vector<cat::Segment> const& segments) {
  for (auto const& s : segments)
    std::printf("  %s %.3f-%.3f offset %.3f score %d\n", s.known ? s.track.name.c_str() : "?",
                s.start, s.end, s.offset, s.score);
}

TEST_F(CatalogMonitor, FindsEachExcerptOfAStitchedStreamOnce) {
  auto catalog = MakeCatalog();
  std::vector<Expected> expected;
  std::vector<std::int16_t> const pcm =
      Stitch({{-1, 0.0, 12.0}, {0, 10.0, 25.0}, {2, 5.0, 20.0}, {-1, 20.0, 15.0},
              {3, 30.0, 20.0, 2.0}, {1, 0.0, 15.0}, {4, 40.0, 12.0, 1.0}, {-2, 0.0, 5.0}},
             &expected);
  std::vector<cat::Segment> const found = Run(*catalog, pcm, 3001);
  Print(found);
  ASSERT_EQ(found.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(found[i].track.name, Name(expected[i].track));
    EXPECT_NEAR(found[i].start, expected[i].start, 1.5);
    EXPECT_NEAR(found[i].end, expected[i].end, 1.5);
    EXPECT_NEAR(found[i].offset - found[i].start, expected[i].offset - expected[i].start, 0.1);
  }
}

}  // namespace
