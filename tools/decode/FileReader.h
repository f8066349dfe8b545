#pragma once

#include <string>
#include <vector>

struct AVIOContext;

namespace mirel_tool {

// The bytes of one input: a file opened by its name, or standard input ("-")
// as it comes, a pipe as well as a redirected file. Names are opened as
// files and nothing else, so no name can point the decoder at a device,
// a network address or another program, unless the caller asks for a
// network address (a monitored broadcast): then an http://, https:// or
// icecast:// address is read through FFmpeg's own protocols, as a pipe.
class FileReader {
 public:
  // Throws ToolError (input) naming the file when it cannot be opened. With
  // `networkTimeout` > 0 a network address is taken too, and a read that
  // waits longer than that many seconds fails.
  explicit FileReader(std::string const& path, double networkTimeout = 0.0);
  ~FileReader();
  FileReader(FileReader const&) = delete;
  FileReader& operator=(FileReader const&) = delete;

  // Up to `size` bytes; 0 at the end, -1 on a read error (then Error() tells).
  long Read(unsigned char* buffer, long size);
  // Moves to byte `offset` from the start; false when the input is a pipe or
  // the move fails.
  bool SeekTo(long long offset);
  // Skips `count` bytes, by seeking when possible and by reading otherwise;
  // false when the input ends first.
  bool Skip(long long count);

  // Up to `size` bytes from byte `offset`, without moving the position: any
  // part of a seekable file; of a pipe, what lies in its first or its last
  // 64 KiB read so far (enough for container headers and endings).
  long ReadAt(long long offset, unsigned char* buffer, long size);

  bool Seekable() const { return seekable_; }
  long long Size() const { return size_; }  // -1 when unknown (a pipe)
  // The size, or for a pipe the bytes read so far (all of them at its end).
  long long Length() const { return size_ >= 0 ? size_ : position_; }
  long long Position() const { return position_; }
  // Bytes at the end of what was read that ReadAt can still give: all of a
  // seekable file, at least kKeptBytes of a pipe (once it has passed that many).
  long long KeptEnd() const {
    return seekable_ ? Length() : static_cast<long long>(tail_.size());
  }
  std::string const& Error() const { return error_; }

  static constexpr long kKeptBytes = 1 << 16;

 private:
  void Keep(unsigned char const* bytes, size_t count);
  void OpenNetwork(std::string const& address, double timeout);

  AVIOContext* network_ = nullptr;
  int fd_ = -1;
  bool owned_ = false;
  bool seekable_ = false;
  long long size_ = -1;
  long long position_ = 0;
  std::string error_;
  std::vector<unsigned char> head_;  // a pipe's first bytes
  std::vector<unsigned char> tail_;  // a pipe's last bytes, up to twice kKeptBytes
};

}  // namespace mirel_tool
