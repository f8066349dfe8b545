#pragma once

#include <cstdint>

#include "../core/Export.h"

namespace korvane::mirel {

// The 68-byte header of a hash file. It is kept as raw bytes and every field
// is read and written byte by byte in little-endian order, so the layout
// never depends on the host's byte order or on struct padding.
//
//   0 "RIFF"  4 payload+60  8 "HASH"  12 format code  16 44  20 block size
//  24 content type  28 time stamp (8)  36 channel (8)  44 program (8)
//  52 source (8)  60 "data"  64 payload length
struct DataHeader {
  static constexpr int kSize = 68;
  unsigned char bytes[kSize];
};

static_assert(sizeof(DataHeader) == 68, "a hash file header is 68 bytes");

// The fields of a header as they are stored, before any check: a header
// read from a file may hold any values.
struct HashFileHeader {
  bool signature = false;         // "RIFF" at 0 and "HASH" at 8
  std::uint32_t formatCode = 0;   // "mra1" for audio
  std::uint32_t blockSize = 0;    // the whole 32-bit field
  std::int32_t contentType = 0;
  std::int64_t timeStamp = 0;     // of block 0, microseconds
  std::int64_t channel = 0;
  std::int64_t program = 0;
  std::int64_t source = 0;
  std::uint32_t payloadBytes = 0;  // block bytes that follow the header
};

// Decodes the 68 bytes of `header`.
MIREL_API HashFileHeader ReadHashFileHeader(DataHeader const& header);

// True when `bytes` (at least 12 of them) start as every hash file does:
// "RIFF", four bytes, "HASH".
MIREL_API bool HasHashFileSignature(unsigned char const* bytes, int length);

}  // namespace korvane::mirel
