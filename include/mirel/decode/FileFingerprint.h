#pragma once

// libmireldecode: the mirel tool's decoding (audio files of any format the
// tool reads, resampled to 8 kHz mono) for other front ends. It is a library
// of its own beside libmirelbase, which stays free of decoders.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "../core/Export.h"
#include "../core/Reason.h"

namespace korvane::mirel::decode {

// A file's fingerprint and what is known about the audio it came from.
struct FileFingerprint {
  std::vector<std::uint64_t> blocks;  // one hash word per block: its 8 bytes, little-endian
  double seconds = 0.0;               // decoded audio that was fingerprinted
  int sampleRate = 0;                 // of the file
  int channels = 0;                   // of the file
  std::string decoder;                // the decoder's name of the file's format
  std::string resampler;              // how the audio reached 8 kHz mono
};

// Why a file could not be fingerprinted, as "FILE: reason", and the reason's
// word (core/Reason.h): missing, io, not_audio, corrupt, truncated,
// too_short, too_long, ...
class MIREL_API DecodeError : public std::runtime_error {
 public:
  explicit DecodeError(std::string const& message);
  DecodeError(Reason reason, std::string const& message);
  ~DecodeError() override;
  Reason FailureReason() const { return reason_; }

 private:
  Reason reason_ = Reason::kCorrupt;
};

// Decodes `path` and fingerprints it exactly as `mirel fingerprint` does
// (same decoder, same resampling, same limits), from `offsetSeconds` into
// the audio on (--offset) and, with `maxSeconds` > 0, at most `maxSeconds`
// seconds of it (--length). The name "-" is a file of that name, never
// standard input. Throws DecodeError on any failure: a missing or
// unreadable file, a format no decoder reads, audio too short for one block
// or too long for a hash file.
MIREL_API FileFingerprint FingerprintFile(std::string const& path, double maxSeconds,
                                          double offsetSeconds = 0.0);

}  // namespace korvane::mirel::decode
