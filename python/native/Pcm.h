#pragma once

#include <pybind11/numpy.h>

#include <optional>

#include "Bindings.h"

namespace mirel_python {

// Interleaved PCM as the library reads it: contiguous samples in the host's
// byte order and the library's code for their type.
struct Pcm {
  py::array samples;
  int bitsPerSample = 0;  // 16 (int16), 32 (float32) or 64 (float64)
  int channels = 1;
  py::ssize_t frames = 0;
};

// The samples argument of every function: a numpy array of int16, float32
// or float64, one-dimensional (interleaved, `channels` per frame, 1 by
// default) or of shape (frames, channels), at `rate` frames per second.
// Raises TypeError for another type or dtype and ValueError for a shape
// that holds no whole frames or a rate the library's converter cannot
// take. Needs the GIL.
Pcm ReadPcm(py::object const& samples, long long rate, std::optional<int> channels);

// Raises ValueError for a float sample that is NaN or infinite: the library
// would turn them into blocks of noise. Needs no GIL (pybind11 raises the
// error once the GIL is back).
void CheckFinite(Pcm const& pcm);

}  // namespace mirel_python
