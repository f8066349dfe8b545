#pragma once

#include <stdexcept>
#include <string>

#include "../common/ToolError.h"

namespace mirel_tool {

// The reason an error status has when the handler names none: 400
// invalid_argument, 401 unauthorized, 403 forbidden, 404 not_found, 408
// timeout, 409 and 412 name_taken, 413 too_large, 503 busy, 507 full, ...
Reason ReasonOfStatus(int status);

// A request the service answers with an error status, a message naming the
// problem and its reason; handlers throw it, and the answer is
// {"error": MESSAGE, "reason": WORD}.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, std::string const& message) : HttpError(status, message, ReasonOfStatus(status)) {}
  HttpError(int status, std::string const& message, Reason reason)
      : std::runtime_error(message), status_(status), reason_(reason) {}
  int Status() const { return status_; }
  Reason FailureReason() const { return reason_; }

 private:
  int status_;
  Reason reason_;
};

}  // namespace mirel_tool
