#pragma once

#include <string>
#include <vector>

namespace mirel_tool {

// Size in bytes of a readable regular file. Throws ToolError (input) naming
// the file when it does not exist, is a directory, cannot be opened for
// reading or is empty, with the system's own reason.
long long CheckInputFile(std::string const& path);

// The first `count` bytes of a file (fewer when it is shorter).
std::string ReadFilePrefix(std::string const& path, int count);

// The unsigned 32-bit little-endian number at `p`.
inline unsigned ReadLittle32(unsigned char const* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<unsigned>(p[3]) << 24;
}

// The text of an errno value, as the C library words it.
std::string SystemReason(int error);

// Flushes standard output and throws ToolError (output) when anything
// written to it, now or earlier, failed to reach it.
void FinishStandardOutput();

// Creates `directory` and those above it that do not exist yet (mkdir -p);
// throws ToolError (output) naming the one that fails.
void MakeDirectories(std::string const& directory);

// Creates the directories above `path` that do not exist yet (mkdir -p of
// its parent); throws ToolError (output) naming the one that fails.
void MakeParentDirectories(std::string const& path);

// Throws a usage error when `output` is an existing regular file that is
// also one of `inputs` (the same device and inode, however it is named):
// writing it would destroy the input. Standard input ("-") is never one.
void RefuseOutputOverInput(std::string const& output, std::vector<std::string> const& inputs);

// The file name without its directory and last extension ("a/b.flac" -> "b").
std::string BaseNameWithoutExtension(std::string const& path);

}  // namespace mirel_tool
