#pragma once

#include <cstddef>
#include <functional>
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
// double out. Output is handed on in pieces of at most kOutputPiece
// samples, so memory stays bounded however much one input chunk grows.
class MonoResampler {
 public:
  // Receives `count` resampled samples; they stay valid until it returns.
  using Sink = std::function<void(double const* samples, size_t count)>;
  static constexpr size_t kOutputPiece = 65536;

  MonoResampler(double inputRate, double outputRate);
  ~MonoResampler();
  MonoResampler(MonoResampler const&) = delete;
  MonoResampler& operator=(MonoResampler const&) = delete;

  // Resamples `count` input samples and hands what comes out to `sink`.
  void Process(double const* in, size_t count, Sink const& sink);
  // Drains the filter's delay line at the end of the input.
  void Finish(Sink const& sink);

  // The same, appending to `out`.
  void Process(double const* in, size_t count, std::vector<double>& out);
  void Finish(std::vector<double>& out);

 private:
  void Run(double const* in, size_t count, Sink const& sink);

  soxr* resampler_ = nullptr;
  double ratio_;
  std::vector<double> piece_;
};

}  // namespace mirel_tool
