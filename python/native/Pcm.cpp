/*
 * Turns a Python object holding audio samples into a Pcm the library can read. ReadPcm checks
 * type, dtype, shape and then rate, which needs the sample size and channel count found before it.
 * The array is converted last, so refused input costs no copy. The scan for NaN and infinity is
 * left to CheckFinite, a separate call because it reads raw memory only and can run without the
 * GIL.
 */
#include "Pcm.h"

#include <mirel/mirel.h>

#include <cmath>
#include <string>

#include "WordArrays.h"

namespace mirel_python {

namespace mirel = korvane::mirel;

namespace {

// The library's sample code for the array's dtype: 16 (int16), 32 (float32)
// or 64 (float64). Anything else is a TypeError.
int SampleCode(py::dtype const& dtype) {
  // Byte order is not tested here: big-endian int16 also gets 16, and Contiguous swaps it later.
  if (dtype.kind() == 'i' && dtype.itemsize() == 2) return 16;
  if (dtype.kind() == 'f' && dtype.itemsize() == 4) return 32;
  if (dtype.kind() == 'f' && dtype.itemsize() == 8) return 64;
  throw py::type_error("samples must have dtype int16, float32 or float64, not " +
                       std::string(py::str(py::handle(dtype))));
}

template <class T>
py::array Contiguous(py::array const& samples) {
  // SampleCode has already matched the dtype to T, so forcecast changes byte order but no values.
  // Row-major order puts a frame's channels side by side, which makes a (frames, channels) array
  // interleaved. An array that already fits is not copied, so the result can share the caller's
  // memory.
  auto native = py::array_t<T, py::array::c_style | py::array::forcecast>::ensure(samples);
  if (!native) throw py::error_already_set();
  return std::move(native);
}

// Channels from the shape: (frames,) interleaved, or (frames, channels).
int ChannelCount(py::array const& samples, std::optional<int> channels) {
  if (samples.ndim() == 2) {
    py::ssize_t const columns = samples.shape(1);
    if (channels && *channels != columns)
      throw py::value_error("samples of shape (" + std::to_string(samples.shape(0)) + ", " +
                            std::to_string(columns) + ") hold " + std::to_string(columns) +
                            " channels, not channels=" + std::to_string(*channels));
    if (columns < 1 || columns > INT32_MAX) throw py::value_error("samples have no channel column");
    return static_cast<int>(columns);
  }
  if (samples.ndim() != 1)
    throw py::value_error("samples must be one-dimensional (interleaved) or of shape "
                          "(frames, channels), not " + std::to_string(samples.ndim()) +
                          "-dimensional");
  int const count = channels.value_or(1);
  if (count < 1) throw py::value_error("channels must be at least 1, not " + std::to_string(count));
  // An empty array passes with zero frames; 6 samples at 4 channels leave 2 over and are refused.
  if (samples.shape(0) % count != 0)
    throw py::value_error(std::to_string(samples.shape(0)) + " interleaved samples are no whole " +
                          "number of frames of " + std::to_string(count) + " channels");
  return count;
}

// Rates the library's converter can take for frames of this size: it holds
// the input of one 8 kHz output sample between chunks in a carry of
// kCarryCapacity bytes.
void CheckRate(long long rate, int channels, int bitsPerSample) {
  if (rate < 1) throw py::value_error("rate must be a positive number of frames per second, not " +
                                      std::to_string(rate));
  long long const frameBytes = static_cast<long long>(channels) * (bitsPerSample / 8);
  // Stereo float32 at 48000 Hz has 8-byte frames, 384000 bytes a second, so at an analysis rate of
  // 8000 one output sample spans 48 bytes. The INT32_MAX limit also lets Fingerprint narrow the
  // rate to int.
  if (rate > INT32_MAX || rate * frameBytes / mirel::kAnalysisRate >= mirel::kCarryCapacity)
    throw py::value_error(std::to_string(channels) + " channels of " +
                          std::to_string(bitsPerSample) + "-bit samples at " +
                          std::to_string(rate) + " Hz are too wide for the library's converter");
}

template <class T>
void CheckFiniteValues(Pcm const& pcm) {
  auto const* values = static_cast<T const*>(pcm.samples.data());
  py::ssize_t const count = pcm.frames * pcm.channels;
  for (py::ssize_t i = 0; i < count; ++i) {
    // The index counts interleaved values: in stereo, sample 5 is the second channel of frame 2.
    if (!std::isfinite(values[i]))
      throw py::value_error("samples must be finite; sample " + std::to_string(i) + " is " +
                            (std::isnan(values[i]) ? "NaN" : "infinite"));
  }
}

}  // namespace

// 16-bit samples match neither branch, as integers have no NaN or infinity.
void CheckFinite(Pcm const& pcm) {
  if (pcm.bitsPerSample == 32) CheckFiniteValues<float>(pcm);
  if (pcm.bitsPerSample == 64) CheckFiniteValues<double>(pcm);
}

Pcm ReadPcm(py::object const& object, long long rate, std::optional<int> channels) {
  if (!py::isinstance<py::array>(object))
    throw py::type_error("samples must be a numpy array of int16, float32 or float64, not " +
                         TypeName(object));
  auto const samples = py::reinterpret_borrow<py::array>(object);
  Pcm pcm;
  pcm.bitsPerSample = SampleCode(samples.dtype());
  pcm.channels = ChannelCount(samples, channels);
  CheckRate(rate, pcm.channels, pcm.bitsPerSample);
  switch (pcm.bitsPerSample) {
    case 16: pcm.samples = Contiguous<std::int16_t>(samples); break;
    case 32: pcm.samples = Contiguous<float>(samples); break;
    default: pcm.samples = Contiguous<double>(samples); break;
  }
  // size() counts the elements of either shape, so (80000, 2) gives 160000 / 2 = 80000 frames.
  pcm.frames = samples.size() / pcm.channels;
  return pcm;
}

}  // namespace mirel_python
