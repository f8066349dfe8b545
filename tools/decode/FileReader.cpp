/*
 * Gives the decoder one view of named files, standard input and, when asked for, network streams.
 * The constructor settles which kind it has, and later calls branch on network_ and seekable_.
 * Regular files are sought and read again through the descriptor, while the bytes of other inputs
 * pass through Keep, whose head and tail buffers let ReadAt look back. position_ has to stay in
 * step with the source, because Skip and the pipe side of ReadAt compute from it.
 */
#include "FileReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "../common/Files.h"
#include "../common/ToolError.h"
#include "AudioInput.h"

namespace mirel_tool {

namespace {

// FFmpeg reads a stream from an Icecast server over HTTP; icecast:// is
// the address a source sends to, and a listener reads the same mount.
std::string HttpAddress(std::string const& address) {
  std::string const icecast = "icecast://";
  if (address.rfind(icecast, 0) != 0) return address;
  return "http://" + address.substr(icecast.size());
}

}  // namespace

void FileReader::OpenNetwork(std::string const& address, double timeout) {
  static std::once_flag networkReady;
  std::call_once(networkReady, [] { avformat_network_init(); });  // TLS for https://
  AVDictionary* options = nullptr;
  // Both options count in microseconds, so 2.5 s becomes 2500000. avio_open2 leaves the options it
  // did not use in the dictionary, which is why it is freed whether or not the open succeeds.
  av_dict_set_int(&options, "rw_timeout", static_cast<int64_t>(timeout * 1e6), 0);
  av_dict_set_int(&options, "timeout", static_cast<int64_t>(timeout * 1e6), 0);
  av_dict_set(&options, "icy", "0", 0);  // no title metadata inside the audio bytes
  int const result = avio_open2(&network_, HttpAddress(address).c_str(), AVIO_FLAG_READ, nullptr, &options);
  av_dict_free(&options);
  if (result < 0) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(result, text, sizeof text);
    network_ = nullptr;
    FailInput(address, std::string("cannot be read: ") + text);
  }
}

FileReader::FileReader(std::string const& path, double networkTimeout) {
  if (networkTimeout > 0.0 && IsNetworkAddress(path)) {
    OpenNetwork(path, networkTimeout);
    return;
  }
  if (path == "-") {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) FailInput(path, "cannot be read: " + SystemReason(errno), ReasonOfErrno(errno));
    owned_ = true;
  }
  struct stat info {};
  // Redirected input may start in the middle of a file, so position_ takes the descriptor's own
  // offset instead of 0. Anything but a regular file keeps seekable_ false and size_ at -1, and is
  // handled as a pipe.
  if (fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) {
    off_t here = lseek(fd_, 0, SEEK_CUR);
    seekable_ = here >= 0;
    position_ = here >= 0 ? here : 0;
    size_ = info.st_size;
  }
}

FileReader::~FileReader() {
  if (network_) avio_closep(&network_);
  if (owned_) close(fd_);
}

long FileReader::Read(unsigned char* buffer, long size) {
  if (network_) {
    // A partial read returns what has arrived instead of waiting for a full buffer, which suits a
    // live stream. The cap of 1 MiB keeps the size within int.
    int const got = avio_read_partial(network_, buffer, static_cast<int>(std::min<long>(size, 1 << 20)));
    if (got == AVERROR_EOF || got == 0) return 0;
    if (got < 0) {
      char text[AV_ERROR_MAX_STRING_SIZE] = {};
      av_strerror(got, text, sizeof text);
      error_ = text;
      return -1;
    }
    Keep(buffer, static_cast<size_t>(got));
    position_ += got;
    return got;
  }
  for (;;) {
    ssize_t got = read(fd_, buffer, static_cast<size_t>(size));
    if (got >= 0) {
      if (!seekable_) Keep(buffer, static_cast<size_t>(got));
      position_ += got;
      return static_cast<long>(got);
    }
    if (errno == EINTR) continue;
    error_ = SystemReason(errno);
    return -1;
  }
}

// A pipe cannot be read again: its first and last bytes are kept as they
// pass, for the checks of a container's header and ending.
void FileReader::Keep(unsigned char const* bytes, size_t count) {
  if (head_.size() < static_cast<size_t>(kKeptBytes)) {
    size_t const room = static_cast<size_t>(kKeptBytes) - head_.size();
    head_.insert(head_.end(), bytes, bytes + std::min(room, count));
  }
  tail_.insert(tail_.end(), bytes, bytes + count);
  // Trimming waits for twice kKeptBytes so that the move to the front happens at most once per 64
  // KiB of input, not on each read.
  if (tail_.size() > 2 * static_cast<size_t>(kKeptBytes))
    tail_.erase(tail_.begin(), tail_.end() - kKeptBytes);
}

long FileReader::ReadAt(long long offset, unsigned char* buffer, long size) {
  if (offset < 0 || size <= 0) return 0;
  if (seekable_) {
    for (;;) {
      ssize_t got = pread(fd_, buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
      if (got >= 0) return static_cast<long>(got);
      if (errno != EINTR) return 0;
    }
  }
  long long const tailStart = position_ - static_cast<long long>(tail_.size());
  std::vector<unsigned char> const* kept = nullptr;
  long long start = 0;
  // The head serves a request that lies wholly inside it; otherwise the tail serves one that
  // starts inside the tail, cut at position_. After five reads of 32768 bytes position_ is 163840
  // and the tail starts at 98304, so 100000 bytes from offset 100000 give 63840. A short pipe is
  // still whole in the tail, so asking for 4096 of its 1000 bytes gives 1000.
  if (offset + size <= static_cast<long long>(head_.size())) {
    kept = &head_;
  } else if (offset >= tailStart && offset < position_) {
    kept = &tail_;
    start = tailStart;
  }
  if (!kept) return 0;
  long const count =
      static_cast<long>(std::min<long long>(size, start + static_cast<long long>(kept->size()) - offset));
  std::copy_n(kept->begin() + (offset - start), count, buffer);
  return count;
}

bool FileReader::SeekTo(long long offset) {
  if (!seekable_ || offset < 0) return false;
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return false;
  position_ = offset;
  return true;
}

bool FileReader::Skip(long long count) {
  // lseek accepts a target past the end, so the size is checked first: at 900 of 1000 bytes,
  // skipping 200 fails and the position stays.
  if (seekable_) return position_ + count <= size_ && SeekTo(position_ + count);
  std::vector<unsigned char> scratch(1 << 16);
  while (count > 0) {
    // Going through Read also hands the skipped bytes to Keep, so ReadAt can still find them.
    long got = Read(scratch.data(), static_cast<long>(std::min<long long>(count, 1 << 16)));
    if (got <= 0) return false;
    count -= got;
  }
  return true;
}

}  // namespace mirel_tool
