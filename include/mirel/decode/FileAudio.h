#pragma once

// libmireldecode: an audio file decoded to the samples the catalog
// identifies, for front ends that hand audio queries to a catalog (which
// fingerprints them itself at several start phases).

#include <cstdint>
#include <string>
#include <vector>

#include "../core/Export.h"
#include "FileFingerprint.h"

namespace korvane::mirel::decode {

// Mono 16-bit samples as `mirel identify` decodes a query file.
struct FileAudio {
  std::vector<std::int16_t> samples;
  int sampleRate = 0;    // of the samples (8000 Hz)
  double seconds = 0.0;  // of the audio decoded
};

// Decodes `path` as `mirel identify` and `mirel serve` decode a query: the
// same decoder, mixing and resampling, from the start, and with
// `maxSeconds` > 0 at most that many seconds. The name "-" is a file of
// that name. Throws DecodeError ("FILE: reason") on any failure.
MIREL_API FileAudio DecodeFile(std::string const& path, double maxSeconds);

}  // namespace korvane::mirel::decode
