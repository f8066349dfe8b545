#pragma once

#include <cstddef>
#include <vector>

#include <mirel/catalog/Identification.h>

#include "MatchVerifier.h"

namespace korvane::mirel::catalog {

// A query is verified along one path of offsets through all of it, within a
// drift that grows with its length, so a whole query costs the square of its
// length; and the match thresholds are calibrated on clips, not on
// recordings where a track fills a small part. A query longer than
// kMaxWholeQueryBlocks (one minute) is therefore searched in pieces of at
// most kMaxPieceBlocks (30 s, three times the clips the thresholds are
// calibrated on), each an ordinary query, and the pieces' matches are
// combined per track. The pieces overlap by half: the vote names the track
// under a piece's middle, so every stretch of a track of half a piece or
// more holds the middle of a piece that lies in it for half a piece.
constexpr std::size_t kMaxWholeQueryBlocks = 60 * kBlocksPerSecond;
constexpr std::size_t kMaxPieceBlocks = 30 * kBlocksPerSecond;
// A piece's match names a track only over at least a third of the piece:
// chance matches of a piece lie where a track's edge leaves a few seconds
// of overlap, and a long query has many pieces to meet one in.
constexpr double kMinAnchorSeconds = 10.0;

// Query blocks [first, first + count) of the first print.
struct QueryPiece {
  std::size_t first = 0;
  std::size_t count = 0;
};

// The pieces of a query of `blocks` blocks, in order, covering it: one for a
// query of up to kMaxWholeQueryBlocks, else pieces of 20 to 30 s, each
// starting in the middle of the one before, the last ending at the end.
std::vector<QueryPiece> PiecesOf(std::size_t blocks);

// The prints of one piece: each print's blocks of the piece (a print of a
// later start phase may have a block fewer). Only the first piece has the
// prints' warm-up: later pieces are cut from the running prints.
std::vector<QueryPrint> PiecePrints(std::vector<QueryPrint> const& prints, QueryPiece piece);

// The matches found in one piece, as for a query of the piece alone.
struct PieceMatches {
  QueryPiece piece;
  std::vector<Match> matches;
};

// The answer of a query searched in pieces: per track, the piece matches of
// its best piece (best score, then evidence, among those of at least
// kMinAnchorSeconds) and of the neighbouring pieces that continue it at an
// offset within the drift the search follows, taken together: the offset is
// the best piece's, moved to the query's start; the duration the seconds of
// those pieces inside the track; the bit error rate and score over all of
// them; the evidence the best piece's. One match per track, in the order their
// tracks are first met. `sureTracks` gets the number of distinct tracks that
// are the sure best match (kDefaultMinEvidence) of some piece: two or more
// mean the query holds several tracks.
std::vector<Match> CombinePieces(std::vector<PieceMatches> const& pieces, int* sureTracks = nullptr);

}  // namespace korvane::mirel::catalog
