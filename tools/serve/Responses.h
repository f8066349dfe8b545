#pragma once

#include <httplib.h>

#include <string>

#include "../common/ToolError.h"
#include "../results/Json.h"

namespace mirel_tool {

// Answers with a JSON document (application/json).
void ReplyJson(httplib::Response& response, int status, Json const& document);

// Answers {"error": MESSAGE, "reason": WORD} (results/FailureJson.h), with
// the reason of the status (ReasonOfStatus) unless one is given. A 503
// carries Retry-After, a 401 the WWW-Authenticate challenge of a bearer
// token.
void ReplyError(httplib::Response& response, int status, std::string const& message);
void ReplyError(httplib::Response& response, int status, std::string const& message, Reason reason);

// The message of an error answer that no handler wrote (a status that
// cpp-httplib itself gives, such as 404 or 414).
std::string DefaultErrorMessage(int status);

// Seconds a client told 503 should wait before it tries again.
constexpr int kRetryAfterSeconds = 1;

}  // namespace mirel_tool
