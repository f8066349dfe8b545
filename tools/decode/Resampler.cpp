/*
 * Turns decoded audio chunks into mono float samples and changes their sample rate with libsoxr.
 * MixToMono chooses a typed mixing loop from the chunk's sample format and appends one value per
 * frame to the caller's vector. MonoResampler takes such samples; its Process and Finish overloads
 * end in Run, which moves output through piece_ to a sink. The soxr state lasts from call to call,
 * so the parts of a stream must come in order, with Finish after the last.
 */
#include "Resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <type_traits>

#include "../common/ToolError.h"

namespace mirel_tool {

namespace {

// The value of one sample on the library's scale, before the mean.
inline float Level(std::uint8_t v) { return static_cast<float>((int(v) - 128) * 256); }
inline float Level(std::int16_t v) { return static_cast<float>(v); }
// A float holds 24 significant bits, so large values round: 2147483647 becomes 2147483648 and
// comes out as exactly 1.0 after scaling.
inline float Level(std::int32_t v) { return static_cast<float>(v); }
inline float Level(std::int64_t v) { return static_cast<float>(v); }
inline float Level(float v) { return v; }
inline float Level(double v) { return static_cast<float>(v); }

// The divisor that must match Level for the same T. Unsigned 8-bit shares the 16-bit divisor
// because Level has already widened it: 255 gives 127 * 256 = 32512, or about 0.992, and 0 gives
// -32768, just below -1.
template <typename T>
float FullScale() {
  if (sizeof(T) <= 2 && std::is_integral<T>::value) return 32767.0f;
  if (std::is_same<T, std::int32_t>::value) return 2147483648.0f;
  if (std::is_same<T, std::int64_t>::value) return 9223372036854775808.0f;
  return 1.0f;
}

template <typename T>
void MixInterleaved(AudioChunk const& chunk, float* out) {
  auto const* samples = reinterpret_cast<T const*>(chunk.planes[0]);
  int const channels = chunk.channels;
  // One factor does both the scaling and the mean, so the loop needs a single multiplication per
  // frame.
  float const scale = 1.0f / (FullScale<T>() * channels);
  for (int frame = 0; frame < chunk.frames; ++frame) {
    float sum = 0.0f;
    for (int channel = 0; channel < channels; ++channel) sum += Level(samples[channel]);
    samples += channels;
    out[frame] = sum * scale;
  }
}

// Stereo, the common case, in one pass the compiler can vectorise.
template <typename T>
void MixInterleavedStereo(AudioChunk const& chunk, float* out) {
  auto const* samples = reinterpret_cast<T const*>(chunk.planes[0]);
  float const scale = 1.0f / (FullScale<T>() * 2);
  for (int frame = 0; frame < chunk.frames; ++frame)
    out[frame] = (Level(samples[2 * frame]) + Level(samples[2 * frame + 1])) * scale;
}

// Goes plane by plane, using out as the running sum: the first plane is assigned, the others are
// added, and the scale comes last. Plane 0 is read unconditionally, so a chunk with frames needs
// at least one channel.
template <typename T>
void MixPlanar(AudioChunk const& chunk, float* out) {
  int const frames = chunk.frames;
  auto const* first = reinterpret_cast<T const*>(chunk.planes[0]);
  for (int frame = 0; frame < frames; ++frame) out[frame] = Level(first[frame]);
  for (int channel = 1; channel < chunk.channels; ++channel) {
    auto const* plane = reinterpret_cast<T const*>(chunk.planes[size_t(channel)]);
    for (int frame = 0; frame < frames; ++frame) out[frame] += Level(plane[frame]);
  }
  float const scale = 1.0f / (FullScale<T>() * chunk.channels);
  for (int frame = 0; frame < frames; ++frame) out[frame] *= scale;
}

// Planar must be tested before the channel count: plane 0 of planar stereo holds one channel only,
// and the interleaved loop would read past its end.
template <typename T>
void Mix(AudioChunk const& chunk, bool planar, float* out) {
  if (planar) {
    MixPlanar<T>(chunk, out);
  } else if (chunk.channels == 2) {
    MixInterleavedStereo<T>(chunk, out);
  } else {
    MixInterleaved<T>(chunk, out);
  }
}

}  // namespace

void MixToMono(AudioChunk const& chunk, std::vector<float>& mono) {
  size_t const start = mono.size();
  // Growing first lets the mixers write in place; samples already in the vector stay as they are.
  mono.resize(start + static_cast<size_t>(chunk.frames));
  float* out = mono.data() + start;
  bool const planar = av_sample_fmt_is_planar(chunk.format) != 0;
  // The packed equivalent names the sample type alone, so planar and interleaved 16-bit both reach
  // the int16_t case and differ only in the flag.
  switch (av_get_packed_sample_fmt(chunk.format)) {
    case AV_SAMPLE_FMT_U8:
      return Mix<std::uint8_t>(chunk, planar, out);
    case AV_SAMPLE_FMT_S16:
      return Mix<std::int16_t>(chunk, planar, out);
    case AV_SAMPLE_FMT_S32:
      return Mix<std::int32_t>(chunk, planar, out);
    case AV_SAMPLE_FMT_S64:
      return Mix<std::int64_t>(chunk, planar, out);
    case AV_SAMPLE_FMT_FLT:
      return Mix<float>(chunk, planar, out);
    case AV_SAMPLE_FMT_DBL:
      return Mix<double>(chunk, planar, out);
    default:
      // Takes the growth back, so the caller's vector has its old length when the exception
      // leaves.
      mono.resize(start);
      throw ToolError(kExitInternal, "unknown sample format " + std::to_string(chunk.format));
  }
}

// ratio_ is output samples per input sample, 0.25 for 44100 to 11025; Run uses it to size its
// input parts.
MonoResampler::MonoResampler(double inputRate, double outputRate) : ratio_(outputRate / inputRate) {
  soxr_error_t error = nullptr;
  // With a single channel, interleaved float is just a plain array.
  soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  resampler_ = soxr_create(inputRate, outputRate, 1, &error, &io, &quality, nullptr);
  if (error || !resampler_) {
    throw ToolError(kExitInternal, std::string("libsoxr: ") + (error ? error : "cannot start"));
  }
}

MonoResampler::~MonoResampler() { soxr_delete(resampler_); }

void MonoResampler::Process(float const* in, size_t count, Sink const& sink) {
  // Empty input must stop here: the data pointer of an empty vector may be null, and Run takes a
  // null pointer as the end of the stream.
  if (count > 0) Run(in, count, sink);
}

// The null pointer is the end-of-input signal; soxr expects no more input for this stream
// afterwards.
void MonoResampler::Finish(Sink const& sink) { Run(nullptr, 0, sink); }

namespace {

// The sink holds a reference to the vector and must not outlive it; both callers use it within one
// call.
MonoResampler::Sink Appender(std::vector<float>& out) {
  return [&out](float const* samples, size_t count) { out.insert(out.end(), samples, samples + count); };
}

}  // namespace

void MonoResampler::Process(float const* in, size_t count, std::vector<float>& out) {
  Process(in, count, Appender(out));
}

void MonoResampler::Finish(std::vector<float>& out) { Finish(Appender(out)); }

// Input is offered in parts whose output fits one piece (all of a chunk at
// once unless the rate goes up more than fourfold); with no input soxr
// flushes, and it is called until it has nothing more to give.
void MonoResampler::Run(float const* in, size_t count, Sink const& sink) {
  // Allocates on the first call; later calls find the size already right.
  piece_.resize(kOutputPiece);
  // Aims at half a piece of output, leaving room for samples soxr held back earlier. At ratio 0.25
  // a part is 131072 samples, at ratio 4 it is 8192; the minimum of 1 keeps extreme ratios from
  // offering nothing.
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
    // With input, the loop ends once all of it is taken, and what soxr still holds comes out in
    // later calls. When flushing, the first call without output ends it.
    if (in ? consumed >= count : produced == 0) return;
    // Without this check, a call that makes no progress would be repeated forever.
    if (in && used == 0 && produced == 0)
      throw ToolError(kExitInternal, "libsoxr took no input and gave no output");
  }
}

}  // namespace mirel_tool
