#pragma once

#include <mirel/mirel.h>
#include <pybind11/numpy.h>

#include <cstdint>
#include <memory>
#include <string>

#include "Bindings.h"

namespace mirel_python {

namespace mirel = korvane::mirel;

// Owns one reference to a library buffer.
struct BufferReleaser {
  void operator()(mirel::DataBuffer* buffer) const { mirel::ReleaseObject(buffer); }
};
using BufferHandle = std::unique_ptr<mirel::DataBuffer, BufferReleaser>;

// A new, empty audio hash (format "mra1"); throws LibraryError when the
// library gives none.
BufferHandle CreateAudioHash();

// The hash words of a buffer's blocks (each block's first 8 bytes,
// little-endian), block 0 first.
mirel::HashWords ReadHashWords(mirel::DataBuffer* buffer);

// An audio hash holding exactly these hash words as its blocks.
BufferHandle BufferFromWords(mirel::HashWords const& words);

// The blocks argument of every function: a one-dimensional numpy array of
// uint64 (any byte order, any strides), copied. Anything else raises
// TypeError (wrong type or dtype) or ValueError (wrong shape); `name` is the
// argument's name for the message. Needs the GIL.
mirel::HashWords WordsFromArray(py::handle blocks, char const* name);

// A new numpy uint64 array holding the words. Needs the GIL.
py::array_t<std::uint64_t> ArrayFromWords(mirel::HashWords const& words);

// The name of an object's type, for messages ("list", "int16").
std::string TypeName(py::handle object);

// Blocks per second of the audio format, as the library times its blocks.
int BlocksPerSecond();

}  // namespace mirel_python
