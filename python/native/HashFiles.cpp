// mirel.load and mirel.save: hash files through the library's Load and Save.

#include <fcntl.h>
#include <pybind11/stl/filesystem.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <mirel/decode/OutputFile.h>

#include "WordArrays.h"
#include "Errors.h"
#include "FileStream.h"

namespace mirel_python {

namespace {

namespace decode = korvane::mirel::decode;

// The library opens files by a path of at most this many bytes; a longer
// one is opened here and handed over as the name of its descriptor.
constexpr size_t kLibraryPathLength = mirel::BinaryFile::kNameLength - 1;

// Supplies a name short enough for the library to open. For a long path that name refers to the
// open descriptor, so the object must live until the library has finished with the file; LoadWords
// keeps it for its whole run.
class OpenedPath {
 public:
  explicit OpenedPath(std::string const& path) : name_(path) {
    // A path of exactly the limit still goes to the library as it is and no descriptor is opened;
    // one byte more takes the route below.
    if (path.size() <= kLibraryPathLength) return;
    descriptor_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // Throws a ReasonError and not an OSError because LoadWords calls this without the GIL.
    if (descriptor_ < 0) throw ReasonError(path + ": cannot be opened: " + std::strerror(errno),
                                         errno == ENOENT ? Reason::kMissing : Reason::kIo);
    // On Linux, opening this name opens the file behind the descriptor, however long its real path
    // is.
    name_ = "/proc/self/fd/" + std::to_string(descriptor_);
  }
  ~OpenedPath() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  // A copy would close the same descriptor a second time.
  OpenedPath(OpenedPath const&) = delete;
  OpenedPath& operator=(OpenedPath const&) = delete;
  char const* Name() const { return name_.c_str(); }

 private:
  std::string name_;
  int descriptor_ = -1;
};

// The library checks the file (header, format, block size, payload) and
// loads it; its verdict names the reason and the result code.
mirel::HashWords LoadWords(std::filesystem::path const& path) {
  // Kept apart from the opened name so that messages show the caller's path and not a /proc one.
  std::string const name = path.string();
  OpenedPath const opened(name);
  // Starts as an empty hash, which LoadHashFile fills.
  mirel::BufferHandle buffer = mirel::AudioHashOf({});
  if (!buffer) throw ReasonError("the library could not create an audio hash");
  mirel::HashFileCheck const check = mirel::LoadHashFile(opened.Name(), buffer.get());
  if (!check.Sound()) throw LibraryError(name + ": " + check.Message(), check.result);
  return mirel::HashWordsOfBuffer(buffer.get());
}

py::array_t<std::uint64_t> Load(std::filesystem::path const& path) {
  // Gives the ordinary OSError for a missing or unreadable file, which needs the GIL; what
  // LoadWords finds wrong after that becomes a MirelError.
  CheckReadableFile(path);
  mirel::HashWords words;
  {
    py::gil_scoped_release released;
    words = LoadWords(path);
  }
  // The array is a Python object, so it is made once the GIL is held again.
  return ArrayFromWords(words);
}

[[noreturn]] void FailSave(std::string const& path, std::string const& reason) {
  throw ReasonError(path + ": cannot be saved: " + reason, Reason::kIo);
}

// The hash file into `writePath` through the library's own writer.
void WriteWords(std::string const& target, std::string const& writePath,
                mirel::HashWords const& words) {
  int const descriptor = ::open(writePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  // Messages name target, the path the caller asked for, because writePath is chosen by
  // WriteOutputFile.
  if (descriptor < 0) FailSave(target, std::strerror(errno));
  std::FILE* file = ::fdopen(descriptor, "wb");
  if (!file) {
    ::close(descriptor);
    FailSave(target, std::strerror(errno));
  }
  // From here the stream owns the file: when a later step throws, its destructor does the closing.
  FileStream stream(file, target);
  mirel::BufferHandle buffer = mirel::AudioHashOf(words);
  if (!buffer) FailSave(target, "no storage for " + std::to_string(words.size()) + " blocks");
  // Asked before saving, so that a write that stopped early can be told from a full one.
  int const expected = mirel::GetBufferLength(buffer.get(), 0);
  int const result = buffer->Save(&stream, 0);
  // Called before the result is judged, so the file is closed whatever Save returned. Buffered
  // bytes may fail to reach a full disk only at this point.
  bool const finished = stream.Finish();
  // A negative result is a code that the library has a text for, so it goes out as a LibraryError;
  // a short count and a failed close have no such code and become ReasonErrors of kind kIo.
  if (result < 0) FailResult(target + ": cannot be saved", result);
  if (result != expected) {
    FailSave(target, "the library wrote " + std::to_string(result) + " of " +
                         std::to_string(expected) + " bytes");
  }
  if (!finished) FailSave(target, std::strerror(errno));
}

// As `mirel fingerprint -o` writes: complete or not at all, through links,
// keeping a replaced file's mode and owner, devices and pipes written as
// they are.
void SaveWords(std::filesystem::path const& path, mirel::HashWords const& words) {
  std::string const target = path.string();
  try {
    // WriteOutputFile picks the path to write and calls back with it. The catch below converts its
    // own DecodeError; LibraryError and ReasonError are not of that type and are not converted
    // here.
    decode::WriteOutputFile(target, [&](std::string const& writePath) {
      WriteWords(target, writePath, words);
    });
  } catch (decode::DecodeError const& error) {
    throw ReasonError(error.what(), error.FailureReason());
  }
}

void Save(std::filesystem::path const& path, py::handle blocks) {
  mirel::HashWords const words = WordsFromArray(blocks, "blocks");
  // Refused before the path is touched, so an existing file stays as it was.
  if (words.empty()) throw py::value_error("blocks is empty: a hash file holds at least one block");
  // Reading the array and raising ValueError needed the GIL; from here on the work is on words
  // alone.
  py::gil_scoped_release released;
  SaveWords(path, words);
}

char const kLoadDoc[] = R"(Load a hash file.

Parameters
----------
path : str or os.PathLike
    A hash file, as written by :func:`save` or ``mirel fingerprint -o``.

Returns
-------
numpy.ndarray
    uint64, one element per block (the block's 8 bytes, little-endian).

Raises
------
OSError
    When the file cannot be opened (FileNotFoundError, PermissionError,
    IsADirectoryError, ...).
MirelError
    When the library refuses the file: no hash file, truncated, damaged,
    an unknown format or no blocks. The message is the library's reason
    and its text for the result code, which is in ``code``.

Examples
--------
>>> mirel.save("tone.mra1", blocks)
>>> bool((mirel.load("tone.mra1") == blocks).all())
True
)";

char const kSaveDoc[] = R"(Save blocks as a hash file (the library's format "mra1").

The file appears under its name only once it is complete; an existing
file of that name is replaced.

Parameters
----------
path : str or os.PathLike
blocks : numpy.ndarray
    uint64, one-dimensional, at least one block (as from
    :func:`fingerprint` or :func:`load`).

Raises
------
TypeError, ValueError
    For blocks that are no one-dimensional uint64 array, or empty.
MirelError
    When the file cannot be written.

Examples
--------
>>> mirel.save("tone.mra1", mirel.fingerprint(tone, 8000))
)";

}  // namespace

void BindHashFiles(py::module_& module) {
  module.def("load", &Load, py::arg("path"), kLoadDoc);
  module.def("save", &Save, py::arg("path"), py::arg("blocks"), kSaveDoc);
}

}  // namespace mirel_python
