/*
 * Moves hash blocks between numpy uint64 arrays and the library's HashWords, copying in both
 * directions so that neither side depends on the other's memory.
 */
#include "WordArrays.h"

#include <cstring>
#include <string>

#include "Errors.h"

namespace mirel_python {

namespace {

constexpr int kWordBytes = 8;

}  // namespace

std::string TypeName(py::handle object) {
  return py::str(py::type::handle_of(object).attr("__name__"));
}

mirel::HashWords WordsFromArray(py::handle blocks, char const* name) {
  if (!py::isinstance<py::array>(blocks))
    throw py::type_error(std::string(name) + " must be a numpy array of uint64 hash blocks, not " +
                         TypeName(blocks));
  auto array = py::reinterpret_borrow<py::array>(blocks);
  py::dtype const dtype = array.dtype();
  // Signed 64-bit arrays are refused rather than reinterpreted; byte order is not tested, so
  // big-endian uint64 passes.
  if (dtype.kind() != 'u' || dtype.itemsize() != kWordBytes)
    throw py::type_error(std::string(name) + " must have dtype uint64, not " +
                         std::string(py::str(py::handle(dtype))));
  if (array.ndim() != 1)
    throw py::value_error(std::string(name) + " must be one-dimensional (one element per block), not of shape " +
                          std::string(py::str(blocks.attr("shape"))));
  if (array.size() > INT32_MAX) throw py::value_error(std::string(name) + " holds more blocks than the library addresses");
  // With the dtype settled, this step only brings the words into host byte order and closes gaps
  // left by strides, so that the pointer range below covers exactly the array's elements.
  auto native = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!native) throw py::error_already_set();
  return mirel::HashWords(native.data(), native.data() + native.size());
}

py::array_t<std::uint64_t> ArrayFromWords(mirel::HashWords const& words) {
  py::array_t<std::uint64_t> array(static_cast<py::ssize_t>(words.size()));
  // An empty HashWords may have a null data(), which memcpy must not be given even for zero bytes.
  if (!words.empty()) std::memcpy(array.mutable_data(), words.data(), words.size() * sizeof(std::uint64_t));
  return array;
}

}  // namespace mirel_python
