#include "DataHeader.h"

#include <algorithm>
#include <cstring>

#include "../core/ResultCode.h"
#include "../engine/HashFormat.h"
#include "../streams/BinaryFile.h"
#include "HashBuffer.h"

namespace korvane::mirel {

namespace {

// Field offsets of the header.
constexpr int kRiffTag = 0;
constexpr int kRiffLength = 4;
constexpr int kHashTag = 8;
constexpr int kFormatCode = 12;
constexpr int kParameterBytes = 16;
constexpr int kBlockSize = 20;
constexpr int kContentType = 24;
constexpr int kTimeStamp = 28;
constexpr int kChannel = 36;
constexpr int kProgram = 44;
constexpr int kSource = 52;
constexpr int kDataTag = 60;
constexpr int kPayloadLength = 64;

// What follows "RIFF" and its length: the 60 bytes from "HASH" to the
// payload length.
constexpr std::uint32_t kHeaderAfterLength = DataHeader::kSize - 8;
// The parameter fields from the block size to the source span 40 bytes, but
// files carry 44 here.
constexpr std::uint32_t kParameterBytesValue = 44;

// Little-endian fields, one byte at a time, so neither the host's byte
// order nor its alignment rules matter.
void PutUint32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

void PutUint64(unsigned char* at, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint32_t GetUint32(unsigned char const* at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

std::uint64_t GetUint64(unsigned char const* at) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | at[i];
  return value;
}

// Signed fields are stored as their two's complement bit pattern.
void PutInt64(unsigned char* at, std::int64_t value) { PutUint64(at, static_cast<std::uint64_t>(value)); }
std::int64_t GetInt64(unsigned char const* at) { return static_cast<std::int64_t>(GetUint64(at)); }
void PutInt32(unsigned char* at, std::int32_t value) { PutUint32(at, static_cast<std::uint32_t>(value)); }
std::int32_t GetInt32(unsigned char const* at) { return static_cast<std::int32_t>(GetUint32(at)); }

void PutTag(unsigned char* at, char const (&tag)[5]) { PutUint32(at, FormatCode(tag)); }
bool HasTag(unsigned char const* at, char const (&tag)[5]) { return GetUint32(at) == FormatCode(tag); }

}  // namespace

int HashBuffer::BuildHeader(DataHeader* header, int payload) {
  unsigned char* bytes = header->bytes;
  std::memset(bytes, 0, DataHeader::kSize);
  if (format == nullptr) return 0;
  if (payload <= 0) payload = blockCount * blockSize;
  PutTag(bytes + kRiffTag, "RIFF");
  PutUint32(bytes + kRiffLength, static_cast<std::uint32_t>(payload) + kHeaderAfterLength);
  PutTag(bytes + kHashTag, "HASH");
  PutUint32(bytes + kFormatCode, format->Code());
  PutUint32(bytes + kParameterBytes, kParameterBytesValue);
  PutUint32(bytes + kBlockSize, blockSize);
  PutInt32(bytes + kContentType, contentType);
  PutInt64(bytes + kTimeStamp, GetTimeStamp(0));
  PutInt64(bytes + kChannel, channel);
  PutInt64(bytes + kProgram, program);
  PutInt64(bytes + kSource, source);
  PutTag(bytes + kDataTag, "data");
  PutUint32(bytes + kPayloadLength, static_cast<std::uint32_t>(payload));
  return DataHeader::kSize;
}

// A header whose block size is 0 would leave the buffer without a block
// size and make every later division by it fail. It is refused with
// 0xC1100326 (invalid parameter value), the code Render gives for any
// header it cannot take, before anything in the buffer changes.
int HashBuffer::ParseHeader(DataHeader* header, int) {
  unsigned char const* bytes = header->bytes;
  if (!HasTag(bytes + kHashTag, "HASH")) return 0;
  auto const size = static_cast<std::uint8_t>(GetUint32(bytes + kBlockSize) & 0xFF);
  if (size == 0) return kInvalidParameterValue806;
  StoreBlockSize(size);
  timeStamp = GetInt64(bytes + kTimeStamp);
  source = GetInt64(bytes + kSource);
  program = GetInt64(bytes + kProgram);
  channel = GetInt64(bytes + kChannel);
  contentType = GetInt32(bytes + kContentType);
  if (SetDataType(static_cast<int>(GetUint32(bytes + kFormatCode))) == 0 || format == nullptr)
    return kVoidObjectPointer396;
  return static_cast<int>(GetUint32(bytes + kPayloadLength));
}

// ---------------------------------------------------------------------------
// Saving and loading

namespace {

constexpr int kSaveWholeStorage = 0x2;  // Save: write all of the storage
constexpr int kLoadIntoStorage = 0x1;   // Load: reuse storage that is large enough
constexpr int kModifiedFlag = 0x10000;  // Save: keep STATUS_MODIFIED; Load: set it
constexpr int kAllocateBytes = 0x8;     // Allocate: the size is a byte count
constexpr std::uint32_t kPayloadLimit = 0x1000000;
// Without a known stream length the payload is read in steps that start
// here and double, so a header that claims more than the stream holds
// costs at most twice what actually arrived.
constexpr int kFirstLoadStep = 1 << 16;

// The stream a hash file moves through: a stream that is open as it is;
// otherwise `own`, opened on the stream's name or, without a stream, on the
// buffer's title. The path goes to Open unchanged.
struct Endpoint {
  DataStream* stream;
  char const* path;
  bool openFailed;
};

Endpoint ChooseEndpoint(DataStream* given, char const* title, BinaryFile& own, char const* mode) {
  if (given != nullptr && given->GetDataType(nullptr, 0) != -1) return {given, given->GetName(), false};
  char const* path = given != nullptr ? given->GetName() : title;
  if (path == nullptr || path[0] == '\0') return {nullptr, path, false};
  if (own.Open(path, mode, 0) == 0) return {nullptr, path, true};
  return {&own, path, false};
}

// Save's own file is unbuffered, so what fwrite accepted may still sit in
// the FILE stream: only a clean fflush and fclose show that it reached the
// file.
bool CloseOwnFile(BinaryFile& file) {
  bool const flushed = file.SystemFlush() == 1;
  bool const closed = file.SystemClose() == 1;
  return flushed && closed;
}

// Bytes left between the stream's position and its end; -1 when the stream
// cannot tell (an audio file or a plain source answers a length of 0).
long long RemainingBytes(DataStream* stream) {
  long long const length = stream->GetLength();
  long long const position = stream->Tell();
  if (length <= 0 || position < 0 || position > length) return -1;
  return length - position;
}

}  // namespace

// A buffer saved to its own file reports success only when the bytes have
// reached the file: a failing flush or close gives 0xC2C001DF.
int HashBuffer::Save(DataStream* stream, int flags) {
  if (storage == nullptr) return 0;
  BinaryFile own(nullptr, nullptr);
  Endpoint const target = ChooseEndpoint(stream, title, own, "wb");
  if (target.openFailed) return kFailedOpenStreamOutput450;
  SetTitle(target.path, 0);
  if (target.stream == nullptr) return kVoidStreamPointer458;
  int const payload = (flags & kSaveWholeStorage) != 0 ? GetBufferSize(0) : blockCount * blockSize;
  DataHeader header;
  BuildHeader(&header, payload);
  if (target.stream->Write(header.bytes, DataHeader::kSize) != DataHeader::kSize)
    return kInvalidStreamOutput477;
  if (target.stream->Write(storage, payload) != payload) return kInvalidStreamOutput479;
  if (target.stream == &own && !CloseOwnFile(own)) return kInvalidStreamOutput479;
  if ((flags & kModifiedFlag) == 0) status &= ~STATUS_MODIFIED;
  return payload;
}

// A hash file is untrusted input. Every failure leaves the count within the
// capacity; storage is freed together with its size and count, and no more
// is allocated than the stream can hold or has delivered.
int HashBuffer::Load(DataStream* stream, int flags) {
  BinaryFile own(nullptr, nullptr);
  Endpoint const input = ChooseEndpoint(stream, title, own, "rb");
  if (input.openFailed) return kFailedOpenStreamInput503;
  SetTitle(input.path, 0);
  if (input.stream == nullptr) return kVoidStreamPointer510;
  int const storedBlockSize = GetBlockSize();
  if (storedBlockSize <= 0) return kInvalidObjectState514;
  status &= ~STATUS_MODIFIED;
  DataHeader header;
  int const got = input.stream->Read(header.bytes, DataHeader::kSize);
  if (got <= 0) return kVoidStreamInput520;
  if (got < DataHeader::kSize) return kInvalidStreamInput523;
  int const payload = ParseHeader(&header, 0);
  if (static_cast<std::uint32_t>(payload) >= kPayloadLimit) return kInvalidMemoryRange529;
  int const read = ReadPayload(input.stream, payload, flags);
  if (read < 0) return read;
  SetBlockCount(payload / storedBlockSize, 0);
  if ((flags & kModifiedFlag) != 0)
    status |= STATUS_MODIFIED;
  else
    status &= ~STATUS_MODIFIED;
  return blockCount;
}

void HashBuffer::ReleaseStorage() {
  Free();
  bufferSize = 0;
  blockCount = 0;
}

// Reads `payload` bytes (0 <= payload < 16 MiB) into the storage; returns 0
// or a negative result code.
int HashBuffer::ReadPayload(DataStream* stream, int payload, int flags) {
  bool const reuse = (flags & kLoadIntoStorage) != 0 && storage != nullptr && bufferSize >= payload;
  if (!reuse) ReleaseStorage();
  if (payload == 0) return 0;
  if (storage == nullptr) {
    long long const available = RemainingBytes(stream);
    if (available < 0) return ReadPayloadInSteps(stream, payload);
    if (payload > available) return kInvalidStreamInput548;
    if (Allocate(payload, kAllocateBytes) < payload || storage == nullptr) return kFailedAllocateMemoryBuffer540;
  }
  if (stream->Read(storage, payload) != payload) {
    ReleaseStorage();
    return kInvalidStreamInput548;
  }
  return 0;
}

int HashBuffer::ReadPayloadInSteps(DataStream* stream, int payload) {
  int have = 0;
  while (have < payload) {
    int const want = std::min(payload, have == 0 ? kFirstLoadStep : 2 * have);
    if (Allocate(want, kAllocateBytes) < want || storage == nullptr) {
      ReleaseStorage();
      return kFailedAllocateMemoryBuffer540;
    }
    if (stream->Read(storage + have, want - have) != want - have) {
      ReleaseStorage();
      return kInvalidStreamInput548;
    }
    have = want;
  }
  return 0;
}

}  // namespace korvane::mirel
