// What the catalog reads from disk: the catalog file and the index file
// beside it. The first byte chooses which one the rest of the input becomes.
//
//   even: the catalog file. Opening it, listing it and identifying in it
//         either work or throw CatalogError; nothing else.
//   odd:  the index file of a known good catalog. The index is a cache: a
//         damaged one is rebuilt, so the known clip is still found exactly.
//
// fuzz/corpus/catalog_file holds one of each: a catalog of one track, and
// the index file of the same track.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <mirel/catalog.h>

#include "FuzzSupport.h"

namespace {

namespace cat = korvane::mirel::catalog;

std::vector<std::uint64_t> MadeUpBlocks(std::size_t count, std::uint64_t seed) {
  std::vector<std::uint64_t> blocks(count);
  for (std::uint64_t& block : blocks) block = seed = seed * 6364136223846793005ull + 1442695040888963407ull;
  return blocks;
}

std::string TempPath(char const* name) {
  char const* dir = std::getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/mirel-fuzz-" + std::to_string(getpid()) + "-" + name;
}

void WriteBytes(std::string const& path, std::uint8_t const* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<char const*>(data), std::streamsize(size));
}

void RemoveCatalog(std::string const& path) {
  for (char const* suffix : {"", "-wal", "-shm", ".index", "-journal"}) std::remove((path + suffix).c_str());
}

std::vector<std::uint64_t> const& KnownTrack() {
  static std::vector<std::uint64_t> const blocks = MadeUpBlocks(300, 42);
  return blocks;
}

// A catalog of one track, made once per process.
std::string const& KnownCatalog() {
  static std::string const path = [] {
    std::string made = TempPath("known.mcat");
    RemoveCatalog(made);
    auto catalog = cat::Catalog::Open(made, cat::OpenMode::kCreateIfMissing);
    catalog->Add(cat::NewTrack{"known", "", -1.0, KnownTrack()});
    return made;
  }();
  return path;
}

void ReadCatalogFile(std::uint8_t const* data, std::size_t size) {
  std::string const path = TempPath("input.mcat");
  RemoveCatalog(path);
  WriteBytes(path, data, size);
  try {
    auto catalog = cat::Catalog::Open(path, cat::OpenMode::kReadOnly);
    catalog->Tracks();
    catalog->Stats();
    catalog->Identify(MadeUpBlocks(64, 7));
  } catch (cat::CatalogError const&) {
  }
  RemoveCatalog(path);
}

// The index file names its catalog at bytes 16-47; an input gets the known
// catalog's name there, so that the search goes past that check.
constexpr std::size_t kIdAt = 16;

void ReadIndexFile(std::uint8_t const* data, std::size_t size) {
  std::string const& path = KnownCatalog();
  static std::string const id = cat::OpenSqliteStore(path, cat::OpenMode::kReadOnly)->CatalogId();
  std::vector<std::uint8_t> bytes(data, data + size);
  for (std::size_t i = 0; i < id.size() && kIdAt + i < bytes.size(); ++i)
    bytes[kIdAt + i] = static_cast<std::uint8_t>(id[i]);
  WriteBytes(path + ".index", bytes.data(), bytes.size());
  auto catalog = cat::Catalog::Open(path, cat::OpenMode::kReadOnly);
  std::vector<std::uint64_t> const excerpt(KnownTrack().begin() + 50, KnownTrack().begin() + 150);
  std::vector<cat::Match> const matches = catalog->Identify(excerpt);
  MIREL_FUZZ_CHECK(matches.size() == 1);
  MIREL_FUZZ_CHECK(matches[0].track.name == "known");
  MIREL_FUZZ_CHECK(matches[0].offsetBlocks == 50);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    ReadCatalogFile(data + 1, size - 1);
  } else {
    ReadIndexFile(data + 1, size - 1);
  }
  return 0;
}
