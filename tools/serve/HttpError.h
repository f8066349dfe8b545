#pragma once

#include <stdexcept>
#include <string>

namespace mirel_tool {

// A request the service answers with an error status and a message naming
// the problem; handlers throw it, and the answer is {"error": MESSAGE}.
class HttpError : public std::runtime_error {
 public:
  HttpError(int status, std::string const& message) : std::runtime_error(message), status_(status) {}
  int Status() const { return status_; }

 private:
  int status_;
};

}  // namespace mirel_tool
