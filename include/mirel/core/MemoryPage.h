#pragma once

#include <cstdint>

#include "Export.h"

namespace korvane::mirel {

// Header at the start of every page of a page list; the page's data area
// follows it directly in the same allocation. Every field but `magic` is
// read and written atomically.
struct MIREL_API MemoryPage {
  unsigned char magic[4];  // EF BE AD DE: 0xDEADBEEF read little-endian
  MemoryPage* next;        // the page that was the head before this one; null on the last
  std::int32_t reserved;   // always 0
  std::int32_t used;       // bytes of the data area handed out, 0 <= used <= size
  std::int32_t size;       // capacity of the data area in bytes
  std::int32_t number;     // value of the page counter just after this page was counted

  MemoryPage();
};

// Zero-filled memory. Adds size / 1024 to the allocation trace counter;
// `file` and `line` only document the caller. Null when out of memory.
MIREL_API void* AllocateMemory(unsigned int size, char const* file, int line);
// Frees memory from AllocateMemory: 1, or 0 for null.
MIREL_API int ReleaseMemory(void* memory, char const* file, int line);

// Hands out `count` bytes from the newest page of `list`, first putting a
// fresh page of `pageSize` data bytes in front when the newest one cannot
// hold them. Null when the allocation fails, when `count` exceeds
// `pageSize`, or when either is negative.
MIREL_API void* AllocateMemoryPage(MemoryPage*& list, int count, int pageSize);
// Frees every page of `list` and leaves it empty.
MIREL_API void ReleaseMemoryList(MemoryPage*& list);

}  // namespace korvane::mirel
