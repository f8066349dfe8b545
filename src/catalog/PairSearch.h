#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "CandidateSearch.h"

namespace korvane::mirel::catalog {

// The first stage of a search. Every trusted block of every print looks up
// its pair keys (a 16-bit key of one kind at the block and at the block
// kPairGap later): a list of such a 32-bit key holds a handful of chance
// postings however large the catalog, so the votes of all prints are few and
// the true offset stands out when a fair share of the query's keys survived.
// The votes of all prints are counted together in windows as wide as the
// drift tolerance; the `limit` best windows of tracks that `live` accepts
// come back, most votes first. Lists longer than kMaxPairList (silence,
// steady tones) are skipped.
std::vector<Candidate> FindPairCandidates(std::vector<CandidateQuery> const& prints,
                                          std::vector<IndexSegment const*> const& segments,
                                          std::function<bool(std::int64_t)> const& live, int limit);

constexpr std::uint32_t kMaxPairList = 64;

}  // namespace korvane::mirel::catalog
