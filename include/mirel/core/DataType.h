#pragma once

#include <cstdint>

namespace korvane::mirel {

// Describes a block of data: ten 32-bit words, laid out exactly so that a
// record can be cleared and copied as raw memory.
struct DataType {
  std::int32_t kind;           // 2 = PCM audio, otherwise a hash format code, 0 = unknown
  std::int32_t reserved1;
  std::int32_t sampleRate;     // frames per second; <= 0: the receiver's own rate
  std::int32_t bitsPerSample;  // 8, 16, 32 (float), 64 (double); negative = big-endian
  std::int32_t channelCount;   // interleaved channels; < 1 reads as 1
  std::int32_t reserved5;
  std::int32_t fieldCount;     // fields per hash block (hash formats only)
  std::int32_t frameBytes;     // bytes per sample frame (informative)
  std::int32_t reserved8;
  std::int32_t reserved9;
};

static_assert(sizeof(DataType) == 40, "DataType must be exactly ten 32-bit words");

// PCM audio in a DataType's kind.
constexpr std::int32_t kKindAudio = 2;

}  // namespace korvane::mirel
