#pragma once

#include <httplib.h>

#include <string>

#include "../results/Json.h"

namespace mirel_tool {

// Answers with a JSON document (application/json).
void ReplyJson(httplib::Response& response, int status, Json const& document);

// Answers {"error": MESSAGE}. A 503 carries Retry-After, a 401 the
// WWW-Authenticate challenge of a bearer token.
void ReplyError(httplib::Response& response, int status, std::string const& message);

// The message of an error answer that no handler wrote (a status that
// cpp-httplib itself gives, such as 404 or 414).
std::string DefaultErrorMessage(int status);

// Seconds a client told 503 should wait before it tries again.
constexpr int kRetryAfterSeconds = 1;

}  // namespace mirel_tool
