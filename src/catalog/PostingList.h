#pragma once

#include <cstdint>

namespace korvane::mirel::catalog {

// Ascending block numbers of one segment, in memory the segment keeps alive.
struct PostingList {
  std::uint32_t const* data = nullptr;
  std::uint32_t size = 0;
  std::uint32_t const* begin() const { return data; }
  std::uint32_t const* end() const { return data + size; }
};

}  // namespace korvane::mirel::catalog
