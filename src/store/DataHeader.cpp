#include <mirel/store/DataHeader.h>

#include <algorithm>
#include <cstring>

#include <mirel/core/ResultCode.h>
#include <mirel/engine/HashFormat.h>
#include <mirel/store/HashBuffer.h>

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

bool HasHashFileSignature(unsigned char const* bytes, int length) {
  return bytes != nullptr && length >= kHashTag + 4 && HasTag(bytes + kRiffTag, "RIFF") &&
         HasTag(bytes + kHashTag, "HASH");
}

HashFileHeader ReadHashFileHeader(DataHeader const& header) {
  unsigned char const* bytes = header.bytes;
  HashFileHeader fields;
  fields.signature = HasHashFileSignature(bytes, DataHeader::kSize);
  fields.formatCode = GetUint32(bytes + kFormatCode);
  fields.blockSize = GetUint32(bytes + kBlockSize);
  fields.contentType = GetInt32(bytes + kContentType);
  fields.timeStamp = GetInt64(bytes + kTimeStamp);
  fields.channel = GetInt64(bytes + kChannel);
  fields.program = GetInt64(bytes + kProgram);
  fields.source = GetInt64(bytes + kSource);
  fields.payloadBytes = GetUint32(bytes + kPayloadLength);
  return fields;
}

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

// Block sizes are 1 to 255 bytes. A header whose block size is 0 would leave
// the buffer without a block size and make every later division by it
// fail; one above 255 cannot be held and is no block size any buffer
// writes. Both are refused with 0xC1100326 (invalid parameter value), the
// code Render gives for any header it cannot take, before anything in the
// buffer changes.
int HashBuffer::ParseHeader(DataHeader* header, int) {
  unsigned char const* bytes = header->bytes;
  if (!HasTag(bytes + kHashTag, "HASH")) return 0;
  std::uint32_t const size = GetUint32(bytes + kBlockSize);
  if (size == 0 || size > kLargestBlockSize) return kInvalidParameterValue806;
  StoreBlockSize(static_cast<std::uint8_t>(size));
  timeStamp = GetInt64(bytes + kTimeStamp);
  source = GetInt64(bytes + kSource);
  program = GetInt64(bytes + kProgram);
  channel = GetInt64(bytes + kChannel);
  contentType = GetInt32(bytes + kContentType);
  if (SetDataType(static_cast<int>(GetUint32(bytes + kFormatCode))) == 0 || format == nullptr)
    return kVoidObjectPointer396;
  return static_cast<int>(GetUint32(bytes + kPayloadLength));
}

}  // namespace korvane::mirel
