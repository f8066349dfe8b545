#pragma once

#include <mirel/core/Reason.h>

#include <stdexcept>
#include <string>

#include "TextEscape.h"

namespace mirel_tool {

using Reason = korvane::mirel::Reason;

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

// The reason a failure of that exit status has when nothing more is known:
// a bad command line is invalid_argument, an input that cannot be read,
// decoded or parsed corrupt, an output not written io, a library fault
// internal.
Reason DefaultReason(ExitStatus status);

// A failure that ends one subcommand (or one input of it). The message is the
// complete text shown to the user: it names the file and the reason; the
// reason's word (core/Reason.h) is what --json and the service give programs.
class ToolError : public std::runtime_error {
 public:
  ToolError(ExitStatus status, std::string const& message)
      : ToolError(status, message, DefaultReason(status)) {}
  ToolError(ExitStatus status, std::string const& message, Reason reason)
      : std::runtime_error(message), status_(status), reason_(reason) {}
  ExitStatus Status() const { return status_; }
  Reason FailureReason() const { return reason_; }

 private:
  ExitStatus status_;
  Reason reason_;
};

// "FILE: reason", the form of every message about a file; the name is
// escaped (EscapeText), so that the message stays one line of plain text.
inline std::string FileMessage(std::string const& file, std::string const& reason) {
  return (file == "-" ? std::string("(standard input)") : EscapeText(file)) + ": " + reason;
}

[[noreturn]] inline void FailInput(std::string const& file, std::string const& reason,
                                   Reason why = Reason::kCorrupt) {
  throw ToolError(kExitInput, FileMessage(file, reason), why);
}
[[noreturn]] inline void FailOutput(std::string const& file, std::string const& reason,
                                    Reason why = Reason::kIo) {
  throw ToolError(kExitOutput, FileMessage(file, reason), why);
}
[[noreturn]] inline void FailUsage(std::string const& reason) {
  throw ToolError(kExitUsage, reason);
}

// The reason of a system error number: missing for ENOENT and ENOTDIR, full
// for ENOSPC and EDQUOT, io for the others.
Reason ReasonOfErrno(int error);

}  // namespace mirel_tool
