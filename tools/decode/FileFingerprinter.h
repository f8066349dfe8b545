#pragma once

#include <functional>
#include <string>

#include "../common/MirelNames.h"
#include "AudioInput.h"

namespace mirel_tool {

// How decoded audio reaches the 8 kHz mono analysis of the library.
enum class ResamplerKind {
  kBuiltin,  // as decoded, through the library's own mixing and box-car resampler
  kSoxr,     // mixed to mono and resampled to 8 kHz with libsoxr first
};

// Parses "builtin" / "soxr"; throws a usage error otherwise.
ResamplerKind ParseResampler(std::string const& name);
char const* ResamplerName(ResamplerKind kind);

struct DecodeOptions {
  RawLayout raw;
  // soxr gives fingerprints closer to those of the same audio captured at
  // 8 kHz (docs/cli.md, "Resampling"), so it is the default.
  ResamplerKind resampler = ResamplerKind::kSoxr;
  DecodeWindow window;        // --offset, --length
  bool allowPartial = false;  // fingerprint what decoded before a fault
  bool verbose = false;       // show FFmpeg's warnings and errors
  LiveInput live;             // a monitored broadcast (network addresses, damage skipped)
};

// A fingerprint with what is known about where it came from.
struct Fingerprint {
  std::string path;
  BufferHandle buffer;
  bool fromHashFile = false;
  AudioDescription input;  // of the decoded audio; empty for a hash file
  double seconds = 0.0;    // of the decoded audio, or of the blocks of a hash file
  std::string fault;       // where and why decoding stopped early (--allow-partial)
  std::string notice;      // an error at the very end, read as complete (AudioInput::Notice)

  int BlockCount() const { return mirel::GetBufferBlockCount(buffer.get()); }
  int BlockSize() const { return mirel::GetBufferBlockSize(buffer.get()); }
};

// Called after every chunk with the part of the input decoded so far, 0 to 1,
// when the length of the input is known.
using ProgressFn = std::function<void(double done)>;

// Decodes an audio file (or raw PCM) and fingerprints it with AudioHash1.
// Throws ToolError naming the file on any failure, including audio too short
// for one block or too long for a hash file (NotAudioError when the file is
// not audio at all, a hash file included).
Fingerprint FingerprintAudio(std::string const& path, DecodeOptions const& options,
                             ProgressFn const& progress);

// A hash file is loaded, anything else fingerprinted as audio.
Fingerprint LoadOrFingerprint(std::string const& path, DecodeOptions const& options,
                              ProgressFn const& progress);

// For a fingerprint of partial input (--allow-partial): "FILE: decoding
// stopped at ...; the 41.2 s before are fingerprinted"; else empty.
std::string PartialWarning(Fingerprint const& print);

}  // namespace mirel_tool
