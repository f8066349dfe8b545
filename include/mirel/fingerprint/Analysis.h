#pragma once

#include <cstdint>

namespace korvane::mirel {

// The time base of the audio fingerprint ("mra1"). Every front end converts
// between blocks, samples and seconds with these, so that a block offset
// means the same time everywhere.

// Audio is analysed as mono at this rate, whatever rate it arrives at.
constexpr int kAnalysisRate = 8000;
// Analysis samples between the starts of two consecutive blocks.
constexpr int kSamplesPerBlock = 500;
// Analysis samples in the frame behind one block (frames overlap).
constexpr int kSamplesPerFrame = 1024;
constexpr int kBlocksPerSecond = kAnalysisRate / kSamplesPerBlock;
constexpr double kSecondsPerBlock = double(kSamplesPerBlock) / kAnalysisRate;
// A block is one 64-bit hash word: 8 bytes, stored little-endian.
constexpr int kBitsPerBlock = 64;
constexpr int kBytesPerBlock = kBitsPerBlock / 8;

static_assert(kBlocksPerSecond * kSamplesPerBlock == kAnalysisRate,
              "a second holds a whole number of blocks");

// Seconds from the start of block 0 to the start of block `blocks`.
constexpr double BlocksToSeconds(std::int64_t blocks) {
  return double(blocks) * kSamplesPerBlock / kAnalysisRate;
}

}  // namespace korvane::mirel
