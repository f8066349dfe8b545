#pragma once

#include <cstddef>
#include <cstdio>

namespace korvane::mirel {

// One fread or fwrite of `length` bytes, answering the count transferred.
// No file, or a length of 0 or less (which fread would take as a huge
// size_t), transfers nothing.
inline int StdioRead(std::FILE* file, void* buffer, int length) {
  if (file == nullptr || length <= 0) return 0;
  return static_cast<int>(std::fread(buffer, 1, static_cast<std::size_t>(length), file));
}

inline int StdioWrite(std::FILE* file, void const* data, int length) {
  if (file == nullptr || length <= 0) return 0;
  return static_cast<int>(std::fwrite(data, 1, static_cast<std::size_t>(length), file));
}

}  // namespace korvane::mirel
