#include "Resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "../common/ToolError.h"
#include "AudioInput.h"

namespace mirel_tool {

namespace {

double SampleValue(unsigned char const* p, int sampleCode) {
  switch (sampleCode) {
    case kSamplesU8:
      return (static_cast<int>(p[0]) - 128) * 256 / 32767.0;
    case kSamplesS16:
      return static_cast<std::int16_t>(p[0] | p[1] << 8) / 32767.0;
    case -kSamplesS16:
      return static_cast<std::int16_t>(p[1] | p[0] << 8) / 32767.0;
    case kSamplesFloat: {
      float value;
      std::memcpy(&value, p, sizeof value);
      return value;
    }
    default: {
      double value;
      std::memcpy(&value, p, sizeof value);
      return value;
    }
  }
}

}  // namespace

void MixToMono(unsigned char const* bytes, size_t frames, int channels, int sampleCode,
               std::vector<double>& mono) {
  int const sampleBytes = BytesPerSample(sampleCode);
  mono.reserve(mono.size() + frames);
  for (size_t frame = 0; frame < frames; ++frame) {
    double sum = 0.0;
    for (int channel = 0; channel < channels; ++channel) {
      sum += SampleValue(bytes, sampleCode);
      bytes += sampleBytes;
    }
    mono.push_back(sum / channels);
  }
}

MonoResampler::MonoResampler(double inputRate, double outputRate) : ratio_(outputRate / inputRate) {
  soxr_error_t error = nullptr;
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  resampler_ = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
  if (error || !resampler_) {
    throw ToolError(kExitInternal, std::string("libsoxr: ") + (error ? error : "cannot start"));
  }
}

MonoResampler::~MonoResampler() { soxr_delete(resampler_); }

void MonoResampler::Process(double const* in, size_t count, Sink const& sink) {
  if (count > 0) Run(in, count, sink);
}

void MonoResampler::Finish(Sink const& sink) { Run(nullptr, 0, sink); }

namespace {

MonoResampler::Sink Appender(std::vector<double>& out) {
  return [&out](double const* samples, size_t count) { out.insert(out.end(), samples, samples + count); };
}

}  // namespace

void MonoResampler::Process(double const* in, size_t count, std::vector<double>& out) {
  Process(in, count, Appender(out));
}

void MonoResampler::Finish(std::vector<double>& out) { Finish(Appender(out)); }

// Input is offered in parts whose output fits one piece (all of a chunk at
// once unless the rate goes up more than fourfold); with no input soxr
// flushes, and it is called until it has nothing more to give.
void MonoResampler::Run(double const* in, size_t count, Sink const& sink) {
  piece_.resize(kOutputPiece);
  size_t const part = std::max<size_t>(1, static_cast<size_t>(kOutputPiece / 2 / ratio_));
  size_t consumed = 0;
  for (;;) {
    size_t const offered = in ? std::min(part, count - consumed) : 0;
    size_t used = 0;
    size_t produced = 0;
    soxr_error_t error = soxr_process(resampler_, in ? in + consumed : nullptr, offered,
                                      in ? &used : nullptr, piece_.data(), piece_.size(), &produced);
    if (error) throw ToolError(kExitInternal, std::string("libsoxr: ") + error);
    if (produced > 0) sink(piece_.data(), produced);
    consumed += used;
    if (in ? consumed >= count : produced == 0) return;
    if (in && used == 0 && produced == 0)
      throw ToolError(kExitInternal, "libsoxr took no input and gave no output");
  }
}

}  // namespace mirel_tool
