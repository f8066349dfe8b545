#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioInput.h"
#include "Fingerprinter.h"

namespace mirel_tool {

// Decoded audio as mono 16-bit PCM, for callers that fingerprint it
// themselves (the catalog fingerprints a query at several start phases).
struct DecodedPcm {
  std::vector<std::int16_t> samples;
  int sampleRate = 0;
  double seconds = 0.0;
};

class MonoResampler;

// Decoded audio handed on piece by piece as it is decoded, for inputs of any
// length and live streams: the same samples as DecodePcm, in order.
class PcmStream {
 public:
  // Opens the input; reads at most `chunkFrames` input frames per Read, so a
  // live stream is handed on in pieces of that length. Throws ToolError
  // naming the file on failure.
  PcmStream(std::string const& path, DecodeOptions const& options, int chunkFrames = 8192);
  ~PcmStream();
  PcmStream(PcmStream const&) = delete;
  PcmStream& operator=(PcmStream const&) = delete;

  AudioDescription const& Description() const;
  // Input frames per Read from now on.
  void SetChunkFrames(int frames) { chunkFrames_ = frames > 0 ? frames : 1; }
  // Rate of the samples handed on (8000 Hz with soxr).
  int SampleRate() const { return sampleRate_; }
  // Replaces `samples` with the next piece; false at the end of the input
  // (a partial frame there is dropped). A piece may be empty.
  bool Read(std::vector<std::int16_t>& samples);
  // Seconds of input decoded so far.
  double Seconds() const;

 private:
  std::unique_ptr<AudioInput> input_;
  std::unique_ptr<MonoResampler> resampler_;
  int chunkFrames_;
  int sampleRate_ = 0;
  bool resample_ = false;
  bool ended_ = false;
  long long frames_ = 0;
  std::vector<unsigned char> chunk_;
  std::vector<double> mono_;
  std::vector<double> resampled_;
};

// Decodes an audio file (or raw PCM) the way FingerprintAudio does: with
// --resampler soxr mixed to mono and resampled to 8 kHz, with builtin mixed
// to mono at its own rate, for the library's converter. Throws ToolError
// naming the file on any failure.
DecodedPcm DecodePcm(std::string const& path, DecodeOptions const& options);

}  // namespace mirel_tool
