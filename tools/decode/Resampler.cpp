#include "Resampler.h"

#include <soxr.h>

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

void MonoResampler::Process(double const* in, size_t count, std::vector<double>& out) {
  if (count > 0) Run(in, count, out);
}

void MonoResampler::Finish(std::vector<double>& out) { Run(nullptr, 0, out); }

// With no input soxr flushes; it is called until it has nothing more to give.
void MonoResampler::Run(double const* in, size_t count, std::vector<double>& out) {
  size_t consumed = 0;
  for (;;) {
    size_t room = static_cast<size_t>(std::ceil((count - consumed) * ratio_)) + 1024;
    size_t start = out.size();
    out.resize(start + room);
    size_t used = 0;
    size_t produced = 0;
    soxr_error_t error = soxr_process(resampler_, in ? in + consumed : nullptr, count - consumed,
                                      in ? &used : nullptr, out.data() + start, room, &produced);
    out.resize(start + produced);
    if (error) throw ToolError(kExitInternal, std::string("libsoxr: ") + error);
    consumed += used;
    if (in ? consumed >= count : produced == 0) return;
  }
}

}  // namespace mirel_tool
