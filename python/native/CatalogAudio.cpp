/*
 * Turns Python samples into the 16-bit PCM the catalog searches. The constructor reads and checks
 * them, converts float or double values, then points audio_ at the buffer that holds 16-bit
 * values, so the view is valid only while this object's own buffers live.
 */
#include "CatalogAudio.h"

#include <algorithm>
#include <cmath>

namespace mirel_python {

namespace {

template <class T>
std::vector<std::int16_t> SixteenBit(Pcm const& pcm) {
  auto const* values = static_cast<T const*>(pcm.samples.data());
  std::size_t const count = static_cast<std::size_t>(pcm.frames * pcm.channels);
  std::vector<std::int16_t> out(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Halfway steps go to the even neighbour in the default rounding mode: 0.5 gives 16383.5, so
    // 16384.
    double const step = std::nearbyint(static_cast<double>(values[i]) * 32767.0);
    out[i] = static_cast<std::int16_t>(std::clamp(step, -32768.0, 32767.0));
  }
  return out;
}

}  // namespace

CatalogAudio::CatalogAudio(py::object const& samples, long long rate, std::optional<int> channels)
    : pcm_(ReadPcm(samples, rate, channels)) {
  {
    py::gil_scoped_release released;
    CheckFinite(pcm_);
    if (pcm_.bitsPerSample == 32) converted_ = SixteenBit<float>(pcm_);
    if (pcm_.bitsPerSample == 64) converted_ = SixteenBit<double>(pcm_);
  }
  audio_.samples = converted_.empty() ? static_cast<std::int16_t const*>(pcm_.samples.data())
                                      : converted_.data();
  audio_.frames = static_cast<std::size_t>(pcm_.frames);
  audio_.sampleRate = static_cast<int>(rate);
  audio_.channels = pcm_.channels;
}

}  // namespace mirel_python
