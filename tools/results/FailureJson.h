#pragma once

#include <string>

#include "../common/ToolError.h"
#include "Json.h"

namespace mirel_tool {

// Failures as JSON, the same in the command's --json output and in the
// service's error bodies: the message for people under "error", the word of
// its reason (core/Reason.h) for programs under "reason".

// {"error": MESSAGE, "reason": WORD}
Json FailureJson(std::string const& message, Reason reason);

// Adds "error" and "reason" to an object that names the input (a query's
// or a file's result that failed).
void AddFailure(Json& object, std::string const& message, Reason reason);

}  // namespace mirel_tool
