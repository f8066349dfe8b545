#include "PcmDecoder.h"

#include <algorithm>
#include <cmath>

#include "../common/ToolError.h"
#include "Resampler.h"

namespace mirel_tool {

namespace {

constexpr int kAnalysisRate = 8000;
constexpr int kChunkFrames = 8192;
// A query longer than this is refused before it fills the memory.
constexpr double kMaxSeconds = 4 * 3600.0;

void AppendPcm(std::vector<double> const& mono, std::vector<std::int16_t>& out) {
  for (double value : mono)
    out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(value * 32767.0, -32768.0, 32767.0))));
}

}  // namespace

PcmStream::PcmStream(std::string const& path, DecodeOptions const& options, int chunkFrames)
    : input_(OpenAudioInput(path, options.raw)), chunkFrames_(std::max(1, chunkFrames)) {
  AudioDescription const& d = input_->Description();
  resample_ = options.resampler == ResamplerKind::kSoxr && d.sampleRate != kAnalysisRate;
  sampleRate_ = options.resampler == ResamplerKind::kSoxr ? kAnalysisRate : d.sampleRate;
  if (resample_) resampler_ = std::make_unique<MonoResampler>(d.sampleRate, kAnalysisRate);
}

PcmStream::~PcmStream() = default;

bool PcmStream::Read(std::vector<std::int16_t>& samples) {
  samples.clear();
  if (ended_) return false;
  AudioDescription const& d = input_->Description();
  long long const read = input_->ReadFrames(chunk_, chunkFrames_);
  if (read == 0) {
    ended_ = true;
    if (!resample_) return false;
    resampled_.clear();
    resampler_->Finish(resampled_);
    AppendPcm(resampled_, samples);
    return true;
  }
  frames_ += read;
  mono_.clear();
  MixToMono(chunk_.data(), static_cast<size_t>(read), d.channels, d.sampleCode, mono_);
  if (!resample_) {
    AppendPcm(mono_, samples);
    return true;
  }
  resampled_.clear();
  resampler_->Process(mono_.data(), mono_.size(), resampled_);
  AppendPcm(resampled_, samples);
  return true;
}

AudioDescription const& PcmStream::Description() const { return input_->Description(); }

double PcmStream::Seconds() const { return double(frames_) / input_->Description().sampleRate; }

DecodedPcm DecodePcm(std::string const& path, DecodeOptions const& options) {
  PcmStream stream(path, options, kChunkFrames);
  if (stream.Description().frames >= 0 && stream.Description().Seconds() > kMaxSeconds)
    FailInput(path, "too long for a query: more than 4 hours of audio");
  DecodedPcm pcm;
  pcm.sampleRate = stream.SampleRate();
  std::vector<std::int16_t> piece;
  while (stream.Read(piece)) {
    if (stream.Seconds() > kMaxSeconds)
      FailInput(path, "too long for a query: more than 4 hours of audio");
    pcm.samples.insert(pcm.samples.end(), piece.begin(), piece.end());
  }
  pcm.seconds = stream.Seconds();
  return pcm;
}

}  // namespace mirel_tool
