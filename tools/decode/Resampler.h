#pragma once

#include <cstddef>
#include <functional>
#include <vector>

#include "AudioInput.h"

struct soxr;

namespace mirel_tool {

// Appends the frames of `chunk` to `mono`, each frame the mean of its
// channels, on the library's own full scale: 16-bit values divided by 32767,
// 8-bit values widened to 16 bits first, 32- and 64-bit integers divided by
// 2^31 and 2^63, floats as they are. Planar and interleaved chunks alike.
void MixToMono(AudioChunk const& chunk, std::vector<float>& mono);

// Streaming mono sample-rate converter on libsoxr (high quality: 20-bit
// precision, linear phase, about 91% of the output band kept), float in,
// float out. Output is handed on in pieces of at most kOutputPiece
// samples, so memory stays bounded however much one input chunk grows.
class MonoResampler {
 public:
  // Receives `count` resampled samples; they stay valid until it returns.
  using Sink = std::function<void(float const* samples, size_t count)>;
  static constexpr size_t kOutputPiece = 65536;

  MonoResampler(double inputRate, double outputRate);
  ~MonoResampler();
  MonoResampler(MonoResampler const&) = delete;
  MonoResampler& operator=(MonoResampler const&) = delete;

  // Resamples `count` input samples and hands what comes out to `sink`.
  void Process(float const* in, size_t count, Sink const& sink);
  // Drains the filter's delay line at the end of the input.
  void Finish(Sink const& sink);

  // The same, appending to `out`.
  void Process(float const* in, size_t count, std::vector<float>& out);
  void Finish(std::vector<float>& out);

 private:
  void Run(float const* in, size_t count, Sink const& sink);

  soxr* resampler_ = nullptr;
  double ratio_;
  std::vector<float> piece_;
};

}  // namespace mirel_tool
