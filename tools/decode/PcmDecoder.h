#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "AudioInput.h"
#include "FileFingerprinter.h"

namespace mirel_tool {

// Decoded audio as mono 16-bit PCM, for callers that fingerprint it
// themselves (the catalog fingerprints a query at several start phases).
struct DecodedPcm {
  std::vector<std::int16_t> samples;
  int sampleRate = 0;
  double seconds = 0.0;
  std::string fault;  // where and why decoding stopped early (--allow-partial)
  std::string notice;  // an error at the very end, read as complete (AudioInput::Notice)
};

class MonoResampler;

// Decoded audio handed on piece by piece as it is decoded, for inputs of any
// length and live streams: the same samples as DecodePcm, in order. Decoded
// the way FingerprintAudio decodes, window and partial input included: with
// --resampler soxr mixed to mono and resampled to 8 kHz, with builtin mixed
// to mono at its own rate, for the library's converter.
class PcmStream {
 public:
  // Opens the input; hands on at most `chunkFrames` input frames per Read,
  // and reads raw PCM and PCM containers that many at a time, so a live
  // stream is handed on in pieces of that length. Throws ToolError naming
  // the file on failure.
  PcmStream(std::string const& path, DecodeOptions const& options, int chunkFrames = 8192);
  ~PcmStream();
  PcmStream(PcmStream const&) = delete;
  PcmStream& operator=(PcmStream const&) = delete;

  AudioDescription const& Description() const { return input_->Description(); }
  // Input frames per Read from now on.
  void SetChunkFrames(int frames);
  // Rate of the samples handed on (8000 Hz with soxr).
  int SampleRate() const { return sampleRate_; }
  // Replaces `samples` with the next piece; false at the end of the input
  // (or of the window). A piece may be empty. A fault throws ToolError
  // naming the file unless partial input is accepted (then see Fault()).
  bool Read(std::vector<std::int16_t>& samples);
  // Seconds of input decoded so far.
  double Seconds() const;
  // Frames the window spans by the announced length; -1 when unknown.
  long long WindowFrames() const { return input_->WindowFrames(); }
  // Where and why decoding stopped early (--allow-partial); else empty.
  std::string const& Fault() const { return input_->Fault(); }
  std::string const& Notice() const { return input_->Notice(); }
  // What a live input skipped since the last call; else empty.
  std::string TakeSkipped() { return input_->TakeSkipped(); }

 private:
  std::unique_ptr<AudioInput> input_;
  std::unique_ptr<MonoResampler> resampler_;
  int sampleRate_ = 0;
  bool resample_ = false;
  bool ended_ = false;
  std::vector<float> mono_;
};

// Decodes an audio file (or raw PCM) whole, as PcmStream hands it on. Throws
// ToolError naming the file on any failure.
DecodedPcm DecodePcm(std::string const& path, DecodeOptions const& options);

}  // namespace mirel_tool
