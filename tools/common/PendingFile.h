#pragma once

#include <sys/types.h>

#include <string>

namespace mirel_tool {

// An output file that appears under its name only when it is complete: it is
// written under a temporary name in the target's directory and renamed over
// the target by Commit(). Until then the target is untouched; a PendingFile
// that is destroyed without Commit() removes its temporary file, and so does
// an interrupt (SIGINT, SIGTERM, SIGHUP) once InstallInterruptCleanup() ran.
//
// A symbolic link is written through: the file it points to is replaced (or
// made), the link stays. A file that is replaced keeps its mode and, where
// the system allows it, its owner. A target that is not a regular file (a
// device such as /dev/null, a pipe) is written directly, since there is no
// file to replace.
class PendingFile {
 public:
  explicit PendingFile(std::string target);
  ~PendingFile();
  PendingFile(PendingFile const&) = delete;
  PendingFile& operator=(PendingFile const&) = delete;

  // Where to write: the temporary file, or the target itself when it is not
  // a regular file.
  std::string const& WritePath() const { return writePath_; }
  std::string const& Target() const { return target_; }
  // Puts the written file in place; throws ToolError (output).
  void Commit();

 private:
  void MakeTemporaryFile();
  void TakeOverAttributes() const;

  std::string target_;     // as given, for messages
  std::string finalPath_;  // the target with symbolic links followed
  std::string writePath_;
  bool direct_ = false;
  bool replaces_ = false;  // an existing regular file is replaced
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  int slot_ = -1;
  bool committed_ = false;
};

void InstallInterruptCleanup();

}  // namespace mirel_tool
