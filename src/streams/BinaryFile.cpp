#include <mirel/streams/BinaryFile.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <mirel/api/ClassFactory.h>
#include <mirel/core/TraceCounter.h>
#include "StdioTransfer.h"

namespace korvane::mirel {

namespace {

constexpr int kModeLength = 32;
constexpr int kModeCopyBound = 30;

// The mode handed to fopen: the given mode (or "rb") with a "b" behind it,
// which standard I/O ignores when the mode already has one.
void BuildOpenMode(char (&built)[kModeLength], char const* mode) {
  std::memset(built, 0, sizeof built);
  std::strncpy(built, (mode != nullptr && mode[0] != '\0') ? mode : "rb", kModeCopyBound);
  std::strcat(built, "b");
}

}  // namespace

BinaryFile::BinaryFile(char const* path, char const* mode)
    : retainCount(0),
      name{},
      file(nullptr),
      bytesWritten(0),
      bufferSize(0),
      writeCount(0),
      readCount(0),
      writeBuffer(nullptr),
      readBuffer(nullptr),
      formatCode(-1) {
  if (path != nullptr && path[0] != '\0') BinaryFile::Open(path, mode, 0);
}

BinaryFile::~BinaryFile() { BinaryFile::Close(); }

int BinaryFile::Retain() { return TraceCounterIncrement(&retainCount, "BinaryFile", 103); }

int BinaryFile::Release() {
  int const count = TraceCounterDecrement(&retainCount, "BinaryFile", 108);
  if (count == 0) delete this;
  return count;
}

int BinaryFile::Render(DataType const*, long long, void const* data, int length, long long) {
  return Write(data, length);
}

int BinaryFile::GetDataType(DataType* type, int) {
  if (type != nullptr) {
    std::memset(type, 0, sizeof *type);
    type->kind = formatCode;
  }
  return formatCode;
}

// Opening a stream that already has a file open closes that file first, so
// its pending bytes are written out and it is not left open. A positive
// buffer size kept across Close gets its buffers back here.
int BinaryFile::Open(char const* path, char const* mode, int) {
  if (file != nullptr) Close();
  bytesWritten = 0;
  writeCount = 0;
  readCount = 0;
  if (path != nullptr && path[0] != '\0' && !StoreName(path)) {
    formatCode = -1;
    return 0;
  }
  if (name[0] == '\0') {
    formatCode = -1;
    return 0;
  }
  char built[kModeLength];
  BuildOpenMode(built, mode);
  file = std::fopen(name, built);
  if (ClassFactory* factory = GetClassFactory(nullptr, 0)) formatCode = factory->GetDataType(name, 0);
  if (file != nullptr && bufferSize > 0) RestoreBuffers();
  return file != nullptr ? 1 : 0;
}

int BinaryFile::Close() {
  Flush();
  bytesWritten = 0;
  SystemClose();
  FreeBuffers();
  return 1;
}

int BinaryFile::Read(void* buffer, int length) {
  if (length <= 0) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  int const held = TakeHeldBytes(out, length);
  if (readCount > 0 || held == length) return held;
  int const remaining = length - held;
  if (!Buffered()) return held + SystemRead(out + held, remaining);
  return held + ReadBuffered(out + held, remaining);
}

int BinaryFile::Write(void const* data, int length) {
  if (length <= 0) return 0;
  auto const* in = static_cast<unsigned char const*>(data);
  if (!Buffered()) return AddWritten(SystemWrite(in, length));
  return WriteBuffered(in, length);
}

char const* BinaryFile::GetName() { return name; }

long long BinaryFile::GetLength() {
  if (file == nullptr) return 0;
  if (bytesWritten >= 1) return bytesWritten;
  std::fpos_t saved;
  if (std::fgetpos(file, &saved) != 0) return 0;
  std::fseek(file, 0, SEEK_END);
  long const end = std::ftell(file);
  std::fsetpos(file, &saved);
  return end;
}

int BinaryFile::SetDataSink(DataObject*, int) { return -1; }
int BinaryFile::Process(int) { return -1; }

// An explicit position empties the buffers: read-ahead is dropped, but bytes
// waiting in the write buffer go out first (one zero-padded block, as Flush
// writes them), so nothing written is lost.
long long BinaryFile::Seek(long long position) {
  if (file == nullptr) return -1;
  long long target = position;
  if (position == -1) {
    target = bytesWritten;
  } else {
    Flush();
    readCount = 0;
  }
  if (target < 0 || target > LONG_MAX) return -1;
  std::fseek(file, static_cast<long>(target), SEEK_SET);
  return std::ftell(file) == target ? target : -1;
}

// Tell and Skip work on the logical position, the place of the next byte the
// caller reads or writes: the FILE stream's position, less the read-ahead
// still held, plus the bytes waiting in the write buffer. Unbuffered this is
// the FILE stream's own position; buffered it keeps Skip(0) a no-op for the
// caller and Skip(n) moving exactly n bytes past what was read or written.
long long BinaryFile::Tell() {
  if (file == nullptr) return -1;
  return LogicalPosition();
}

int BinaryFile::Skip(int count) {
  if (file == nullptr) return 0;
  long long const here = LogicalPosition();
  if (here < 0) return -1;
  return static_cast<int>(Seek(here + count));
}

int BinaryFile::Flush() {
  if (writeCount == 0 || bufferSize == 0) return 0;
  std::memset(writeBuffer + writeCount, 0, static_cast<std::size_t>(bufferSize - writeCount));
  writeCount = 0;
  return Write(writeBuffer, bufferSize);
}

// A new size writes the pending bytes out before the buffers are emptied.
// When a buffer of the asked size cannot be had the stream falls back to
// unbuffered transfers and the result says so (0).
int BinaryFile::SetBufferSize(int size) {
  if (size != bufferSize) {
    Flush();
    FreeBuffers();
  }
  bufferSize = size >= 0 ? size : kDefaultBufferSize;
  if (bufferSize > 0) RestoreBuffers();
  return bufferSize;
}

int BinaryFile::SystemRead(void* buffer, int length) { return StdioRead(file, buffer, length); }

int BinaryFile::SystemWrite(void const* data, int length) { return StdioWrite(file, data, length); }

int BinaryFile::SystemFlush() {
  if (file == nullptr) return 0;
  return std::fflush(file) == 0 ? 1 : 0;
}

int BinaryFile::SystemClose() {
  if (file == nullptr) return 1;
  int const closed = std::fclose(file);
  file = nullptr;
  return closed == 0 ? 1 : 0;
}

// A path of more than 259 characters does not fit: it is refused, and the
// stored name is cleared, rather than cut, since a cut path names another
// file (writing there would overwrite it).
bool BinaryFile::StoreName(char const* path) {
  if (path == name) return true;
  if (std::strlen(path) > size_t(kNameLength - 1)) {
    std::memset(name, 0, sizeof name);
    return false;
  }
  std::strncpy(name, path, kNameLength - 1);
  name[kNameLength - 1] = '\0';
  return true;
}

void BinaryFile::FreeBuffers() {
  std::free(writeBuffer);
  writeBuffer = nullptr;
  writeCount = 0;
  std::free(readBuffer);
  readBuffer = nullptr;
  readCount = 0;
}

// Allocates whichever buffer is missing. Without both buffers the stream
// goes unbuffered instead of copying through a null block.
bool BinaryFile::RestoreBuffers() {
  auto const bytes = static_cast<std::size_t>(bufferSize);
  if (writeBuffer == nullptr) writeBuffer = static_cast<unsigned char*>(std::malloc(bytes));
  if (readBuffer == nullptr) readBuffer = static_cast<unsigned char*>(std::malloc(bytes));
  if (writeBuffer != nullptr && readBuffer != nullptr) return true;
  FreeBuffers();
  bufferSize = 0;
  return false;
}

bool BinaryFile::Buffered() {
  if (bufferSize <= 0) return false;
  return (writeBuffer != nullptr && readBuffer != nullptr) || RestoreBuffers();
}

long long BinaryFile::LogicalPosition() {
  long const system = std::ftell(file);
  if (system < 0) return -1;
  return static_cast<long long>(system) + writeCount - readCount;
}

int BinaryFile::AddWritten(int accepted) {
  bytesWritten += accepted;
  return accepted;
}

int BinaryFile::WriteBuffered(unsigned char const* data, int length) {
  int const blockBytes = bufferSize;
  int taken = 0;
  int remaining = length;
  if (writeCount > 0) {
    int const moved = std::min(length, blockBytes - writeCount);
    std::memcpy(writeBuffer + writeCount, data, static_cast<std::size_t>(moved));
    writeCount += moved;
    if (writeCount < blockBytes) return length;
    if (AddWritten(SystemWrite(writeBuffer, blockBytes)) > 0) taken += moved;
    writeCount = 0;
    data += moved;
    remaining -= moved;
  }
  int const tail = remaining % blockBytes;
  int const blocks = remaining - tail;
  std::memcpy(writeBuffer, data + blocks, static_cast<std::size_t>(tail));
  writeCount = tail;
  taken += tail;
  if (blocks > 0) taken += AddWritten(SystemWrite(data, blocks));
  return taken;
}

int BinaryFile::ReadBuffered(unsigned char* buffer, int length) {
  int const blockBytes = bufferSize;
  int const tail = length % blockBytes;
  int const blocks = length - tail;
  int got = 0;
  if (blocks > 0) {
    got = SystemRead(buffer, blocks);
    if (got < blocks) return got;  // end of the file
  }
  if (tail == 0) return got;
  int const block = SystemRead(readBuffer, blockBytes);
  if (block <= 0) return got;
  readCount = block;
  return got + TakeHeldBytes(buffer + got, tail);
}

// Hands over held read-ahead bytes from the front; the rest stay in order.
int BinaryFile::TakeHeldBytes(unsigned char* buffer, int length) {
  if (readCount <= 0) return 0;
  int const handed = std::min(length, readCount);
  std::memcpy(buffer, readBuffer, static_cast<std::size_t>(handed));
  readCount -= handed;
  std::memmove(readBuffer, readBuffer + handed, static_cast<std::size_t>(readCount));
  return handed;
}

DefaultStream::DefaultStream(char const* name) : name(name) {}
DefaultStream::~DefaultStream() = default;
char const* DefaultStream::GetName() { return name; }

}  // namespace korvane::mirel
