/*
 * File helpers shared by the commands: checks on inputs before work starts, directories made for
 * outputs, and a final check that standard output was written. Failures mostly leave as exceptions
 * through the Fail functions, while ReadFilePrefix reports one only as an empty string.
 */
#include "Files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "TextEscape.h"
#include "ToolError.h"

namespace mirel_tool {

std::string SystemReason(int error) { return std::strerror(error); }

long long CheckInputFile(std::string const& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) FailInput(path, SystemReason(errno), ReasonOfErrno(errno));
  if (S_ISDIR(info.st_mode)) FailInput(path, "is a directory, not a file", Reason::kInvalidArgument);
  // stat succeeds without read permission on the file, so only opening it shows whether it can be
  // read.
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) FailInput(path, "cannot be read: " + SystemReason(errno), ReasonOfErrno(errno));
  std::fclose(file);
  if (S_ISREG(info.st_mode) && info.st_size == 0) FailInput(path, "empty file", Reason::kTooShort);
  // -1 stands for "size unknown", since pipes and devices have no meaningful st_size.
  return S_ISREG(info.st_mode) ? static_cast<long long>(info.st_size) : -1;
}

std::string ReadFilePrefix(std::string const& path, int count) {
  // count must not be negative, as the cast would make it a huge size; a shorter file yields fewer
  // bytes.
  std::string bytes(static_cast<size_t>(count), '\0');
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return std::string();
  size_t got = std::fread(&bytes[0], 1, bytes.size(), file);
  std::fclose(file);
  bytes.resize(got);
  return bytes;
}

void FinishStandardOutput() {
  // ferror also catches an earlier failed write that leaves this flush nothing to do.
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    throw ToolError(kExitOutput, "standard output: write error");
}

void MakeDirectories(std::string const& directory) {
  // The added slash makes the last component count as a parent too.
  MakeParentDirectories(directory + "/");
}

void MakeParentDirectories(std::string const& path) {
  // Starts at 1 to pass over a leading '/'. "a/b/c.txt" makes "a", then "a/b", and leaves the file
  // name alone.
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    std::string const directory = path.substr(0, slash);
    if (directory.empty() || directory.back() == '/') continue;
    if (mkdir(directory.c_str(), 0777) != 0 && errno != EEXIST)
      FailOutput(directory, "cannot be made: " + SystemReason(errno));
  }
}

void RefuseOutputOverInput(std::string const& output, std::vector<std::string> const& inputs) {
  struct stat target {};
  // An output that does not exist yet, or is a device such as /dev/null, cannot overwrite an
  // input.
  if (stat(output.c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return;
  for (std::string const& input : inputs) {
    struct stat source {};
    if (input == "-" || stat(input.c_str(), &source) != 0) continue;
    // Device and inode together identify a file, so hard links, symbolic links and other spellings
    // of the path are caught.
    if (source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
      FailUsage(FileMessage(output, "is also the input " + EscapeText(input) +
                                        "; writing it would destroy the input"));
    }
  }
}

std::string BaseNameWithoutExtension(std::string const& path) {
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  size_t dot = name.find_last_of('.');
  // A leading dot is no extension: ".profile" stays whole, while "a.tar.gz" becomes "a.tar".
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return name;
}

}  // namespace mirel_tool
