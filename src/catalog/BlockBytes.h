#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include <mirel/catalog/Track.h>
#include <mirel/fingerprint/Analysis.h>

namespace korvane::mirel::catalog {

// Blocks are kept as the audio format lays them out: kBytesPerBlock bytes
// each, the hash word little-endian.

inline void WordsToBytes(std::uint64_t const* words, std::size_t count, unsigned char* bytes) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(bytes, words, count * kBytesPerBlock);
#else
  for (std::size_t i = 0; i < count; ++i)
    for (std::size_t b = 0; b < kBytesPerBlock; ++b)
      bytes[i * kBytesPerBlock + b] = static_cast<unsigned char>(words[i] >> (8 * b));
#endif
}

inline void BytesToWords(unsigned char const* bytes, std::size_t count, std::uint64_t* words) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  std::memcpy(words, bytes, count * kBytesPerBlock);
#else
  for (std::size_t i = 0; i < count; ++i) {
    std::uint64_t word = 0;
    for (std::size_t b = kBytesPerBlock; b-- > 0;) word = word << 8 | bytes[i * kBytesPerBlock + b];
    words[i] = word;
  }
#endif
}

// A 64-bit checksum of a run of blocks, stored with them so that damage to
// the stored fingerprint is noticed when it is read whole.
inline std::uint64_t BlockChecksum(BlockWords const& words) { return FingerprintChecksum(words); }

}  // namespace korvane::mirel::catalog
