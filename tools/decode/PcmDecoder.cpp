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

DecodedPcm DecodePcm(std::string const& path, DecodeOptions const& options) {
  std::unique_ptr<AudioInput> input = OpenAudioInput(path, options.raw);
  AudioDescription const& d = input->Description();
  if (d.frames >= 0 && d.Seconds() > kMaxSeconds)
    FailInput(path, "too long for a query: more than 4 hours of audio");
  bool const resample = options.resampler == ResamplerKind::kSoxr && d.sampleRate != kAnalysisRate;
  DecodedPcm pcm;
  pcm.sampleRate = options.resampler == ResamplerKind::kSoxr ? kAnalysisRate : d.sampleRate;
  MonoResampler resampler(d.sampleRate, resample ? kAnalysisRate : d.sampleRate);
  std::vector<unsigned char> chunk;
  std::vector<double> mono;
  std::vector<double> resampled;
  long long frames = 0;
  while (long long read = input->ReadFrames(chunk, kChunkFrames)) {
    frames += read;
    if (double(frames) / d.sampleRate > kMaxSeconds)
      FailInput(path, "too long for a query: more than 4 hours of audio");
    mono.clear();
    MixToMono(chunk.data(), static_cast<size_t>(read), d.channels, d.sampleCode, mono);
    if (!resample) {
      AppendPcm(mono, pcm.samples);
      continue;
    }
    resampled.clear();
    resampler.Process(mono.data(), mono.size(), resampled);
    AppendPcm(resampled, pcm.samples);
  }
  if (resample) {
    resampled.clear();
    resampler.Finish(resampled);
    AppendPcm(resampled, pcm.samples);
  }
  pcm.seconds = double(frames) / d.sampleRate;
  return pcm;
}

}  // namespace mirel_tool
