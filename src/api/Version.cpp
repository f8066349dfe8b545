#include <mirel/api/Version.h>

// Both texts come from the one compilation of this file, so they always
// name the same moment.
#define MIREL_BUILD_DATE_TIME __DATE__ " " __TIME__

namespace korvane::mirel {

namespace {
constexpr char const kBuildTimestamp[] = MIREL_BUILD_DATE_TIME;
constexpr char const kBuildInfo[] = MIREL_BUILD_DATE_TIME ", math:double";
}  // namespace

char const* MIREL_BUILD_TIMESTAMP = kBuildTimestamp;

char const* GetVersion() { return "0.0.1"; }
char const* GetBuildNumber() { return "69"; }
char const* GetBuildInfo() { return kBuildInfo; }

}  // namespace korvane::mirel
