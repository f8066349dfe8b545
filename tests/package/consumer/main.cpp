// A program outside the library's tree, built against the installed package.

#include <mirel/catalog.h>
#include <mirel/mirel.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace mirel = korvane::mirel;

namespace catalog = korvane::mirel::catalog;

// A catalog of one made-up track, found again from an excerpt of its blocks.
bool CatalogFindsItsTrack(char const* path) {
  // A file left by an earlier run could already hold the track and upset the count of exactly one
  // match.
  std::remove(path);
  std::vector<std::uint64_t> blocks(400);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  // Each block is computed from the one before with wrapping unsigned arithmetic, so every run
  // gets the same 400 values, and none repeats.
  for (std::uint64_t& block : blocks) block = x = x * 6364136223846793005ull + 1442695040888963407ull;
  auto store = catalog::Catalog::Open(path, catalog::OpenMode::kCreateIfMissing);
  store->Add(catalog::NewTrack{"made up", "", -1.0, blocks});
  // The excerpt holds blocks 100 to 199, hence the expected offset of 100.
  std::vector<std::uint64_t> excerpt(blocks.begin() + 100, blocks.begin() + 200);
  std::vector<catalog::Match> matches = store->Identify(excerpt);
  // The size is tested first so that matches[0] is never read from an empty vector.
  return matches.size() == 1 && matches[0].track.name == "made up" && matches[0].offsetBlocks == 100;
}

int main(int argc, char** argv) {
  int failures = 0;
  // A failed check is reported and counted without stopping, so one run shows every failure.
  auto expect = [&failures](bool ok, char const* what) {
    if (!ok) {
      std::fprintf(stderr, "consumer: %s\n", what);
      ++failures;
    }
  };

  expect(std::strcmp(mirel::GetVersion(), "0.0.1") == 0, "version");
  mirel::ClassFactory* factory = mirel::GetClassFactory(nullptr, 0);
  expect(factory == &mirel::GlbBaseFactory, "current factory");
  expect(factory->GetDataType("song.mra1", 0) == static_cast<int>(mirel::kAudioFormatCode),
         "format code of a file name");
  expect(factory->GetInfo(mirel::kInvalidObjectHandle167, nullptr) ==
             "invalid object handle, code 167",
         "result text");
  mirel::HashFormat const* format = mirel::HashFormat::GetHashFormat(mirel::kAudioFormatCode);
  // The null test has to come first, since the block size is read through the pointer.
  expect(format != nullptr && format->blockSize == 8, "audio format");
  std::vector<float> tone(mirel::kAnalysisRate);
  // A ramp repeating every 40 samples, from -0.5 up to 0.475, fills one second at the analysis
  // rate.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = float(i % 40) / 40.0f - 0.5f;
  expect(mirel::Fingerprint(mirel::PcmView(tone.data(), tone.size(), mirel::kAnalysisRate)).size() >=
             std::size_t(mirel::kBlocksPerSecond) - 2,
         "fingerprint of a second of audio");

  // The catalog check deletes and writes a file, so it runs only when a path is given.
  if (argc > 1) expect(CatalogFindsItsTrack(argv[1]), "catalog");

  if (failures == 0) std::printf("consumer: mirel %s ok\n", mirel::GetVersion());
  return failures == 0 ? 0 : 1;
}
