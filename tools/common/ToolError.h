#pragma once

#include <stdexcept>
#include <string>

#include "TextEscape.h"

namespace mirel_tool {

// Exit statuses of the mirel command. 1 is reserved for "no match" (compare):
// every failure is 2 or above, so scripts can tell a clean "no" from a fault.
enum ExitStatus {
  kExitOk = 0,
  kExitNoMatch = 1,
  kExitUsage = 2,     // bad command line
  kExitInput = 3,     // an input could not be read, decoded or parsed
  kExitOutput = 4,    // an output could not be written
  kExitInternal = 5,  // the library refused an operation that should work
};

// A failure that ends one subcommand (or one input of it). The message is the
// complete text shown to the user: it names the file and the reason.
class ToolError : public std::runtime_error {
 public:
  ToolError(ExitStatus status, std::string const& message)
      : std::runtime_error(message), status_(status) {}
  ExitStatus Status() const { return status_; }

 private:
  ExitStatus status_;
};

// "FILE: reason", the form of every message about a file; the name is
// escaped (EscapeText), so that the message stays one line of plain text.
inline std::string FileMessage(std::string const& file, std::string const& reason) {
  return (file == "-" ? std::string("(standard input)") : EscapeText(file)) + ": " + reason;
}

[[noreturn]] inline void FailInput(std::string const& file, std::string const& reason) {
  throw ToolError(kExitInput, FileMessage(file, reason));
}
[[noreturn]] inline void FailOutput(std::string const& file, std::string const& reason) {
  throw ToolError(kExitOutput, FileMessage(file, reason));
}
[[noreturn]] inline void FailUsage(std::string const& reason) {
  throw ToolError(kExitUsage, reason);
}

}  // namespace mirel_tool
