/*
 * Writes output under a temporary name and renames it over the target when complete. The
 * constructor creates the temporary file and registers its path in a global slot table; Commit
 * renames it, and the destructor removes it if that did not happen. The signal handler walks the
 * same table, whose fixed arrays and atomic states let it work without allocating or locking.
 */
#include "PendingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../common/Files.h"
#include "../common/ToolError.h"

namespace mirel_tool {

namespace {

// Temporary files in flight, readable from a signal handler: a slot is
// claimed with an atomic exchange, filled, then marked live.
constexpr int kSlots = 256;
constexpr int kPathBytes = 4096;
char gTempPaths[kSlots][kPathBytes];
std::atomic<int> gSlotState[kSlots];  // 0 free, 1 being filled, 2 live

// Returns -1 when the path is too long or no slot is free. The file can still be used and the
// destructor still removes it, but a signal does not.
int ClaimSlot(std::string const& path) {
  if (path.size() >= kPathBytes) return -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    int expected = 0;
    if (gSlotState[slot].compare_exchange_strong(expected, 1)) {
      std::memcpy(gTempPaths[slot], path.c_str(), path.size() + 1);
      // Marked live only after the copy, so the handler cannot see a half-written path.
      gSlotState[slot].store(2);
      return slot;
    }
  }
  return -1;
}

void ReleaseSlot(int slot) {
  if (slot >= 0) gSlotState[slot].store(0);
}

extern "C" void RemoveTempFilesAndExit(int signal) {
  for (int slot = 0; slot < kSlots; ++slot) {
    if (gSlotState[slot].load() == 2) unlink(gTempPaths[slot]);
  }
  // Restores the default action and raises the signal again, so the parent process sees a death by
  // that signal.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

std::string DirectoryOf(std::string const& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(std::string const& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  struct stat info {};
  if (stat(target_.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
    FailOutput(target_, "is a directory");
  // The same directory means the same file system, which rename needs.
  std::string pattern = DirectoryOf(target_) + "/." + NameOf(target_) + ".tmp-XXXXXX";
  int descriptor = mkstemp(&pattern[0]);
  if (descriptor < 0) FailOutput(target_, "cannot be written: " + SystemReason(errno));
  close(descriptor);
  tempPath_ = pattern;
  slot_ = ClaimSlot(tempPath_);
}

PendingFile::~PendingFile() {
  // Unlinks before releasing the slot, so the file is never left without an entry while it exists.
  if (!committed_) unlink(tempPath_.c_str());
  ReleaseSlot(slot_);
}

void PendingFile::Commit() {
  // mkstemp creates the file for its owner only; give it the usual mode.
  static mode_t const mask = [] {
    // The mask can be read only by setting it, so it is put back at once. With mask 022 the file
    // gets mode 0644.
    mode_t current = umask(0);
    umask(current);
    return current;
  }();
  chmod(tempPath_.c_str(), 0666 & ~mask);
  if (std::rename(tempPath_.c_str(), target_.c_str()) != 0)
    FailOutput(target_, "cannot be written: " + SystemReason(errno));
  // Set only after the rename, so a failed one leaves the temporary file for the destructor to
  // remove.
  committed_ = true;
}

void InstallInterruptCleanup() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTempFilesAndExit);
}

}  // namespace mirel_tool
