/*
 * Fills HTTP responses with JSON, for results as for errors. The shorter ReplyError derives the
 * reason from the status and calls the longer one, which adds the headers that 503 and 401 call
 * for, then hands the document from FailureJson to ReplyJson to set status and body.
 * DefaultErrorMessage only supplies text and touches no response.
 */
#include "Responses.h"

#include "../results/FailureJson.h"
#include "HttpError.h"

namespace mirel_tool {

void ReplyJson(httplib::Response& response, int status, Json const& document) {
  response.status = status;
  response.set_content(JsonText(document, -1) + "\n", "application/json");
}

void ReplyError(httplib::Response& response, int status, std::string const& message) {
  ReplyError(response, status, message, ReasonOfStatus(status));
}

void ReplyError(httplib::Response& response, int status, std::string const& message, Reason reason) {
  // Both headers follow from the status alone, so a caller that passes its own reason gets them
  // too.
  if (status == 503) response.set_header("Retry-After", std::to_string(kRetryAfterSeconds));
  if (status == 401) response.set_header("WWW-Authenticate", "Bearer realm=\"mirel\"");
  ReplyJson(response, status, FailureJson(message, reason));
}

std::string DefaultErrorMessage(int status) {
  switch (status) {
    case 400:
      return "the request is not well-formed HTTP";
    case 404:
      return "no such resource (see /v1/tracks, /v1/identify, /v1/stats, /healthz)";
    case 405:
      return "the method is not allowed on this resource";
    case 408:
      return "the request did not arrive in time";
    case 413:
      return "the body is larger than the service takes";
    case 414:
      return "the request's path is too long";
    case 416:
      return "the range is not satisfiable";
    case 417:
      return "the expectation cannot be met";
    case 503:
      // The same constant feeds the Retry-After header, so text and header name the same wait.
      return "the service is busy; try again after " + std::to_string(kRetryAfterSeconds) + " s";
    default:
      return "the request cannot be served (status " + std::to_string(status) + ")";
  }
}

}  // namespace mirel_tool
