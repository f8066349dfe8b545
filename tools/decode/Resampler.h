#pragma once

#include <cstddef>
#include <vector>

struct soxr;

namespace mirel_tool {

// Appends the frames in `bytes` to `mono`, each frame the mean of its
// channels. Samples are put on the library's own full scale: 16-bit values
// divided by 32767, 8-bit values widened to 16 bits first, floats as they are.
void MixToMono(unsigned char const* bytes, size_t frames, int channels, int sampleCode,
               std::vector<double>& mono);

// Streaming mono sample-rate converter on libsoxr (high quality: 20-bit
// precision, linear phase, about 91% of the output band kept), double in,
// double out.
class MonoResampler {
 public:
  MonoResampler(double inputRate, double outputRate);
  ~MonoResampler();
  MonoResampler(MonoResampler const&) = delete;
  MonoResampler& operator=(MonoResampler const&) = delete;

  // Resamples `count` input samples and appends what comes out to `out`.
  void Process(double const* in, size_t count, std::vector<double>& out);
  // Drains the filter's delay line at the end of the input.
  void Finish(std::vector<double>& out);

 private:
  void Run(double const* in, size_t count, std::vector<double>& out);

  soxr* resampler_ = nullptr;
  double ratio_;
};

}  // namespace mirel_tool
