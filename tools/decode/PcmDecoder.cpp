#include "PcmDecoder.h"

#include <algorithm>
#include <cmath>

#include "../common/ToolError.h"
#include "Resampler.h"

namespace mirel_tool {

namespace {

constexpr int kAnalysisRate = 8000;
constexpr int kChunkFrames = 8192;

void AppendPcm(std::vector<double> const& mono, std::vector<std::int16_t>& out) {
  for (double value : mono)
    out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(value * 32767.0, -32768.0, 32767.0))));
}

// The limit in words: "4 hours", "120 s".
std::string Duration(double seconds) {
  if (seconds >= 3600.0 && std::fmod(seconds, 3600.0) == 0.0)
    return std::to_string(static_cast<long long>(seconds / 3600.0)) + " hours";
  return std::to_string(static_cast<long long>(seconds)) + " s";
}

}  // namespace

// A query longer than the limit is refused before it fills the memory.
DecodedPcm DecodePcm(std::string const& path, DecodeOptions const& options, double maxSeconds) {
  std::string const tooLong = "too long for a query: more than " + Duration(maxSeconds) + " of audio";
  std::unique_ptr<AudioInput> input = OpenAudioInput(path, options.raw);
  AudioDescription const& d = input->Description();
  if (d.frames >= 0 && d.Seconds() > maxSeconds) FailInput(path, tooLong);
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
    if (double(frames) / d.sampleRate > maxSeconds) FailInput(path, tooLong);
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
