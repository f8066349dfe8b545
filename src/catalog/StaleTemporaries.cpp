/*
 * Scans the directory of a file for temporaries whose names carry a process id, and returns the
 * paths of those whose process has ended. An entry must start with the file's own name plus the
 * infix, and the rest must parse as an id and a number before the process is probed with signal 0.
 * Nothing is deleted here; that is left to the caller.
 */
#include "StaleTemporaries.h"

#include <dirent.h>
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <limits>

namespace korvane::mirel::catalog {

namespace {

// The process id of "PID-N" followed by one of `suffixes` or nothing; 0 for
// any other name.
pid_t WriterOf(std::string rest, std::vector<std::string> const& suffixes) {
  for (std::string const& suffix : suffixes) {
    // With suffix "-wal", "812-3-wal" becomes "812-3"; left on, "3-wal" would fail the digit test
    // below.
    if (rest.size() > suffix.size() &&
        rest.compare(rest.size() - suffix.size(), suffix.size(), suffix) == 0) {
      rest.resize(rest.size() - suffix.size());
      break;
    }
  }
  auto const digits = [](std::string const& text) {
    // Eighteen digits fit a long long, so std::stoll below cannot throw.
    return !text.empty() && text.size() <= 18 &&
           text.find_first_not_of("0123456789") == std::string::npos;
  };
  std::size_t const dash = rest.find('-');
  if (dash == std::string::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1)))
    return 0;
  long long const pid = std::stoll(rest.substr(0, dash));
  // Zero must not reach kill, where it means the caller's own process group.
  return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
}

// True when no process of that id runs (EPERM: one runs, of another user).
bool IsGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace

std::string DirectoryOf(std::string const& path) {
  std::size_t const slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> TemporariesOfGoneProcesses(std::string const& path,
                                                    std::string const& infix,
                                                    std::vector<std::string> const& suffixes) {
  std::string const directory = DirectoryOf(path);
  std::size_t const slash = path.rfind('/');
  std::string const prefix = path.substr(slash == std::string::npos ? 0 : slash + 1) + infix;
  std::vector<std::string> stale;
  DIR* listing = opendir(directory.c_str());
  // A directory that cannot be opened gives an empty list, not an error.
  if (!listing) return stale;
  while (dirent const* entry = readdir(listing)) {
    std::string const name = entry->d_name;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    pid_t const writer = WriterOf(name.substr(prefix.size()), suffixes);
    if (writer != 0 && IsGone(writer)) stale.push_back(directory + "/" + name);
  }
  closedir(listing);
  return stale;
}

}  // namespace korvane::mirel::catalog
