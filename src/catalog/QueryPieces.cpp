/*
 * Splits a long query into overlapping pieces, cuts the prints to each piece, and merges the
 * matches found in the pieces into one per track. PiecesOf gives the ranges that PiecePrints cuts
 * by, and CombinePieces takes each range back with its matches. Those matches count offsets from
 * their piece's start, so AtQueryStart moves them to the query's start before any two are
 * compared. The pieces must stay in ascending order: the merge walks from neighbour to neighbour
 * and subtracts their starts as unsigned numbers.
 */
#include "QueryPieces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "CandidateSearch.h"

namespace korvane::mirel::catalog {

namespace {

constexpr double kSecondsPerBlock = 1.0 / kBlocksPerSecond;

// Serves as the "less than" of min_element too, where the smallest element is then the best match.
bool Ranks(Match const& a, Match const& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.evidence > b.evidence;
}

// The match of `track` in a piece (its offset from the piece's start); null
// when the piece has none.
Match const* MatchOf(PieceMatches const& piece, std::int64_t track) {
  for (Match const& match : piece.matches)
    if (match.track.id == track) return &match;
  return nullptr;
}

// A match at offset 40 in a piece that starts at block 240 gets offset -200: the track begins 200
// blocks into the query.
Match AtQueryStart(Match match, QueryPiece piece) {
  match.offsetBlocks -= std::int64_t(piece.first);
  match.offset -= double(piece.first) * kSecondsPerBlock;
  return match;
}

// Whether the match of a neighbouring piece continues `previous`: the
// offset may drift between the pieces' starts and within each piece.
bool Continues(Match const& previous, Match const& next, std::size_t blocksApart) {
  int const tolerance =
      SearchWindowFor(blocksApart).tolerance + SearchWindowFor(kMaxPieceBlocks).tolerance;
  return std::llabs(next.offsetBlocks - previous.offsetBlocks) <= tolerance;
}

// Seconds of pieces [first, last] inside the track at the match's offset.
double SecondsInside(std::vector<PieceMatches> const& pieces, std::size_t first, std::size_t last,
                     Match const& match) {
  // With offset -200 and a track of 400 blocks, the track fills query blocks 200 to 600; pieces
  // covering 0 to 480 then hold 280 blocks of it.
  std::int64_t const trackStart = -match.offsetBlocks;
  std::int64_t const trackEnd = trackStart + match.track.blockCount;
  std::int64_t const begin = std::max<std::int64_t>(trackStart, std::int64_t(pieces[first].piece.first));
  std::int64_t const end = std::min<std::int64_t>(
      trackEnd, std::int64_t(pieces[last].piece.first + pieces[last].piece.count));
  return double(std::max<std::int64_t>(0, end - begin)) * kSecondsPerBlock;
}

// The best piece of the track whose match overlaps it enough, and the
// neighbours that continue it, together; false when no piece anchors one.
bool Combined(std::vector<PieceMatches> const& pieces, std::int64_t track, Match& combined) {
  std::size_t best = pieces.size();
  Match bestMatch;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Match const* match = MatchOf(pieces[i], track);
    // The minimum length applies to the anchor alone; the walks below also take shorter matches
    // from neighbours.
    if (match == nullptr || match->duration < kMinAnchorSeconds) continue;
    Match const moved = AtQueryStart(*match, pieces[i].piece);
    if (best == pieces.size() || Ranks(moved, bestMatch)) {
      best = i;
      bestMatch = moved;
    }
  }
  if (best == pieces.size()) return false;
  // Error rates are averaged by duration: 30 s at 0.10 and 10 s at 0.30 give 6 / 40 = 0.15, and so
  // a score of 70.
  double weight = bestMatch.duration;
  double errors = bestMatch.bitErrorRate * bestMatch.duration;
  auto take = [&](Match const& match) {
    weight += match.duration;
    errors += match.bitErrorRate * match.duration;
  };
  std::size_t last = best;
  // Each piece is compared with its neighbour and not with the best one, so an offset that drifts
  // slowly is followed over many pieces. The first piece without the track, or with a jump, ends
  // the walk.
  Match previous = bestMatch;
  for (std::size_t i = best + 1; i < pieces.size(); ++i) {
    Match const* match = MatchOf(pieces[i], track);
    if (match == nullptr) break;
    Match const moved = AtQueryStart(*match, pieces[i].piece);
    if (!Continues(previous, moved, pieces[i].piece.first - pieces[i - 1].piece.first)) break;
    take(moved);
    previous = moved;
    last = i;
  }
  std::size_t first = best;
  // The forward walk left `previous` at its far end; the backward walk has to start from the best
  // piece again.
  previous = bestMatch;
  for (std::size_t i = best; i-- > 0;) {
    Match const* match = MatchOf(pieces[i], track);
    if (match == nullptr) break;
    Match const moved = AtQueryStart(*match, pieces[i].piece);
    if (!Continues(previous, moved, pieces[i + 1].piece.first - pieces[i].piece.first)) break;
    take(moved);
    previous = moved;
    first = i;
  }
  combined = bestMatch;
  // Measured over the whole span, because adding up the durations of overlapping pieces would
  // count shared seconds twice.
  combined.duration = std::max(bestMatch.duration, SecondsInside(pieces, first, last, bestMatch));
  if (weight > 0) combined.bitErrorRate = errors / weight;
  // An error rate of 0.5, what unrelated bits give, scores 0, and higher rates are clamped to 0; a
  // perfect match stops at 99.
  long const score = std::lround(100.0 * (1.0 - 2.0 * combined.bitErrorRate));
  combined.score = static_cast<int>(std::clamp<long>(score, 0, 99));
  return true;
}

}  // namespace

std::vector<QueryPiece> PiecesOf(std::size_t blocks) {
  if (blocks <= kMaxWholeQueryBlocks) return {QueryPiece{0, blocks}};
  // Half-pieces of at most (kMaxPieceBlocks - 2) / 2 blocks; a piece is two
  // of them, so that rounding keeps it within kMaxPieceBlocks.
  std::size_t const halves = (2 * blocks + kMaxPieceBlocks - 3) / (kMaxPieceBlocks - 2);
  // Computed from the total each time, so rounding does not add up and the last boundary is
  // exactly `blocks`. For 1003 blocks in 5 halves the boundaries are 0, 200, 401, 601, 802 and
  // 1003, which makes the pieces 0-401, 200-601, 401-802 and 601-1003.
  auto boundary = [&](std::size_t i) { return blocks * i / halves; };
  std::vector<QueryPiece> pieces;
  for (std::size_t i = 0; i + 2 <= halves; ++i)
    pieces.push_back(QueryPiece{boundary(i), boundary(i + 2) - boundary(i)});
  return pieces;
}

std::vector<QueryPrint> PiecePrints(std::vector<QueryPrint> const& prints, QueryPiece piece) {
  std::vector<QueryPrint> cut;
  for (QueryPrint const& print : prints) {
    std::size_t const first = std::min(piece.first, print.words.size());
    std::size_t const end = std::min(piece.first + piece.count, print.words.size());
    // A print that ends before the piece starts is left out, so the result can be shorter than
    // `prints` and its indices need not agree.
    if (end == first) continue;
    QueryPrint part;
    part.words.assign(print.words.begin() + std::ptrdiff_t(first),
                      print.words.begin() + std::ptrdiff_t(end));
    // Measures are cut only when there is one per word; otherwise the part goes without them.
    if (print.reliable.size() == print.words.size())
      part.reliable.assign(print.reliable.begin() + std::ptrdiff_t(first),
                           print.reliable.begin() + std::ptrdiff_t(end));
    part.droppedSamples = print.droppedSamples;
    part.warmUpBlocks = piece.first == 0 ? print.warmUpBlocks : 0;
    cut.push_back(std::move(part));
  }
  return cut;
}

std::vector<Match> CombinePieces(std::vector<PieceMatches> const& pieces, int* sureTracks) {
  std::vector<std::int64_t> tracks;
  std::unordered_set<std::int64_t> sure;
  for (PieceMatches const& piece : pieces) {
    for (Match const& match : piece.matches)
      if (std::find(tracks.begin(), tracks.end(), match.track.id) == tracks.end())
        tracks.push_back(match.track.id);
    // Gives the end iterator for a piece without matches, hence the check before it is read.
    auto best = std::min_element(piece.matches.begin(), piece.matches.end(), Ranks);
    if (best != piece.matches.end() && best->evidence >= kDefaultMinEvidence &&
        best->duration >= kMinAnchorSeconds)
      sure.insert(best->track.id);
  }
  if (sureTracks != nullptr) *sureTracks = int(sure.size());
  std::vector<Match> combined;
  for (std::int64_t track : tracks) {
    Match match;
    // A track whose matches are all shorter than kMinAnchorSeconds has no anchor and drops out
    // here.
    if (Combined(pieces, track, match)) combined.push_back(match);
  }
  return combined;
}

}  // namespace korvane::mirel::catalog
