// mirel.fingerprint: numpy samples into the library's blocks.

#include <optional>
#include <string>

#include "WordArrays.h"
#include "Errors.h"
#include "Pcm.h"

namespace mirel_python {

namespace {

// The samples are in the host's byte order (Pcm.h), as the library's
// sample codes take them.
mirel::HashWords Render(Pcm const& pcm, int rate) {
  // kInt16 is only a starting value; SampleTypeOfCode gets the field's address to set the type
  // that matches the code.
  mirel::PcmFormat format{rate, pcm.channels, mirel::SampleType::kInt16};
  if (!mirel::SampleTypeOfCode(pcm.bitsPerSample, &format.type))
    throw ReasonError("samples of " + std::to_string(pcm.bitsPerSample) + " bits");
  // The length is in frames, not samples: 80000 stereo frames are passed as 80000, not 160000. The
  // view is built on a raw pointer, and the reference held by pcm.samples keeps that memory alive
  // during the call.
  return mirel::Fingerprint(
      mirel::PcmView(pcm.samples.data(), static_cast<std::size_t>(pcm.frames), format));
}

py::array_t<std::uint64_t> Fingerprint(py::object const& samples, long long rate,
                                       std::optional<int> channels) {
  // Both pcm and words live outside the inner block: destroying pcm drops a numpy reference, which
  // must happen with the GIL held again.
  Pcm const pcm = ReadPcm(samples, rate, channels);
  mirel::HashWords words;
  {
    // Nothing in this block may create, copy or release a Python object. If a call throws,
    // unwinding takes the GIL back before pybind11 translates the exception.
    py::gil_scoped_release released;
    CheckFinite(pcm);
    // The cast loses nothing, since ReadPcm has refused rates below 1 or above INT32_MAX.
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
    For a shape that holds no whole frames, float samples that are NaN or
    infinite, a rate below 1, or a rate and channel count too wide for the
    library's converter.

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

// The None default reaches Fingerprint as an empty optional, which is not the same as 1: a
// (frames, 2) array is accepted without channels but refused with channels=1.
void BindSamples(py::module_& module) {
  module.def("fingerprint", &Fingerprint, py::arg("samples"), py::arg("rate"),
             py::arg("channels") = py::none(), kFingerprintDoc);
}

}  // namespace mirel_python
