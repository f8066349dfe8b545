#pragma once

// Candidate offsets of one fingerprint within another, found by voting on
// equal pieces of their hash words. Used by the alignment search when scoring
// every offset would cost too much.

#include <mirel/store/Alignment.h>

#include <cstddef>
#include <vector>

#include "OffsetSelection.h"

namespace korvane::mirel::alignment {

// Up to `limit` offsets of `range`, most promising first, any two at least
// `spacing` apart. Every hash word is cut into pieces; each piece of the
// longer fingerprint that equals the same piece of a block of the shorter one
// votes for the offset between the two blocks. Pieces that too many blocks
// share (silence, steady tones) do not vote, and only every s-th block of the
// longer side votes when all would cast more than a fixed number of votes.
// An offset is ranked by how far the votes at it and its two neighbours
// stand above what chance gives an overlap of its length. Deterministic:
// ties go to the lower offset.
std::vector<int> VoteForOffsets(HashWordSpan a, HashWordSpan b, OffsetRange range, int spacing,
                                std::size_t limit);

}  // namespace korvane::mirel::alignment
