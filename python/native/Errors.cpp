/*
 * Turns failures into Python exceptions by two routes. A path that cannot be read becomes an
 * OSError at once, which needs the GIL. A refusal by the library travels as a C++ exception,
 * LibraryError or ReasonError, and becomes mirel.MirelError when the translator registered by
 * BindErrors meets it at the edge of the bindings, so code that has released the GIL can throw
 * these two.
 */
#include "Errors.h"

#include <mirel/mirel.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "Bindings.h"

namespace mirel_python {

namespace mirel = korvane::mirel;

// Gives an empty string when there is no class factory to ask; FailResult counts on that to fall
// back to the number.
std::string ResultText(int code) {
  mirel::ClassFactory* factory = mirel::GetClassFactory(nullptr, 0);
  return factory ? factory->GetInfo(code, nullptr) : std::string();
}

void FailResult(std::string const& what, int code) {
  std::string text = ResultText(code);
  if (text.empty()) {
    char hex[16];
    // Result codes of failures are negative ints; the cast prints their bit pattern, such as
    // 0xC2B00224. With the terminator that takes 11 of the 16 bytes.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    text = std::string("result ") + hex;
  }
  throw LibraryError(what + " (" + text + ")", code);
}

namespace {

[[noreturn]] void RaiseOsError(int error, std::filesystem::path const& path) {
  errno = error;
  py::object name = py::cast(path.string());
  // Python picks the subclass of OSError from errno, so ENOENT gives FileNotFoundError and EISDIR
  // gives IsADirectoryError, and it stores the path as the exception's filename.
  PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name.ptr());
  throw py::error_already_set();
}

}  // namespace

void CheckReadableFile(std::filesystem::path const& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) RaiseOsError(errno, path);
  // On Linux fopen with "rb" succeeds on a directory and the reads fail later, so directories are
  // turned away before the trial open.
  if (S_ISDIR(info.st_mode)) RaiseOsError(EISDIR, path);
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) RaiseOsError(errno, path);
  std::fclose(file);
}

void BindErrors(py::module_& module) {
  // One reference is kept for the life of the process: the translator can
  // run until the interpreter ends.
  static py::handle const error(
      PyErr_NewExceptionWithDoc("mirel.MirelError",
                                "The library refused an operation.\n\n"
                                "The message names the file or the input concerned and gives the\n"
                                "library's own text for its result code; ``code`` holds that code\n"
                                "as an unsigned 32-bit int (0xC2B00224), or None when the refusal\n"
                                "has no code, such as a file that no decoder reads. ``reason`` is\n"
                                "one word for programs, the same that the mirel command's --json\n"
                                "and the HTTP service give: 'missing', 'io', 'not_audio',\n"
                                "'not_a_hash_file', 'corrupt', 'truncated', 'too_short', 'too_long',\n"
                                "'invalid_argument', ... (docs/python.md lists them all).\n\n"
                                "Examples\n"
                                "--------\n"
                                ">>> try:\n"
                                "...     mirel.load('cut-short.mra1')\n"
                                "... except mirel.MirelError as error:\n"
                                "...     print(error, hex(error.code), error.reason)\n"
                                "cut-short.mra1: truncated: ... (invalid stream input, code 548) 0xc2b00224 truncated\n",
                                PyExc_RuntimeError, nullptr));
  if (!error) throw py::error_already_set();
  module.attr("MirelError") = error;
  py::register_exception_translator([](std::exception_ptr pending) {
    // Builds the exception object by hand, since a plain message could not carry the code and
    // reason attributes. The lambdas use error without capturing it because it is static.
    auto raise = [](char const* message, py::object code, Reason reason) {
      py::object instance = error(message);
      instance.attr("code") = code;
      instance.attr("reason") = korvane::mirel::ReasonWord(reason);
      PyErr_SetObject(error.ptr(), instance.ptr());
    };
    try {
      // An exception of a type not caught below leaves the translator again, and pybind11 then
      // offers it to the next one, so value_error and the like keep their usual translation.
      if (pending) std::rethrow_exception(pending);
    } catch (LibraryError const& failure) {
      // Without the cast to unsigned, Python would see 0xC2B00224 as a negative int.
      raise(failure.what(), py::int_(static_cast<unsigned>(failure.Code())),
            korvane::mirel::ReasonOfResult(failure.Code()));
    } catch (ReasonError const& failure) {
      raise(failure.what(), py::none(), failure.FailureReason());
    }
  });
}

}  // namespace mirel_python
