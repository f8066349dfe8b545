#include "PcmDecoder.h"

#include <algorithm>
#include <cmath>

#include "../common/ToolError.h"
#include "FfmpegLog.h"
#include "Resampler.h"

namespace mirel_tool {

namespace {

constexpr int kAnalysisRate = 8000;
// A query longer than this is refused before it fills the memory.
constexpr double kMaxSeconds = 4 * 3600.0;

void AppendPcm(float const* mono, size_t count, std::vector<std::int16_t>& out) {
  for (size_t i = 0; i < count; ++i) {
    double const value = std::clamp(mono[i] * 32767.0, -32768.0, 32767.0);
    out.push_back(static_cast<std::int16_t>(std::lround(value)));
  }
}

}  // namespace

DecodedPcm DecodePcm(std::string const& path, DecodeOptions const& options) {
  RouteFfmpegLog(options.verbose);
  std::unique_ptr<AudioInput> input =
      OpenAudioInput(path, options.raw, options.window, options.allowPartial);
  AudioDescription const& d = input->Description();
  long long const frames = input->WindowFrames();
  if (frames >= 0 && double(frames) / d.sampleRate > kMaxSeconds)
    FailInput(path, "too long for a query: more than 4 hours of audio");
  bool const resample = options.resampler == ResamplerKind::kSoxr && d.sampleRate != kAnalysisRate;
  DecodedPcm pcm;
  pcm.sampleRate = options.resampler == ResamplerKind::kSoxr ? kAnalysisRate : d.sampleRate;
  MonoResampler resampler(d.sampleRate, resample ? kAnalysisRate : d.sampleRate);
  auto append = [&pcm](float const* samples, size_t count) { AppendPcm(samples, count, pcm.samples); };
  std::vector<float> mono;
  while (AudioChunk const* chunk = input->Read()) {
    if (double(input->Delivered()) / d.sampleRate > kMaxSeconds)
      FailInput(path, "too long for a query: more than 4 hours of audio");
    mono.clear();
    MixToMono(*chunk, mono);
    if (resample) {
      resampler.Process(mono.data(), mono.size(), append);
    } else {
      append(mono.data(), mono.size());
    }
  }
  if (resample) resampler.Finish(append);
  pcm.seconds = double(input->Delivered()) / d.sampleRate;
  pcm.fault = input->Fault();
  return pcm;
}

}  // namespace mirel_tool
