#pragma once

#include <string>
#include <vector>

namespace korvane::mirel::catalog {

// The directory part of a path ("." when it has none).
std::string DirectoryOf(std::string const& path);

// Writers keep their temporaries beside the file they make, named
// "NAME<infix>PID-N" (optionally followed by one of `suffixes`), so that
// those a killed writer leaves can be told from a live writer's: the files
// beside `path` of that form whose process no longer runs.
std::vector<std::string> TemporariesOfGoneProcesses(std::string const& path,
                                                    std::string const& infix,
                                                    std::vector<std::string> const& suffixes = {});

}  // namespace korvane::mirel::catalog
