#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "../core/Export.h"
#include "Analysis.h"

namespace korvane::mirel {

// How one PCM sample is stored. Floating-point samples have full scale at
// -1.0 and 1.0 and are in the host's byte order.
enum class SampleType {
  kInt16,           // signed 16-bit, little-endian
  kInt16BigEndian,  // signed 16-bit, big-endian
  kUInt8,           // unsigned 8-bit, 0x80 is silence
  kFloat32,
  kFloat64,
};

// Signed 16-bit samples as the host stores an std::int16_t.
constexpr SampleType kHostInt16 =
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    SampleType::kInt16BigEndian;
#else
    SampleType::kInt16;
#endif

// Bytes of one sample of the type.
MIREL_API int SampleBytes(SampleType type);

// The type of a sample code of the object API (DataType::bitsPerSample):
// 16 and -16 are little- and big-endian, 8-bit samples are unsigned and
// floating point (32, 64) is in host order whatever the sign. False, with
// *type unchanged, for any other code.
MIREL_API bool SampleTypeOfCode(int code, SampleType* type);

// The layout of interleaved PCM: frames of `channels` samples, `sampleRate`
// frames per second. Channels are mixed by averaging and the rate converted
// to kAnalysisRate by the engine itself, so the blocks are the same on every
// front end for the same samples.
struct PcmFormat {
  int sampleRate = kAnalysisRate;
  int channels = 1;
  SampleType type = SampleType::kInt16;

  int FrameBytes() const { return channels * SampleBytes(type); }
  // Why the engine cannot fingerprint PCM of this layout, in plain words;
  // "" when it can. Refused are a rate or channel count below 1 and layouts
  // whose input for one analysis sample (rate x frame bytes / 8000) reaches
  // the engine's 8192-byte carry.
  MIREL_API std::string Refusal() const;
};

// Interleaved PCM that someone else owns; it must outlive the view.
struct PcmView {
  void const* data = nullptr;
  std::size_t frames = 0;
  PcmFormat format;

  PcmView() = default;
  PcmView(void const* samples, std::size_t frameCount, PcmFormat const& layout)
      : data(samples), frames(frameCount), format(layout) {}
  PcmView(std::int16_t const* samples, std::size_t frameCount, int sampleRate, int channels = 1)
      : PcmView(samples, frameCount, {sampleRate, channels, kHostInt16}) {}
  PcmView(float const* samples, std::size_t frameCount, int sampleRate, int channels = 1)
      : PcmView(samples, frameCount, {sampleRate, channels, SampleType::kFloat32}) {}
  PcmView(double const* samples, std::size_t frameCount, int sampleRate, int channels = 1)
      : PcmView(samples, frameCount, {sampleRate, channels, SampleType::kFloat64}) {}

  std::size_t Bytes() const { return frames * std::size_t(format.FrameBytes()); }
  // The view without its first `count` frames (empty when it has fewer).
  PcmView DropFrames(std::size_t count) const {
    if (count >= frames) return PcmView(data, 0, format);
    return PcmView(static_cast<unsigned char const*>(data) + count * std::size_t(format.FrameBytes()),
                   frames - count, format);
  }
};

}  // namespace korvane::mirel
