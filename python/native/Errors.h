#pragma once

#include <mirel/core/Reason.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace mirel_python {

using Reason = korvane::mirel::Reason;

// A refusal of the library: its result code and the text it gives for it.
// Python sees it as mirel.MirelError, with the code in `.code` and its
// reason's word (ReasonOfResult) in `.reason`.
class LibraryError : public std::runtime_error {
 public:
  LibraryError(std::string const& message, int code) : std::runtime_error(message), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// A failure with a reason but no result code (mirel.MirelError, `.code`
// None, `.reason` the reason's word).
class ReasonError : public std::runtime_error {
 public:
  explicit ReasonError(std::string const& message, Reason reason = Reason::kInternal)
      : std::runtime_error(message), reason_(reason) {}
  Reason FailureReason() const { return reason_; }

 private:
  Reason reason_;
};

// The library's own text for one of its result codes.
std::string ResultText(int code);

// Throws LibraryError "WHAT (TEXT)" with the library's text for the code.
[[noreturn]] void FailResult(std::string const& what, int code);

// Throws the OSError that Python raises for a file that cannot be opened
// (FileNotFoundError, PermissionError, IsADirectoryError, ...) when `path`
// is no readable regular file. Needs the GIL.
void CheckReadableFile(std::filesystem::path const& path);

}  // namespace mirel_python
