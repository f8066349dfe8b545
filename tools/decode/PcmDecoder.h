#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Fingerprinter.h"

namespace mirel_tool {

// Decoded audio as mono 16-bit PCM, for callers that fingerprint it
// themselves (the catalog fingerprints a query at several start phases).
struct DecodedPcm {
  std::vector<std::int16_t> samples;
  int sampleRate = 0;
  double seconds = 0.0;
};

// Decodes an audio file (or raw PCM) the way FingerprintAudio does: with
// --resampler soxr mixed to mono and resampled to 8 kHz, with builtin mixed
// to mono at its own rate, for the library's converter. Throws ToolError
// naming the file on any failure, and as soon as the audio runs past
// `maxSeconds` (4 hours unless told).
constexpr double kMaxQuerySeconds = 4 * 3600.0;
DecodedPcm DecodePcm(std::string const& path, DecodeOptions const& options,
                     double maxSeconds = kMaxQuerySeconds);

}  // namespace mirel_tool
