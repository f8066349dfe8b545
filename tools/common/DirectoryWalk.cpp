/*
 * Expands directories into lists of files. Walk recurses with a path relative to the root and adds
 * what ListEntries finds to one shared DirectoryWalk, noting an unreadable directory there and
 * carrying on. ExpandDirectories runs such a walk for each directory argument and joins the
 * results in argument order.
 */
#include "DirectoryWalk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "Files.h"
#include "ToolError.h"

namespace mirel_tool {

namespace {

struct Entry {
  std::string name;
  bool directory;
};

// The visible entries of one directory, sorted by name; false with errno
// when it cannot be read.
bool ListEntries(std::string const& directory, std::vector<Entry>& entries) {
  DIR* handle = opendir(directory.c_str());
  if (!handle) return false;
  errno = 0;
  while (dirent const* item = readdir(handle)) {
    std::string name = item->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat own {};
    std::string const path = directory + "/" + name;
    // lstat looks at the link itself, so a link to a directory is not taken for one here, and the
    // stat below then drops it because its target is no regular file.
    if (lstat(path.c_str(), &own) != 0) continue;
    if (S_ISDIR(own.st_mode)) {
      entries.push_back({name, true});
      continue;
    }
    struct stat target {};  // a link counts as the file it points to
    if (stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) entries.push_back({name, false});
  }
  // Saved because closedir may change errno, which Walk reads for its message.
  int const error = errno;
  closedir(handle);
  errno = error;
  // readdir promises no order; sorting by bytes makes repeated walks agree.
  std::sort(entries.begin(), entries.end(),
            [](Entry const& a, Entry const& b) { return a.name < b.name; });
  return error == 0;
}

void Walk(std::string const& relative, DirectoryWalk& walk) {
  std::string const directory = relative.empty() ? walk.root : walk.root + "/" + relative;
  std::vector<Entry> entries;
  if (!ListEntries(directory, entries)) {
    walk.errors.push_back(FileMessage(directory, "cannot be read: " + SystemReason(errno)));
  }
  for (Entry const& entry : entries) {
    std::string const path = relative.empty() ? entry.name : relative + "/" + entry.name;
    if (entry.directory) {
      Walk(path, walk);
    } else {
      // Both lists grow together, so one index finds a file's full and relative path.
      walk.files.push_back(walk.root + "/" + path);
      walk.relative.push_back(path);
    }
  }
}

}  // namespace

bool IsDirectory(std::string const& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

DirectoryWalk WalkDirectory(std::string const& root) {
  DirectoryWalk walk;
  // Trailing slashes are removed so that joined paths get a single one: "music//" becomes "music",
  // while "/" alone is kept.
  walk.root = root;
  while (walk.root.size() > 1 && walk.root.back() == '/') walk.root.pop_back();
  if (!IsDirectory(walk.root)) FailInput(root, "is not a directory", Reason::kInvalidArgument);
  Walk("", walk);
  return walk;
}

ExpandedInputs ExpandDirectories(std::vector<std::string> const& arguments) {
  ExpandedInputs inputs;
  for (std::string const& argument : arguments) {
    // "-" is tested first, so it stays an input as given even if a directory has that name. Paths
    // that do not exist are also passed through unchanged.
    if (argument == "-" || !IsDirectory(argument)) {
      inputs.paths.push_back(argument);
      inputs.walked.push_back(false);
      inputs.relative.push_back("");
      continue;
    }
    DirectoryWalk walk = WalkDirectory(argument);
    inputs.paths.insert(inputs.paths.end(), walk.files.begin(), walk.files.end());
    // One flag per file found keeps the three per-path lists equally long; callers index them
    // together.
    inputs.walked.insert(inputs.walked.end(), walk.files.size(), true);
    inputs.relative.insert(inputs.relative.end(), walk.relative.begin(), walk.relative.end());
    inputs.errors.insert(inputs.errors.end(), walk.errors.begin(), walk.errors.end());
  }
  return inputs;
}

}  // namespace mirel_tool
