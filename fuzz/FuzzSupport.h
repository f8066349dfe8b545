#pragma once

// Helpers shared by the fuzz targets: an in-memory stream, a hard check that
// stops the run with a message, and a walk over a buffer's stored blocks that
// lets AddressSanitizer see every byte the buffer claims to hold.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include <mirel/mirel.h>

namespace mirel_fuzz {

using namespace korvane::mirel;

[[noreturn]] inline void Fail(char const* what, char const* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

#define MIREL_FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::mirel_fuzz::Fail(#condition, __FILE__, __LINE__))

// An open, readable and writable stream over a byte vector. Its kind answer
// (not -1) tells Save and Load that it is open, so they use it directly.
class MemoryStream : public DataStream {
 public:
  explicit MemoryStream(std::vector<std::uint8_t> data) : bytes(std::move(data)) {}

  int GetDataType(DataType* type, int) override {
    if (type) std::memset(type, 0, sizeof *type);
    return 0;
  }
  int Read(void* buffer, int length) override {
    if (length <= 0) return 0;
    std::size_t left = bytes.size() - readPosition;
    std::size_t n = std::min<std::size_t>(left, static_cast<std::size_t>(length));
    if (n == 0) return 0;
    std::memcpy(buffer, bytes.data() + readPosition, n);
    readPosition += n;
    return static_cast<int>(n);
  }
  int Write(void const* data, int length) override {
    if (length <= 0) return 0;
    auto const* p = static_cast<std::uint8_t const*>(data);
    bytes.insert(bytes.end(), p, p + length);
    return length;
  }
  char const* GetName() override { return "memory.mra1"; }

  std::vector<std::uint8_t> bytes;
  std::size_t readPosition = 0;
};

// A file name of this process's own in $TMPDIR (or /tmp).
inline std::string TemporaryPath(char const* stem, char const* extension) {
  char const* directory = std::getenv("TMPDIR");
  std::string base = directory && *directory ? directory : "/tmp";
  return base + "/mirel-fuzz-" + stem + "-" + std::to_string(getpid()) + extension;
}

// The stored blocks lie inside the storage, one after the other from block
// 0, and every byte of them can be read: one copy of the whole run lets
// AddressSanitizer check it without instrumenting a loop over every byte.
inline unsigned TouchStoredBlocks(HashBuffer& buffer) {
  int blockSize = buffer.GetBlockSize();
  int count = buffer.GetBlockCount();
  MIREL_FUZZ_CHECK(count >= 0);
  if (blockSize <= 0) return 0;
  int capacity = buffer.GetBufferSize(0) / blockSize;
  MIREL_FUZZ_CHECK(count <= capacity);
  MIREL_FUZZ_CHECK(buffer.GetSample(-1) == nullptr);
  MIREL_FUZZ_CHECK(buffer.GetSample(capacity) == nullptr);
  if (count == 0) return 0;
  unsigned char const* first = buffer.GetSample(0);
  unsigned char const* last = buffer.GetSample(count - 1);
  MIREL_FUZZ_CHECK(first != nullptr && last == first + static_cast<std::size_t>(count - 1) * blockSize);
  static std::vector<unsigned char> copy;
  std::size_t const bytes = static_cast<std::size_t>(count) * blockSize;
  if (copy.capacity() < bytes) {
    // Exactly the bytes the library could allocate, never the doubled
    // capacity of vector growth, which can pass the run's allocation limit.
    std::vector<unsigned char>().swap(copy);
    copy.reserve(bytes);
  }
  copy.resize(bytes);
  std::memcpy(copy.data(), first, copy.size());
  return copy.front() + copy.back();
}

// Format codes worth trying: every accepted alias, the two tags, and codes
// that name no format.
inline unsigned int PickFormatCode(std::uint8_t selector, unsigned int arbitrary) {
  static unsigned int const kCodes[] = {
      0, 2, 18, FormatCode("mra1"), 4, 20, FormatCode("mrv1"), 1, 3, 0xFFFFFFFFu,
  };
  constexpr std::size_t kCount = sizeof kCodes / sizeof kCodes[0];
  std::size_t pick = selector % (kCount + 2);
  return pick < kCount ? kCodes[pick] : arbitrary;
}

}  // namespace mirel_fuzz
