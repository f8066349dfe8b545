#pragma once

#include <cstddef>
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
// float out.
class MonoResampler {
 public:
  MonoResampler(double inputRate, double outputRate);
  ~MonoResampler();
  MonoResampler(MonoResampler const&) = delete;
  MonoResampler& operator=(MonoResampler const&) = delete;

  // Resamples `count` input samples and appends what comes out to `out`.
  void Process(float const* in, size_t count, std::vector<float>& out);
  // Drains the filter's delay line at the end of the input.
  void Finish(std::vector<float>& out);

 private:
  void Run(float const* in, size_t count, std::vector<float>& out);

  soxr* resampler_ = nullptr;
  double ratio_;
};

}  // namespace mirel_tool
