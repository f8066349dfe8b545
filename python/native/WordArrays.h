#pragma once

#include <mirel/mirel.h>
#include <pybind11/numpy.h>

#include <cstdint>
#include <string>

#include "Bindings.h"

namespace mirel_python {

namespace mirel = korvane::mirel;

// The blocks argument of every function: a one-dimensional numpy array of
// uint64 (any byte order, any strides), copied. Anything else raises
// TypeError (wrong type or dtype) or ValueError (wrong shape); `name` is the
// argument's name for the message. Needs the GIL.
mirel::HashWords WordsFromArray(py::handle blocks, char const* name);

// A new numpy uint64 array holding the words. Needs the GIL.
py::array_t<std::uint64_t> ArrayFromWords(mirel::HashWords const& words);

// The name of an object's type, for messages ("list", "int16").
std::string TypeName(py::handle object);

}  // namespace mirel_python
