#pragma once

#include <string>

#include "../core/DataType.h"
#include "../core/Export.h"

namespace korvane::mirel {

// Four-character tag read as a little-endian 32-bit integer.
constexpr unsigned int FormatCode(char const (&tag)[5]) {
  return static_cast<unsigned char>(tag[0]) | static_cast<unsigned char>(tag[1]) << 8 |
         static_cast<unsigned char>(tag[2]) << 16 |
         static_cast<unsigned int>(static_cast<unsigned char>(tag[3])) << 24;
}
constexpr unsigned int kAudioFormatCode = FormatCode("mra1");
constexpr unsigned int kVideoFormatCode = FormatCode("mrv1");

// A format code as its four characters ("mra1") when each is printable
// ASCII, otherwise in hexadecimal ("0x00000002").
MIREL_API std::string FormatTag(unsigned int code);

// Read-only parameters of one fingerprint format. Being a DataType, a format
// also describes the signal it analyses: `kind` is the format code and
// `sampleRate` the analysed rate.
struct MIREL_API HashFormat : DataType {
  int subframeCount;   // sub-frames per analysis frame, analyses per block
  int blockInterval;   // analyses per stored block once two exist; 0 = every one
  int blockSize;       // bytes per hash block
  int fieldEnds[32];   // cumulative end offsets of a block's fields
  int bandCount;       // triangular frequency bands
  int bandEdges[40];   // spectrum bins of the band edges
  double window[2048]; // analysis window, one weight per frame sample
  int frameLength;     // samples per analysis frame
  int hopLength;       // new samples per frame
  double energyFloor;  // lower bound of the band-energy normaliser

  HashFormat();
  unsigned int Code() const { return static_cast<unsigned int>(kind); }

  // The shared format for a code, built on first request; null for codes
  // that name no format.
  static HashFormat* GetHashFormat(unsigned int code);
};

struct MIREL_API AudioHashFormat : HashFormat {
  AudioHashFormat();
};

// Null until first requested; never freed.
MIREL_API extern HashFormat* GlbAudioHashFormat;
MIREL_API extern HashFormat* GlbVideoHashFormat;

}  // namespace korvane::mirel
