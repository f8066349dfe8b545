#pragma once

#include <cstdint>

#include "../core/Export.h"

namespace korvane::mirel {

// A pair of aligned stretches of two fingerprints, A and B. The caller sets
// startA/startB to a candidate alignment; matching widens it and scores it.
struct MatchRegion {
  std::int32_t reserved0;
  std::int32_t startA;
  std::int32_t lengthA;
  std::int32_t reserved3;
  std::int32_t startB;
  std::int32_t lengthB;
  std::int32_t reserved6;
  std::int32_t matchCount;
  std::int32_t score;
};

static_assert(sizeof(MatchRegion) == 36, "MatchRegion is nine 32-bit words");

// Parameters a caller supplies to matching ("error_level", "error_floor",
// "buffer_length"). An answer of 0 means "use the default".
class MIREL_API DataRequest {
 public:
  virtual ~DataRequest();
  virtual long long GetKeyValue(char const* key, int flags);
  virtual long long SetKeyValue(char const* key, long long value);
};

}  // namespace korvane::mirel
