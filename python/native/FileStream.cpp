/*
 * Lets the library read and write through a C FILE that the stream owns. Finish closes it and
 * reports whether that worked; the destructor closes it when Finish was not called. With file_
 * null, Read and Write give 0, while Tell and GetLength give -1.
 */
#include "FileStream.h"

#include <sys/stat.h>
#include <unistd.h>

namespace mirel_python {

FileStream::~FileStream() {
  if (file_) std::fclose(file_);
}

int FileStream::GetDataType(mirel::DataType*, int) {
  return static_cast<int>(mirel::kAudioFormatCode);
}

int FileStream::Read(void* buffer, int length) {
  if (!file_ || length <= 0) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<size_t>(length), file_));
}

int FileStream::Write(void const* data, int length) {
  if (!file_ || length <= 0) return 0;
  return static_cast<int>(std::fwrite(data, 1, static_cast<size_t>(length), file_));
}

long long FileStream::GetLength() {
  struct stat info {};
  // A pipe or a device has no meaningful size, so its length is reported as unknown, -1.
  if (!file_ || ::fstat(::fileno(file_), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
  return info.st_size;
}

long long FileStream::Tell() { return file_ ? std::ftell(file_) : -1; }

bool FileStream::Finish() {
  if (!file_) return false;
  bool const flushed = std::fflush(file_) == 0;
  // Closed even when the flush failed, so the descriptor does not leak; file_ is then cleared to
  // keep the destructor from closing it again.
  bool const closed = std::fclose(file_) == 0;
  file_ = nullptr;
  return flushed && closed;
}

}  // namespace mirel_python
