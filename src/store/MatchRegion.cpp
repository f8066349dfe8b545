#include <mirel/store/MatchRegion.h>

namespace korvane::mirel {

// A request without answers: every key reads 0, so matching uses its
// defaults, and nothing can be set.
DataRequest::~DataRequest() = default;
long long DataRequest::GetKeyValue(char const*, int) { return 0; }
long long DataRequest::SetKeyValue(char const*, long long) { return -1; }

}  // namespace korvane::mirel
