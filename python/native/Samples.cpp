// mirel.fingerprint: numpy samples into the library's blocks.

#include <algorithm>
#include <optional>
#include <string>

#include "Blocks.h"
#include "Errors.h"

namespace mirel_python {

namespace {

// Interleaved PCM as the library reads it: contiguous samples in the host's
// byte order and the library's code for their type.
struct Pcm {
  py::array samples;
  int bitsPerSample = 0;
  int channels = 1;
  py::ssize_t frames = 0;
};

// The library's sample code for the array's dtype: 16 (int16), 32 (float32)
// or 64 (float64). Anything else is a TypeError.
int SampleCode(py::dtype const& dtype) {
  if (dtype.kind() == 'i' && dtype.itemsize() == 2) return 16;
  if (dtype.kind() == 'f' && dtype.itemsize() == 4) return 32;
  if (dtype.kind() == 'f' && dtype.itemsize() == 8) return 64;
  throw py::type_error("samples must have dtype int16, float32 or float64, not " +
                       std::string(py::str(py::handle(dtype))));
}

template <class T>
py::array Contiguous(py::array const& samples) {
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
  if (rate > INT32_MAX || rate * frameBytes / 8000 >= mirel::kCarryCapacity)
    throw py::value_error(std::to_string(channels) + " channels of " +
                          std::to_string(bitsPerSample) + "-bit samples at " +
                          std::to_string(rate) + " Hz are too wide for the library's converter");
}

Pcm ReadPcm(py::array const& samples, long long rate, std::optional<int> channels) {
  Pcm pcm;
  pcm.bitsPerSample = SampleCode(samples.dtype());
  pcm.channels = ChannelCount(samples, channels);
  CheckRate(rate, pcm.channels, pcm.bitsPerSample);
  switch (pcm.bitsPerSample) {
    case 16: pcm.samples = Contiguous<std::int16_t>(samples); break;
    case 32: pcm.samples = Contiguous<float>(samples); break;
    default: pcm.samples = Contiguous<double>(samples); break;
  }
  pcm.frames = samples.size() / pcm.channels;
  return pcm;
}

// Renders the frames in chunks of whole frames that fit the library's int
// lengths; the library gives the same blocks for any chunking.
mirel::HashWords Render(Pcm const& pcm, int rate) {
  BufferHandle hash = CreateAudioHash();
  mirel::DataType type{};
  type.kind = mirel::kKindAudio;
  type.sampleRate = rate;
  type.bitsPerSample = pcm.bitsPerSample;
  type.channelCount = pcm.channels;
  long long const frameBytes = static_cast<long long>(pcm.channels) * (pcm.bitsPerSample / 8);
  long long const chunkFrames = (1LL << 30) / frameBytes;
  auto const* bytes = static_cast<unsigned char const*>(pcm.samples.data());
  for (long long frame = 0; frame < pcm.frames; frame += chunkFrames) {
    long long const frames = std::min<long long>(chunkFrames, pcm.frames - frame);
    int const result = mirel::RenderData(&type, hash.get(), bytes + frame * frameBytes,
                                         static_cast<int>(frames * frameBytes), 0);
    if (result < 0) FailResult("the library refused the samples", result);
  }
  return ReadHashWords(hash.get());
}

py::array_t<std::uint64_t> Fingerprint(py::object const& samples, long long rate,
                                       std::optional<int> channels) {
  if (!py::isinstance<py::array>(samples))
    throw py::type_error("samples must be a numpy array of int16, float32 or float64, not " +
                         TypeName(samples));
  Pcm const pcm = ReadPcm(py::reinterpret_borrow<py::array>(samples), rate, channels);
  mirel::HashWords words;
  {
    py::gil_scoped_release released;
    words = Render(pcm, static_cast<int>(rate));
  }
  return ArrayFromWords(words);
}

char const kFingerprintDoc[] = R"(Fingerprint PCM samples: one hash block per 62.5 ms of audio.

The samples are mixed to mono and converted to 8 kHz by the library itself,
so the blocks are exactly the library's for the same samples.

Parameters
----------
samples : numpy.ndarray
    int16 samples, or float32 / float64 samples with full scale at -1.0 and
    1.0; either one-dimensional (frames interleaved, ``channels`` per
    frame) or of shape ``(frames, channels)``. Any byte order and strides.
rate : int
    Frames per second, e.g. 8000, 44100 or 48000.
channels : int, optional
    Channels per frame of one-dimensional samples (default 1); for
    two-dimensional samples it is ``samples.shape[1]`` and, if given,
    must equal it.

Returns
-------
numpy.ndarray
    uint64, one element per block: the block's 8 bytes read as a
    little-endian number. Audio shorter than one block gives no blocks.

Raises
------
TypeError
    For a dtype other than int16, float32 and float64.
ValueError
    For a shape that holds no whole frames, a rate below 1, or a rate and
    channel count too wide for the library's converter.

Examples
--------
>>> import numpy as np, mirel
>>> t = np.arange(8000 * 10) / 8000
>>> tone = (8000 * np.sin(2 * np.pi * 440 * t * (1 + t))).astype(np.int16)
>>> blocks = mirel.fingerprint(tone, 8000)
>>> blocks.dtype, blocks.shape
(dtype('uint64'), (160,))
>>> stereo = np.stack([tone, tone // 2], axis=1)     # shape (80000, 2)
>>> mirel.fingerprint(stereo, 8000).shape
(159,)
)";

}  // namespace

void BindSamples(py::module_& module) {
  module.def("fingerprint", &Fingerprint, py::arg("samples"), py::arg("rate"),
             py::arg("channels") = py::none(), kFingerprintDoc);
}

}  // namespace mirel_python
