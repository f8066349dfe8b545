// Fingerprints a raw 16-bit little-endian PCM file with the library: the whole
// file in one Render call into a new AudioHash1. Prints one line of hex per
// block (byte 0 first), then "# merits level_db=... roughness=...
// level_change=... blocks=... render_result=..." with the doubles printed to
// 17 significant digits, so that they read back to the same value.
//
// With --merits-per-block a second, fresh hash is fed the same file in small
// chunks of whole frames, at most one block per call, and a line "# block N
// level_db=... roughness=... level_change=..." is printed for every block N
// with the merits right after the frame that made it. Its blocks are checked
// against those of the one-call rendering.
//
// Usage: library_fingerprint [--merits-per-block] PATH RATE CHANNELS
#include <mirel/mirel.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "../test_audio.h"

using namespace korvane::mirel;

namespace {

std::vector<unsigned char> ReadFile(char const* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Merits {
  double levelDb = 0.0;
  double roughness = 0.0;
  double levelChange = 0.0;
};

Merits ReadMerits(AudioHash1& hash) {
  Merits merits;
  hash.GetMerit(1, &merits.levelDb, 1);
  hash.GetMerit(2, &merits.roughness, 1);
  hash.GetMerit(3, &merits.levelChange, 1);
  return merits;
}

void PrintBlocks(AudioHash1& hash) {
  for (int i = 0; i < hash.GetBlockCount(); ++i) {
    unsigned char const* block = hash[i];
    for (int j = 0; j < hash.GetBlockSize(); ++j) std::printf("%02x", block[j]);
    std::printf("\n");
  }
}

bool SameBlocks(AudioHash1& a, AudioHash1& b) {
  if (a.GetBlockCount() != b.GetBlockCount()) return false;
  for (int i = 0; i < a.GetBlockCount(); ++i)
    if (std::memcmp(a[i], b[i], static_cast<std::size_t>(a.GetBlockSize())) != 0) return false;
  return true;
}

// Feeds the file 64 input frames at a time: far fewer than the 500 output
// samples of one hop need at any supported rate of 8000 Hz or more, so no
// call completes more than one frame and the merits read after a call that
// added a block are those of that block's frame.
bool PrintMeritsPerBlock(std::vector<unsigned char> const& pcm, DataType const& type,
                         AudioHash1& wholeFile) {
  HashPtr hash = NewHash();
  int const frameBytes = 2 * (type.channelCount < 1 ? 1 : type.channelCount);
  int const chunk = 64 * frameBytes;
  int blocks = 0;
  for (std::size_t at = 0; at < pcm.size(); at += static_cast<std::size_t>(chunk)) {
    int const length = static_cast<int>(std::min(pcm.size() - at, static_cast<std::size_t>(chunk)));
    hash->Render(&type, 0, pcm.data() + at, length, 0);
    int const now = hash->GetBlockCount();
    if (now == blocks) continue;
    if (now != blocks + 1) {
      std::fprintf(stderr, "one chunk made %d blocks\n", now - blocks);
      return false;
    }
    Merits const merits = ReadMerits(*hash);
    std::printf("# block %d level_db=%.17g roughness=%.17g level_change=%.17g\n", blocks,
                merits.levelDb, merits.roughness, merits.levelChange);
    blocks = now;
  }
  if (!SameBlocks(*hash, wholeFile)) {
    std::fprintf(stderr, "chunked rendering gave other blocks than one call\n");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bool const perBlock = argc > 1 && std::strcmp(argv[1], "--merits-per-block") == 0;
  if (perBlock) {
    --argc;
    ++argv;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: library_fingerprint [--merits-per-block] PATH RATE CHANNELS\n");
    return 2;
  }
  std::vector<unsigned char> const pcm = ReadFile(argv[1]);
  if (pcm.empty()) {
    std::fprintf(stderr, "%s: empty or unreadable\n", argv[1]);
    return 3;
  }
  DataType type{};
  type.kind = kKindAudio;
  type.sampleRate = std::atoi(argv[2]);
  type.bitsPerSample = 16;
  type.channelCount = std::atoi(argv[3]);

  HashPtr hash = NewHash();
  int const result = hash->Render(&type, 0, pcm.data(), static_cast<int>(pcm.size()), 0);
  PrintBlocks(*hash);
  if (perBlock && !PrintMeritsPerBlock(pcm, type, *hash)) return 4;
  Merits const merits = ReadMerits(*hash);
  std::printf("# merits level_db=%.17g roughness=%.17g level_change=%.17g blocks=%d render_result=%d\n",
              merits.levelDb, merits.roughness, merits.levelChange, hash->GetBlockCount(), result);
  return 0;
}
