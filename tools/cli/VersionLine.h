#pragma once

#include <string>

#include "../common/MirelNames.h"

namespace mirel_tool {

// "mirel VERSION (build NUMBER, INFO)", from the library.
inline std::string VersionLine() {
  return std::string("mirel ") + mirel::GetVersion() + " (build " + mirel::GetBuildNumber() + ", " +
         mirel::GetBuildInfo() + ")";
}

}  // namespace mirel_tool
