#include "MatchRegion.h"

#include "HashBuffer.h"

namespace korvane::mirel {

// Matching is not implemented yet: every operation reports no match.
int HashBuffer::Lookup(DataRecord*, MatchRegion*, DataRequest*, int) { return 0; }
int HashBuffer::Compare(DataRecord*, MatchRegion*, DataRequest*, int) { return 0; }
int HashBuffer::Verify(DataRecord*, MatchRegion*, DataRequest*, int) { return 0; }
int HashBuffer::Align(DataRecord*, MatchRegion*, DataRequest*, int) { return 0; }

}  // namespace korvane::mirel
