#pragma once

#include <cstdint>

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

}  // namespace korvane::mirel
