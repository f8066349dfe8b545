#pragma once

#include <cstdint>
#include <string>

#include "../core/Export.h"
#include "DataHeader.h"

namespace korvane::mirel {

class DataBuffer;

// A hash file is the 68-byte header (DataHeader.h) followed by the blocks
// from block 0; HashBuffer::Save writes one and HashBuffer::Load reads one.
// Load refuses a payload of this many bytes or more.
constexpr std::int64_t kHashFilePayloadLimit = 16777216;
// The largest payload a hash file holds that Load reads back.
constexpr int kMaxHashFilePayload = static_cast<int>(kHashFilePayloadLimit - 1);

// The most blocks of `blockSize` bytes (1 or more) that fit that payload:
// 2 097 151 audio blocks, about 36.4 hours.
constexpr int MaxHashFileBlocks(int blockSize) { return kMaxHashFilePayload / blockSize; }

// The verdict on a hash file read as a fingerprint.
struct HashFileCheck {
  // 0 when the file is sound; otherwise the result code of the refusal:
  // the code Load gives where Load refuses the file too.
  int result = 0;
  // Why the file is refused, in plain words ("" when it is sound), such as
  // "truncated: the header announces 1280 bytes of blocks, the file holds 600".
  std::string reason;
  HashFileHeader header;     // as stored; meaningful once 68 bytes were read
  long long fileBytes = -1;  // length of the file, -1 when it cannot tell

  bool Sound() const { return result == 0; }
  // The reason followed by the library's text for the result code:
  // "... (invalid stream input, code 548)"; "" when the file is sound.
  MIREL_API std::string Message() const;
};

// Checks the file at `path` before its blocks are loaded: a 68-byte header
// that starts with "RIFF" and "HASH", a known format, the format's own block
// size, at least one block, a payload below kHashFilePayloadLimit and a file
// that holds the whole payload. Every front end checks hash files through
// this function, so each refuses the same files with the same words.
MIREL_API HashFileCheck CheckHashFile(char const* path);

// The same check on a header already read, with the number of bytes that
// follow it (-1 when unknown: the payload is then not compared with it).
MIREL_API HashFileCheck CheckHashFileHeader(DataHeader const& header, long long bytesAfterHeader);

// Checks the file at `path` and, when it is sound, loads it into `buffer`
// with buffer->Load. A sound file whose Load fails still answers Load's
// code. A null buffer or path is refused before anything is read.
MIREL_API HashFileCheck LoadHashFile(char const* path, DataBuffer* buffer);

}  // namespace korvane::mirel
