/*
 * Writes a failure as the members "error" and "reason"; FailureJson starts an empty object and
 * leaves both to AddFailure.
 */
#include "FailureJson.h"

namespace mirel_tool {

Json FailureJson(std::string const& message, Reason reason) {
  Json json;
  AddFailure(json, message, reason);
  return json;
}

void AddFailure(Json& object, std::string const& message, Reason reason) {
  object["error"] = message;
  object["reason"] = korvane::mirel::ReasonWord(reason);
}

}  // namespace mirel_tool
