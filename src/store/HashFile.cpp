#include <mirel/store/HashFile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <mirel/core/ResultCode.h>
#include <mirel/engine/HashFormat.h>
#include <mirel/store/DataHeader.h>
#include <mirel/store/HashBuffer.h>
#include <mirel/streams/BinaryFile.h>

// Hash files: a HashBuffer saved to and loaded from a stream as the 68-byte
// header followed by the block bytes, and the check that every front end
// runs on a hash file before it loads one.

namespace korvane::mirel {

namespace {

constexpr int kSaveWholeStorage = 0x2;  // Save: write all of the storage
constexpr int kLoadIntoStorage = 0x1;   // Load: reuse storage that is large enough
constexpr int kModifiedFlag = 0x10000;  // Save: keep STATUS_MODIFIED; Load: set it
constexpr int kAllocateBytes = 0x8;     // Allocate: the size is a byte count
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
  if (static_cast<std::uint32_t>(payload) >= kHashFilePayloadLimit) return kInvalidMemoryRange529;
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

// ---------------------------------------------------------------------------
// Checking a hash file before it is loaded

namespace {

HashFileCheck Refused(HashFileCheck check, int code, std::string reason) {
  check.result = code;
  check.reason = std::move(reason);
  return check;
}

std::string Count(long long value) { return std::to_string(value); }

HashFileCheck NotAHashFile(HashFileCheck check) {
  return Refused(std::move(check), kInvalidStreamHeader901, "not a hash file (no RIFF/HASH header)");
}

// The header's block size against the limits of every buffer and then
// against its format's own block size.
HashFileCheck CheckBlockSize(HashFileCheck check, HashFormat const& format) {
  std::uint32_t const size = check.header.blockSize;
  if (size == 0 || size > static_cast<std::uint32_t>(kLargestBlockSize)) {
    return Refused(std::move(check), kInvalidMemoryRange529,
                   "damaged hash file: block size " + Count(size) + " (blocks hold 1 to " +
                       Count(kLargestBlockSize) + " bytes)");
  }
  if (size != static_cast<std::uint32_t>(format.blockSize)) {
    return Refused(std::move(check), kInvalidStreamHeader902,
                   "damaged hash file: blocks of " + Count(size) + " bytes, the " +
                       FormatTag(format.Code()) + " format has blocks of " +
                       Count(format.blockSize));
  }
  return check;
}

HashFileCheck CheckPayload(HashFileCheck check, long long bytesAfterHeader) {
  long long const payload = check.header.payloadBytes;
  if (payload >= kHashFilePayloadLimit) {
    return Refused(std::move(check), kInvalidMemoryRange529,
                   "too large: the header announces " + Count(payload) +
                       " bytes of blocks, the library loads at most " + Count(kMaxHashFilePayload));
  }
  if (bytesAfterHeader >= 0 && payload > bytesAfterHeader) {
    return Refused(std::move(check), kInvalidStreamInput548,
                   "truncated: the header announces " + Count(payload) +
                       " bytes of blocks, the file holds " + Count(bytesAfterHeader));
  }
  if (payload < check.header.blockSize)
    return Refused(std::move(check), kInvalidStreamHeader903, "hash file without blocks");
  return check;
}

}  // namespace

std::string HashFileCheck::Message() const {
  if (result == 0) return std::string();
  return reason + " (" + ResultText(result) + ")";
}

HashFileCheck CheckHashFileHeader(DataHeader const& header, long long bytesAfterHeader) {
  HashFileCheck check;
  check.header = ReadHashFileHeader(header);
  if (bytesAfterHeader >= 0) check.fileBytes = bytesAfterHeader + DataHeader::kSize;
  if (!check.header.signature) return NotAHashFile(std::move(check));
  HashFormat const* format = HashFormat::GetHashFormat(check.header.formatCode);
  if (format == nullptr) {
    return Refused(std::move(check), kInvalidMemoryRange529,
                   "unknown hash format " + FormatTag(check.header.formatCode));
  }
  check = CheckBlockSize(std::move(check), *format);
  if (!check.Sound()) return check;
  return CheckPayload(std::move(check), bytesAfterHeader);
}

HashFileCheck CheckHashFile(char const* path) {
  HashFileCheck check;
  if (path == nullptr || path[0] == '\0')
    return Refused(std::move(check), kVoidStreamPointer510, "no file name");
  BinaryFile file(nullptr, nullptr);
  if (file.Open(path, "rb", 0) == 0) {
    return Refused(std::move(check), kFailedOpenStreamInput503,
                   std::string("cannot be opened: ") + std::strerror(errno));
  }
  long long const length = file.GetLength();
  DataHeader header{};
  int const got = file.Read(header.bytes, DataHeader::kSize);
  if (got <= 0) return Refused(std::move(check), kVoidStreamInput520, "empty file");
  if (!HasHashFileSignature(header.bytes, got)) return NotAHashFile(std::move(check));
  if (got < DataHeader::kSize) {
    check.fileBytes = got;
    return Refused(std::move(check), kInvalidStreamInput523,
                   "truncated: " + Count(got) + " bytes, a hash file header has " +
                       Count(DataHeader::kSize));
  }
  return CheckHashFileHeader(header, length >= DataHeader::kSize ? length - DataHeader::kSize : -1);
}

HashFileCheck LoadHashFile(char const* path, DataBuffer* buffer) {
  if (buffer == nullptr)
    return Refused(HashFileCheck(), kVoidObjectPointer904, "no buffer to load into");
  HashFileCheck check = CheckHashFile(path);
  if (!check.Sound()) return check;
  BinaryFile file(nullptr, nullptr);
  int const loaded =
      file.Open(path, "rb", 0) == 0 ? kFailedOpenStreamInput503 : buffer->Load(&file, 0);
  if (loaded < 0) return Refused(std::move(check), loaded, "damaged hash file");
  return check;
}

}  // namespace korvane::mirel
