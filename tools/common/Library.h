#pragma once

#include <mirel/mirel.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mirel_tool {

namespace mirel = korvane::mirel;

using mirel::Alignment;
using mirel::HashWords;
using mirel::FormatTag;  // a format code as "mra1", or in hexadecimal

// Owns one reference to a library buffer and drops it when it goes away.
struct BufferReleaser {
  void operator()(mirel::DataBuffer* buffer) const { mirel::ReleaseObject(buffer); }
};
using BufferHandle = std::unique_ptr<mirel::DataBuffer, BufferReleaser>;

// A new, empty audio hash (format "mra1"). Throws when the library gives none.
BufferHandle CreateAudioHash();

// "mirel VERSION (build NUMBER, INFO)", from the library.
std::string VersionLine();

// The library's own text for one of its result codes.
std::string ResultText(int code);

// The buffer as the record and hash buffer it is (every buffer the tool
// makes is an AudioHash1); throws when it is not.
mirel::HashBuffer* AsHashBuffer(mirel::DataBuffer* buffer);

// Blocks per second of the audio format, and seconds per block.
constexpr int kBlocksPerSecond = 16;
constexpr double kSecondsPerBlock = 1.0 / kBlocksPerSecond;
constexpr int kBitsPerBlock = 64;

// The tool refuses to make fingerprints longer than the library loads back
// from a hash file, so that every fingerprint it writes can be read again
// (about 36.4 hours of audio).
constexpr int kMaxBlocks = mirel::MaxHashFileBlocks(8);

// The hash words (first 8 bytes of every block, little-endian) of a buffer.
std::vector<std::uint64_t> ReadHashWords(mirel::DataBuffer* buffer);

// The stored blocks as one run of bytes, block 0 first.
unsigned char const* BlockBytes(mirel::DataBuffer* buffer);


}  // namespace mirel_tool
