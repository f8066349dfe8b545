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

#include "Files.h"
#include "ToolError.h"

namespace mirel_tool {

namespace {

// Temporary files in flight, readable from a signal handler: a slot is
// claimed with an atomic exchange, filled, then marked live.
constexpr int kSlots = 256;
constexpr int kPathBytes = 4096;
char gTempPaths[kSlots][kPathBytes];
std::atomic<int> gSlotState[kSlots];  // 0 free, 1 being filled, 2 live

int ClaimSlot(std::string const& path) {
  if (path.size() >= kPathBytes) return -1;
  for (int slot = 0; slot < kSlots; ++slot) {
    int expected = 0;
    if (gSlotState[slot].compare_exchange_strong(expected, 1)) {
      std::memcpy(gTempPaths[slot], path.c_str(), path.size() + 1);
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

// `path` with symbolic links in its last part followed to the file they name
// (which need not exist yet). Links in the directories are the system's to
// follow.
std::string FollowLinks(std::string const& target) {
  constexpr int kMaxLinks = 40;  // as the kernel allows
  std::string path = target;
  for (int hops = 0;; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
    if (hops == kMaxLinks) FailOutput(target, "cannot be written: " + SystemReason(ELOOP));
    std::string link(static_cast<size_t>(info.st_size > 0 ? info.st_size : 4095) + 1, '\0');
    ssize_t length = readlink(path.c_str(), &link[0], link.size());
    if (length < 0) FailOutput(target, "cannot be written: " + SystemReason(errno), ReasonOfErrno(errno));
    link.resize(static_cast<size_t>(length));
    path = link[0] == '/' ? link : DirectoryOf(path) + "/" + link;
  }
}

// ".NAME.tmp-XXXXXX", with NAME cut so that the whole fits where NAME does.
std::string TemporaryPattern(std::string const& path) {
  std::string const directory = DirectoryOf(path);
  std::string const suffix = ".tmp-XXXXXX";
  long longest = pathconf(directory.c_str(), _PC_NAME_MAX);
  if (longest <= 0) longest = 255;
  std::string name = NameOf(path);
  size_t const room = static_cast<size_t>(longest) - 1 - suffix.size();
  if (name.size() > room) name.resize(room);
  return directory + "/." + name + suffix;
}

mode_t NewFileMode() {
  static mode_t const mask = [] {
    mode_t current = umask(0);
    umask(current);
    return current;
  }();
  return 0666 & ~mask;
}

}  // namespace

PendingFile::PendingFile(std::string target) : target_(std::move(target)) {
  struct stat info {};
  if (stat(target_.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) FailOutput(target_, "is a directory");
    // Through the name as given: the system follows links the tool could
    // not (/dev/stdout to a pipe).
    if (!S_ISREG(info.st_mode)) {
      direct_ = true;
      writePath_ = target_;
      return;
    }
    replaces_ = true;
    mode_ = info.st_mode & 07777;
    owner_ = info.st_uid;
    group_ = info.st_gid;
  } else if (errno != ENOENT) {
    FailOutput(target_, "cannot be written: " + SystemReason(errno), ReasonOfErrno(errno));
  }
  finalPath_ = FollowLinks(target_);
  MakeTemporaryFile();
}

void PendingFile::MakeTemporaryFile() {
  std::string pattern = TemporaryPattern(finalPath_);
  int descriptor = mkstemp(&pattern[0]);
  if (descriptor < 0) FailOutput(target_, "cannot be written: " + SystemReason(errno), ReasonOfErrno(errno));
  close(descriptor);
  writePath_ = pattern;
  slot_ = ClaimSlot(writePath_);
}

PendingFile::~PendingFile() {
  if (!committed_ && !direct_) unlink(writePath_.c_str());
  ReleaseSlot(slot_);
}

// mkstemp makes a file for its owner only: a new file gets the usual mode,
// a replacing one the mode and owner of the file it replaces. Changing the
// owner needs privileges; without them the file stays the writer's.
void PendingFile::TakeOverAttributes() const {
  if (!replaces_) {
    chmod(writePath_.c_str(), NewFileMode());
    return;
  }
  bool const ownerKept = chown(writePath_.c_str(), owner_, group_) == 0;
  static_cast<void>(ownerKept);
  chmod(writePath_.c_str(), mode_);
}

void PendingFile::Commit() {
  if (!direct_) {
    TakeOverAttributes();
    if (std::rename(writePath_.c_str(), finalPath_.c_str()) != 0)
      FailOutput(target_, "cannot be written: " + SystemReason(errno), ReasonOfErrno(errno));
  }
  committed_ = true;
}

void InstallInterruptCleanup() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTempFilesAndExit);
}

}  // namespace mirel_tool
