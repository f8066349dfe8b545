#pragma once

#include <cstddef>
#include <vector>

#include "AudioInput.h"

struct SwrContext;

namespace mirel_tool {

// Sample codes of the library's DataType (bitsPerSample): interleaved 8-bit
// unsigned, 16-bit signed in the host's byte order, float and double.
constexpr int kSamplesU8 = 8;
constexpr int kSamplesS16 = 16;
constexpr int kSamplesFloat = 32;
constexpr int kSamplesDouble = 64;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int kSamplesS16Host = -kSamplesS16;  // the library's code for big-endian data
#else
constexpr int kSamplesS16Host = kSamplesS16;
#endif

// Samples ready for the library's own converter.
struct LibrarySamples {
  int code = 0;  // bitsPerSample
  void const* data = nullptr;
  size_t bytes = 0;
};

// The library code chunks of `format` are handed over as: their own for
// interleaved 8-bit, 16-bit, float and double samples (and the planar forms
// of these), float for every other format.
int LibrarySampleCode(AVSampleFormat format);
int LibrarySampleBytes(int code);

// Hands decoded chunks to the library's converter as they are (--resampler
// builtin): interleaved chunks of a type the library takes pass untouched,
// so a 16-bit WAV file and its raw PCM give the library the same bytes;
// planar chunks and other types are interleaved (and converted to float) by
// libswresample first, which neither mixes nor resamples here.
class Interleaver {
 public:
  Interleaver() = default;
  ~Interleaver();
  Interleaver(Interleaver const&) = delete;
  Interleaver& operator=(Interleaver const&) = delete;

  LibrarySamples Pack(AudioChunk const& chunk);

 private:
  void Prepare(AudioChunk const& chunk, AVSampleFormat target);

  SwrContext* converter_ = nullptr;
  AVSampleFormat from_ = AV_SAMPLE_FMT_NONE;
  int channels_ = 0;
  std::vector<unsigned char> buffer_;
};

}  // namespace mirel_tool
