#pragma once

#include <string>

namespace mirel_tool {

// An output file that appears under its name only when it is complete: it is
// written under a temporary name in the same directory and renamed over the
// target by Commit(). Until then the target is untouched; a PendingFile that
// is destroyed without Commit() removes its temporary file, and so does an
// interrupt (SIGINT, SIGTERM, SIGHUP) once InstallInterruptCleanup() ran.
class PendingFile {
 public:
  explicit PendingFile(std::string target);
  ~PendingFile();
  PendingFile(PendingFile const&) = delete;
  PendingFile& operator=(PendingFile const&) = delete;

  std::string const& TempPath() const { return tempPath_; }
  std::string const& Target() const { return target_; }
  // Renames the temporary file to the target; throws ToolError (output).
  void Commit();

 private:
  std::string target_;
  std::string tempPath_;
  int slot_ = -1;
  bool committed_ = false;
};

void InstallInterruptCleanup();

}  // namespace mirel_tool
