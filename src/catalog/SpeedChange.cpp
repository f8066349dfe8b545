/*
 * Mixes interleaved 16-bit PCM down to mono floats and has libsoxr resample them from a
 * deliberately false input rate, which takes the assumed playing speed back out.
 */
#include "SpeedChange.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include <mirel/catalog/CatalogError.h>

namespace korvane::mirel::catalog {

namespace {

constexpr double kAnalysisRate = 8000.0;

std::vector<float> MonoOf(PcmAudio const& audio) {
  std::vector<float> mono(audio.frames);
  std::size_t const channels = std::size_t(audio.channels);
  for (std::size_t f = 0; f < audio.frames; ++f) {
    double sum = 0.0;
    for (std::size_t c = 0; c < channels; ++c) sum += audio.samples[f * channels + c];
    mono[f] = static_cast<float>(sum / double(channels) / 32768.0);
  }
  return mono;
}

}  // namespace

std::vector<std::int16_t> UndoSpeed(PcmAudio const& audio, double speed) {
  std::vector<float> const mono = MonoOf(audio);
  // Dividing stretches the audio: 44100 Hz at speed 1.05 is declared as 42000 Hz, so one second
  // comes out as 1.05 seconds with frequencies lowered to match. The speed must be above zero.
  double const declaredRate = audio.sampleRate / speed;
  std::size_t const capacity =
      static_cast<std::size_t>(std::ceil(double(audio.frames) * kAnalysisRate / declaredRate)) + 16;
  std::vector<float> resampled(capacity);
  soxr_io_spec_t const io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t const quality = soxr_quality_spec(SOXR_HQ, 0);
  std::size_t produced = 0;
  soxr_error_t const error =
      soxr_oneshot(declaredRate, kAnalysisRate, 1, mono.data(), mono.size(), nullptr,
                   resampled.data(), resampled.size(), &produced, &io, &quality, nullptr);
  if (error != nullptr)
    throw CatalogError(CatalogErrc::kInvalidArgument, std::string("query audio: libsoxr: ") + error);
  std::vector<std::int16_t> samples(produced);
  // Resampling can overshoot full scale, and even 1.0 scales to 32768, one more than 16 bits hold,
  // so values are clamped before the narrowing cast.
  for (std::size_t i = 0; i < produced; ++i)
    samples[i] = static_cast<std::int16_t>(
        std::clamp<long>(std::lround(double(resampled[i]) * 32768.0), -32768, 32767));
  return samples;
}

}  // namespace korvane::mirel::catalog
