#include <mirel/engine/AudioBuffer.h>

#include <algorithm>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "HartleyKernel.h"
#include "SampleConversion.h"

namespace korvane::mirel {
namespace {

// s / 32767.0, the scale of a 16-bit sample, without a division. Since
// 1 / 32767 = 2^-15 (1 + 2^-15) (1 + 2^-30 + 2^-60 + ...): y = s (2^-15 +
// 2^-30) is exact (a 16-bit integer times a 16-bit constant), and
// y + y (2^-30 + 2^-60), with the one product rounded, rounds to the very
// double that s / 32767.0 rounds to, for each of the 65536 values of s (the
// tests check them all). The product is the correctly rounded
// y 2^-30 (1 + 2^-30), that is w + w 2^-30 for the exact w = y 2^-30.
// Multiplications and additions pipeline where divisions do not, in plain
// code and in every vector lane alike.
double ScaleSample(int s) {
  double const y = s * (0x1p-15 + 0x1p-30);
  return y + y * (0x1p-30 + 0x1p-60);
}

// Sample decoders: each turns the bytes of one sample into a double on the
// +-1 scale. The 16-bit decoder assembles the bytes explicitly, so a positive
// code means little-endian data and a negative one big-endian data whatever
// the host's byte order.
template <bool kBigEndian>
struct Int16 {
  static constexpr int kBytes = 2;
  static double Decode(unsigned char const* p) {
    unsigned const low = p[kBigEndian ? 1 : 0];
    unsigned const high = p[kBigEndian ? 0 : 1];
    auto const s = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | high << 8));
    return ScaleSample(s);
  }
};
using Int16Little = Int16<false>;
using Int16Big = Int16<true>;

// Unsigned 8-bit, 128 is zero: widened to the 16-bit range, then scaled like
// a 16-bit sample.
struct UInt8 {
  static constexpr int kBytes = 1;
  static double Decode(unsigned char const* p) { return ScaleSample((p[0] - 128) * 256); }
};

// Floating point in host byte order, taken as it is.
template <class Float>
struct HostFloat {
  static constexpr int kBytes = sizeof(Float);
  static double Decode(unsigned char const* p) {
    Float value;
    std::memcpy(&value, p, sizeof value);
    return static_cast<double>(value);
  }
};

struct SourceLayout {
  long long rate;        // Rs
  int channels;          // ch
  long long frameBytes;  // F = ch * sample size
};

SourceLayout DescribeSource(DataType const* type, AudioBuffer const& buffer, int sampleBytes) {
  SourceLayout source;
  source.rate = type != nullptr && type->sampleRate > 0 ? type->sampleRate : buffer.sampleRate;
  source.channels = type != nullptr && type->channelCount >= 1 ? type->channelCount : 1;
  source.frameBytes = static_cast<long long>(source.channels) * sampleBytes;
  return source;
}

template <class Sample>
void DecodeRun(unsigned char const* data, double* out, int count) {
  for (int i = 0; i < count; ++i) out[i] = Sample::Decode(data + i * Sample::kBytes);
}

#ifdef MIREL_QUAD_LANES
// The same loop compiled for AVX2 and AVX-512, converting four or eight
// samples at a time (each lane computes exactly what the plain loop does).
template <class Sample>
__attribute__((target("avx2"), flatten)) void DecodeRunAvx2(unsigned char const* data, double* out,
                                                            int count) {
  DecodeRun<Sample>(data, out, count);
}

template <class Sample>
__attribute__((target("avx512f"), flatten)) void DecodeRunAvx512(unsigned char const* data,
                                                                 double* out, int count) {
  DecodeRun<Sample>(data, out, count);
}

template <class Sample>
void DecodeRunWidest(unsigned char const* data, double* out, int count) {
  if (hartley::HasOctLanes())
    DecodeRunAvx512<Sample>(data, out, count);
  else if (hartley::HasQuadLanes())
    DecodeRunAvx2<Sample>(data, out, count);
  else
    DecodeRun<Sample>(data, out, count);
}
#else
template <class Sample>
void DecodeRunWidest(unsigned char const* data, double* out, int count) {
  DecodeRun<Sample>(data, out, count);
}
#endif

// Same rate, one channel: every sample is one output.
template <class Sample>
int ConvertDirect(unsigned char const*& data, int& length, double* out, int count) {
  int const produced = std::min(length / Sample::kBytes, count);
  DecodeRunWidest<Sample>(data, out, produced);
  data += produced * Sample::kBytes;
  length -= produced * Sample::kBytes;
  return produced;
}

// The input of one resampling call: the frames carried from earlier chunks
// come first, then the whole frames of the chunk.
class FrameInput {
 public:
  FrameInput(unsigned char const* carried, int carriedFrames, unsigned char const* chunk,
             int chunkFrames, long long frameBytes)
      : carried_(carried),
        carriedFrames_(carriedFrames),
        chunk_(chunk),
        chunkFrames_(chunkFrames),
        frameBytes_(frameBytes) {}

  long long Bytes() const {
    return (static_cast<long long>(carriedFrames_) + chunkFrames_) * frameBytes_;
  }

  unsigned char const* Next() {
    unsigned char const* frame;
    if (carriedFrames_ > 0) {
      frame = carried_;
      carried_ += frameBytes_;
      --carriedFrames_;
    } else {
      frame = chunk_;
      chunk_ += frameBytes_;
      --chunkFrames_;
    }
    return frame;
  }

  unsigned char const* carried() const { return carried_; }
  int carriedFrames() const { return carriedFrames_; }
  unsigned char const* chunk() const { return chunk_; }
  int chunkFrames() const { return chunkFrames_; }

 private:
  unsigned char const* carried_;
  int carriedFrames_;
  unsigned char const* chunk_;
  int chunkFrames_;
  long long frameBytes_;
};

// Keeps what the next call must read first at the front of the carry: the
// carried frames not yet consumed, then, when the chunk ran out before the
// frame was complete, the chunk's remaining whole frames (consumed here).
void KeepCarry(AudioBuffer& buffer, FrameInput const& input, bool takeChunk,
               unsigned char const*& data, int& length, long long frameBytes) {
  auto const carriedBytes = static_cast<std::size_t>(input.carriedFrames() * frameBytes);
  std::memmove(buffer.carry, input.carried(), carriedBytes);
  buffer.carryFrames = input.carriedFrames();
  if (!takeChunk) return;
  auto const chunkBytes = static_cast<int>(input.chunkFrames() * frameBytes);
  std::memcpy(buffer.carry + carriedBytes, data, static_cast<std::size_t>(chunkBytes));
  buffer.carryFrames += input.chunkFrames();
  data += chunkBytes;
  length -= chunkBytes;
}

// Box-car resampling with channel mixing. The output clock advances by Rs per
// output, the input clock by Rt per frame read; each output is the mean of
// the samples of the frames read while the input clock is behind, in input
// order, or 0.0 when none falls into it. An output is started only while
// more than g bytes of whole frames are at hand, which is enough to finish it.
template <class Sample>
int Resample(AudioBuffer& buffer, SourceLayout const& source, unsigned char const*& data,
             int& length, double* out, int count) {
  long long const rt = buffer.sampleRate;
  if (rt <= 0) return 0;
  // g reaches the carry's capacity exactly when Rs * F >= capacity * Rt. Such
  // a source is refused: its remainder could not be carried. Testing it this
  // way keeps Rs * F inside 64 bits for any rate and channel count.
  if (source.frameBytes >= (kCarryCapacity * rt + source.rate - 1) / source.rate) return 0;
  long long const g = source.rate * source.frameBytes / rt;

  int const carried =
      static_cast<int>(std::min<long long>(buffer.carryFrames, kCarryCapacity / source.frameBytes));
  int const chunkFrames = static_cast<int>(length / source.frameBytes);
  FrameInput input(buffer.carry, carried, data, chunkFrames, source.frameBytes);

  long long tOut = 0;
  long long tIn = buffer.phase;
  int produced = 0;
  while (produced < count && input.Bytes() > g) {
    tOut += source.rate;
    double sum = 0.0;
    int samples = 0;
    while (tIn < tOut) {
      tIn += rt;
      unsigned char const* frame = input.Next();
      for (int c = 0; c < source.channels; ++c) sum += Sample::Decode(frame + c * Sample::kBytes);
      samples += source.channels;
    }
    out[produced++] = samples > 0 ? sum / samples : 0.0;
  }
  buffer.phase = static_cast<int>(std::max<long long>(0, tIn - tOut));

  auto const readBytes = static_cast<int>((chunkFrames - input.chunkFrames()) * source.frameBytes);
  data += readBytes;
  length -= readBytes;
  KeepCarry(buffer, input, produced < count, data, length, source.frameBytes);
  return produced;
}

template <class Sample>
int Convert(AudioBuffer& buffer, SourceLayout const& source, unsigned char const*& data,
            int& length, double* out, int count) {
  if (data == nullptr || length <= 0 || count <= 0) return 0;  // an empty chunk, or a full frame
  int const produced = source.rate == buffer.sampleRate && source.channels == 1
                           ? ConvertDirect<Sample>(data, length, out, count)
                           : Resample<Sample>(buffer, source, data, length, out, count);
  buffer.fillCount += produced;
  return produced;
}

template <class Sample>
int ConvertBytes(AudioBuffer& buffer, DataType const* type, void const*& data, int& length,
                 double* out, int count) {
  SourceLayout const source = DescribeSource(type, buffer, Sample::kBytes);
  auto const* bytes = static_cast<unsigned char const*>(data);
  int const produced = Convert<Sample>(buffer, source, bytes, length, out, count);
  data = bytes;
  return produced;
}

template <class Float>
int ConvertFloats(AudioBuffer& buffer, DataType const* type, void const*& data, int& length,
                  double* out, int count) {
  auto* values = static_cast<Float*>(const_cast<void*>(data));
  int const produced = ConvertSamples<Float*>(type, values, length, out, count, &buffer);
  data = values;
  return produced;
}

}  // namespace

AudioBuffer::AudioBuffer(DataType* type, AudioBuffer* other) {
  if (type != nullptr) sampleRate = type->sampleRate;
  if (other != nullptr && other != this) *this = *other;
}

int ConvertInto(AudioBuffer& buffer, DataType const* type, void const*& data, int& length,
                double* out, int limit) {
  switch (type != nullptr ? type->bitsPerSample : 16) {
    case 16:
      return ConvertBytes<Int16Little>(buffer, type, data, length, out, limit);
    case -16:
      return ConvertBytes<Int16Big>(buffer, type, data, length, out, limit);
    case 8:
    case -8:
      return ConvertBytes<UInt8>(buffer, type, data, length, out, limit);
    case 32:
    case -32:
      return ConvertFloats<float>(buffer, type, data, length, out, limit);
    case 64:
    case -64:
      return ConvertFloats<double>(buffer, type, data, length, out, limit);
    default:
      return 0;
  }
}

int AudioBuffer::Read(DataType const* type, void const*& data, int& length, int offset, int count) {
  if (offset < 0 || count > kFrameCapacity - offset) return 0;
  int const limit = count - fillCount;
  if (limit <= 0) return 0;
  int const produced = ConvertInto(*this, type, data, length, samples + offset + fillCount, limit);
  // Never more than the frame still needs; the resampling phase stays
  // within one output sample.
  assert(produced >= 0 && produced <= limit);
  assert(sampleRate <= 0 || (phase >= 0 && phase < sampleRate));
  return produced;
}

int AudioBuffer::Advance(int count, int index) {
  if (count > 0 && index >= 0 && count <= kFrameCapacity - index)
    std::memmove(samples, samples + index, static_cast<std::size_t>(count) * sizeof(double));
  fillCount = 0;
  return count;
}

template <class T>
int ConvertSamples(DataType const* type, T& data, int& length, double* out, int count,
                   AudioBuffer* buffer) {
  using Float = std::remove_pointer_t<T>;
  if (buffer == nullptr) return 0;
  SourceLayout const source = DescribeSource(type, *buffer, sizeof(Float));
  auto const* bytes = reinterpret_cast<unsigned char const*>(data);
  auto const* const start = bytes;
  int const produced = Convert<HostFloat<Float>>(*buffer, source, bytes, length, out, count);
  data += (bytes - start) / static_cast<long>(sizeof(Float));
  return produced;
}

template MIREL_API int ConvertSamples<float*>(DataType const*, float*&, int&, double*, int,
                                              AudioBuffer*);
template MIREL_API int ConvertSamples<double*>(DataType const*, double*&, int&, double*, int,
                                               AudioBuffer*);

RenderBuffer::RenderBuffer(DataType* type, AudioBuffer* other) : AudioBuffer(type, other) {}

}  // namespace korvane::mirel
