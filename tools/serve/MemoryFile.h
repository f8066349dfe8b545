#pragma once

#include <string>

namespace mirel_tool {

// Bytes held in memory that the tool's decoders read as a file: an
// anonymous memory file (memfd), named by its /proc/self/fd path. Nothing
// reaches the disk, and nothing is left behind when the process ends.
class MemoryFile {
 public:
  // Throws HttpError (503) when the system gives no memory file.
  explicit MemoryFile(std::string const& bytes);
  ~MemoryFile();
  MemoryFile(MemoryFile const&) = delete;
  MemoryFile& operator=(MemoryFile const&) = delete;

  std::string const& Path() const { return path_; }
  // A message about this file ("PATH: reason") without the path: "reason".
  std::string Reason(std::string const& message) const;

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace mirel_tool
