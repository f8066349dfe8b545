/*
 * Turns an audio input into mono 16-bit samples, piece by piece through PcmStream or whole through
 * DecodePcm, which drains such a stream. Each chunk is mixed to mono floats, resampled if needed,
 * then scaled into the caller's vector. Reading must go on until Read returns false, or the
 * resampler's last samples are lost.
 */
#include "PcmDecoder.h"

#include <algorithm>
#include <cmath>

#include "../common/MirelNames.h"
#include "../common/ToolError.h"
#include "FfmpegLog.h"
#include "Resampler.h"

namespace mirel_tool {

namespace {

using mirel::kAnalysisRate;
constexpr int kChunkFrames = 8192;
// A query longer than this is refused before it fills the memory.
constexpr double kMaxSeconds = 4 * 3600.0;

void AppendPcm(float const* mono, size_t count, std::vector<std::int16_t>& out) {
  for (size_t i = 0; i < count; ++i) {
    // Clamping comes before the cast because float input may exceed full scale: 1.5 gives 49150.5,
    // which 16 bits cannot hold, and becomes 32767.
    double const value = std::clamp(mono[i] * 32767.0, -32768.0, 32767.0);
    out.push_back(static_cast<std::int16_t>(std::lround(value)));
  }
}

std::unique_ptr<AudioInput> OpenInput(std::string const& path, DecodeOptions const& options) {
  RouteFfmpegLog(options.verbose);
  return OpenAudioInput(path, options.raw, options.window, options.allowPartial, options.live);
}

}  // namespace

PcmStream::PcmStream(std::string const& path, DecodeOptions const& options, int chunkFrames)
    : input_(OpenInput(path, options)) {
  SetChunkFrames(chunkFrames);
  AudioDescription const& d = input_->Description();
  // With soxr, input already at the analysis rate skips the resampler; otherwise a 44100 Hz file
  // reports 44100 under builtin and the analysis rate under soxr.
  resample_ = options.resampler == ResamplerKind::kSoxr && d.sampleRate != kAnalysisRate;
  sampleRate_ = options.resampler == ResamplerKind::kSoxr ? kAnalysisRate : d.sampleRate;
  if (resample_) resampler_ = std::make_unique<MonoResampler>(d.sampleRate, kAnalysisRate);
}

PcmStream::~PcmStream() = default;

void PcmStream::SetChunkFrames(int frames) { input_->SetChunkFrames(std::max(1, frames)); }

bool PcmStream::Read(std::vector<std::int16_t>& samples) {
  samples.clear();
  if (ended_) return false;
  auto append = [&samples](float const* piece, size_t count) { AppendPcm(piece, count, samples); };
  AudioChunk const* chunk = input_->Read();
  if (!chunk) {
    ended_ = true;
    if (!resample_) return false;
    // The flushed tail counts as one more piece, so this call returns true and the next one stops
    // at ended_.
    resampler_->Finish(append);
    return true;
  }
  mono_.clear();
  MixToMono(*chunk, mono_);
  if (resample_) {
    resampler_->Process(mono_.data(), mono_.size(), append);
  } else {
    append(mono_.data(), mono_.size());
  }
  return true;
}

double PcmStream::Seconds() const {
  return double(input_->Delivered()) / input_->Description().sampleRate;
}

DecodedPcm DecodePcm(std::string const& path, DecodeOptions const& options) {
  PcmStream stream(path, options, kChunkFrames);
  long long const frames = stream.WindowFrames();
  // An unknown length (-1) passes here and is caught by the check inside the loop, which counts
  // the frames delivered.
  if (frames >= 0 && double(frames) / stream.Description().sampleRate > kMaxSeconds)
    FailInput(path, "too long for a query: more than 4 hours of audio", Reason::kTooLong);
  DecodedPcm pcm;
  pcm.sampleRate = stream.SampleRate();
  std::vector<std::int16_t> piece;
  while (stream.Read(piece)) {
    if (stream.Seconds() > kMaxSeconds)
      FailInput(path, "too long for a query: more than 4 hours of audio", Reason::kTooLong);
    pcm.samples.insert(pcm.samples.end(), piece.begin(), piece.end());
  }
  pcm.seconds = stream.Seconds();
  pcm.fault = stream.Fault();
  pcm.notice = stream.Notice();
  return pcm;
}

}  // namespace mirel_tool
