#pragma once

#include <string>
#include <vector>

namespace mirel_tool {

// The files under a directory, for commands that take whole collections
// (-r): every regular file (or link to one) in it and in its
// subdirectories, in name order, directory by directory. Hidden entries
// (names starting with '.') are left out, and links to directories are not
// followed, so a walk never loops.
struct DirectoryWalk {
  std::string root;                  // the directory as given
  std::vector<std::string> files;    // root + "/" + relative path
  std::vector<std::string> relative; // the path of each file below root
  std::vector<std::string> errors;   // "DIR: reason" for directories that could not be read
};

// Throws ToolError (input) when `root` itself is not a readable directory.
DirectoryWalk WalkDirectory(std::string const& root);

// True when `path` names a directory (following links).
bool IsDirectory(std::string const& path);

// The inputs of a command that takes -r: the arguments as given, each
// directory among them replaced by the files below it.
struct ExpandedInputs {
  std::vector<std::string> paths;
  std::vector<bool> walked;           // per path: found in a directory
  std::vector<std::string> relative;  // per path: below its directory ("" when given)
  std::vector<std::string> errors;    // directories that could not be read
};
ExpandedInputs ExpandDirectories(std::vector<std::string> const& arguments);

}  // namespace mirel_tool
