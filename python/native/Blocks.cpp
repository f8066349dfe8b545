/*
 * Moves hash words between numpy arrays, plain word vectors and the library's audio hash buffers.
 * Input from Python is checked for type, shape and length before its words are copied, and a
 * buffer is then filled from that vector block by block. Results travel the other way, from record
 * to vector to a new array.
 */
#include "Blocks.h"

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

BufferHandle CreateAudioHash() {
  BufferHandle buffer(mirel::CreateObject(mirel::kAudioFormatCode, 0));
  if (!buffer) throw ReasonError("the library could not create an audio hash");
  return buffer;
}

mirel::HashWords ReadHashWords(mirel::DataBuffer* buffer) {
  // A null buffer and one that is no record both give null here, hence no words.
  auto* record = dynamic_cast<mirel::DataRecord*>(buffer);
  return record ? mirel::HashWordsOf(record) : mirel::HashWords();
}

BufferHandle BufferFromWords(mirel::HashWords const& words) {
  BufferHandle buffer = CreateAudioHash();
  int const count = static_cast<int>(words.size());
  // An empty hash must leave before Allocate, whose answer of 0 or less counts as failure below.
  if (count == 0) return buffer;
  int const size = mirel::GetBufferBlockSize(buffer.get());
  // The loop below writes exactly eight bytes per block.
  if (size != kWordBytes) throw ReasonError("the audio hash has blocks of " + std::to_string(size) + " bytes, not 8");
  if (buffer->Allocate(count, 0) <= 0 || buffer->SetBlockCount(count, 0) != count)
    throw ReasonError("no storage for " + std::to_string(count) + " blocks", Reason::kOutOfMemory);
  for (int block = 0; block < count; ++block) {
    unsigned char* p = buffer->GetSample(block);
    std::uint64_t word = words[static_cast<size_t>(block)];
    // Low byte first on any host, as HashWordsOf reads them: 0x0102 is stored as 02 01 and six
    // zeros.
    for (int i = 0; i < kWordBytes; ++i, word >>= 8) p[i] = static_cast<unsigned char>(word);
  }
  return buffer;
}

mirel::HashWords WordsFromArray(py::handle blocks, char const* name) {
  if (!py::isinstance<py::array>(blocks))
    throw py::type_error(std::string(name) + " must be a numpy array of uint64 hash blocks, not " +
                         TypeName(blocks));
  auto array = py::reinterpret_borrow<py::array>(blocks);
  py::dtype const dtype = array.dtype();
  // Signed and floating-point arrays are refused, not cast.
  if (dtype.kind() != 'u' || dtype.itemsize() != kWordBytes)
    throw py::type_error(std::string(name) + " must have dtype uint64, not " +
                         std::string(py::str(py::handle(dtype))));
  if (array.ndim() != 1)
    throw py::value_error(std::string(name) + " must be one-dimensional (one element per block), not of shape " +
                          std::string(py::str(blocks.attr("shape"))));
  // BufferFromWords narrows the count to int.
  if (array.size() > INT32_MAX) throw py::value_error(std::string(name) + " holds more blocks than the library addresses");
  // Gives contiguous words in native byte order, so the pointer range below also holds for a
  // strided slice.
  auto native = py::array_t<std::uint64_t, py::array::c_style | py::array::forcecast>::ensure(array);
  if (!native) throw py::error_already_set();
  return mirel::HashWords(native.data(), native.data() + native.size());
}

py::array_t<std::uint64_t> ArrayFromWords(mirel::HashWords const& words) {
  py::array_t<std::uint64_t> array(static_cast<py::ssize_t>(words.size()));
  if (!words.empty()) std::memcpy(array.mutable_data(), words.data(), words.size() * sizeof(std::uint64_t));
  return array;
}

int BlocksPerSecond() {
  BufferHandle buffer = CreateAudioHash();
  long long const micros = buffer->GetBlockDuration(1);
  // Whole blocks only: 62500 microseconds per block gives 16. A duration of 0 or less gives 0 and
  // avoids the division.
  return micros > 0 ? static_cast<int>(mirel::kMicrosPerSecond / micros) : 0;
}

}  // namespace mirel_python
