/*
 * Copies the bytes into a memory file and names it by a path, for readers that take a file name.
 * The path works only while the object lives and keeps the descriptor open.
 */
#include "MemoryFile.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "../common/Files.h"
#include "../common/TextEscape.h"
#include "HttpError.h"

namespace mirel_tool {

MemoryFile::MemoryFile(std::string const& bytes) {
  fd_ = memfd_create("mirel-request", MFD_CLOEXEC);
  if (fd_ < 0) throw HttpError(503, "no memory for the request body: " + SystemReason(errno), Reason::kOutOfMemory);
  std::string::size_type written = 0;
  while (written < bytes.size()) {
    ssize_t const n = write(fd_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Saved before close(), which may change errno. The descriptor is closed here because no
      // destructor runs for an object whose constructor throws.
      int const error = errno;
      close(fd_);
      throw HttpError(503, "no memory for the request body: " + SystemReason(error), Reason::kOutOfMemory);
    }
    written += static_cast<std::string::size_type>(n);
  }
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

MemoryFile::~MemoryFile() {
  if (fd_ >= 0) close(fd_);
}

std::string MemoryFile::Reason(std::string const& message) const {
  // "/proc/self/fd/9: bad header" becomes "bad header"; a message that starts otherwise is
  // returned whole.
  std::string const prefix = EscapeText(path_) + ": ";
  return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
}

}  // namespace mirel_tool
