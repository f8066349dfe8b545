#include "QueryPieces.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "CandidateSearch.h"

namespace korvane::mirel::catalog {

namespace {

constexpr double kSecondsPerBlock = 1.0 / kBlocksPerSecond;

bool Ranks(Match const& a, Match const& b) {
  if (a.score != b.score) return a.score > b.score;
  return a.evidence > b.evidence;
}

// The match of `track` in a piece, moved to the query's start; null when
// the piece has none.
Match const* MatchOf(PieceMatches const& piece, std::int64_t track) {
  for (Match const& match : piece.matches)
    if (match.track.id == track) return &match;
  return nullptr;
}

Match AtQueryStart(Match match, QueryPiece piece) {
  match.offsetBlocks -= std::int64_t(piece.first);
  match.offset -= double(piece.first) * kSecondsPerBlock;
  return match;
}

// Whether the match of a neighbouring piece continues `previous`: the
// offset may drift between the pieces as it may within one.
bool Continues(Match const& previous, Match const& next, std::size_t blocksApart) {
  int const tolerance = SearchWindowFor(blocksApart).tolerance;
  return std::llabs(next.offsetBlocks - previous.offsetBlocks) <= tolerance;
}

// The best piece of the track and the neighbours that continue it, together.
Match Combined(std::vector<PieceMatches> const& pieces, std::int64_t track) {
  std::size_t best = pieces.size();
  Match bestMatch;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    Match const* match = MatchOf(pieces[i], track);
    if (match == nullptr) continue;
    Match const moved = AtQueryStart(*match, pieces[i].piece);
    if (best == pieces.size() || Ranks(moved, bestMatch)) {
      best = i;
      bestMatch = moved;
    }
  }
  double duration = bestMatch.duration;
  double errors = bestMatch.bitErrorRate * bestMatch.duration;
  auto take = [&](Match const& match) {
    duration += match.duration;
    errors += match.bitErrorRate * match.duration;
  };
  Match previous = bestMatch;
  for (std::size_t i = best + 1; i < pieces.size(); ++i) {
    Match const* match = MatchOf(pieces[i], track);
    if (match == nullptr) break;
    Match const moved = AtQueryStart(*match, pieces[i].piece);
    if (!Continues(previous, moved, pieces[i].piece.first - pieces[i - 1].piece.first)) break;
    take(moved);
    previous = moved;
  }
  previous = bestMatch;
  for (std::size_t i = best; i-- > 0;) {
    Match const* match = MatchOf(pieces[i], track);
    if (match == nullptr) break;
    Match const moved = AtQueryStart(*match, pieces[i].piece);
    if (!Continues(previous, moved, pieces[i + 1].piece.first - pieces[i].piece.first)) break;
    take(moved);
    previous = moved;
  }
  Match combined = bestMatch;
  combined.duration = duration;
  if (duration > 0) combined.bitErrorRate = errors / duration;
  long const score = std::lround(100.0 * (1.0 - 2.0 * combined.bitErrorRate));
  combined.score = static_cast<int>(std::clamp<long>(score, 0, 99));
  return combined;
}

}  // namespace

std::vector<QueryPiece> PiecesOf(std::size_t blocks) {
  std::size_t const count =
      blocks <= kMaxWholeQueryBlocks ? 1 : (blocks + kMaxPieceBlocks - 1) / kMaxPieceBlocks;
  std::vector<QueryPiece> pieces;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t const first = blocks * i / count;
    std::size_t const end = blocks * (i + 1) / count;
    pieces.push_back(QueryPiece{first, end - first});
  }
  return pieces;
}

std::vector<QueryPrint> PiecePrints(std::vector<QueryPrint> const& prints, QueryPiece piece) {
  std::vector<QueryPrint> cut;
  for (QueryPrint const& print : prints) {
    std::size_t const first = std::min(piece.first, print.words.size());
    std::size_t const end = std::min(piece.first + piece.count, print.words.size());
    if (end == first) continue;
    QueryPrint part;
    part.words.assign(print.words.begin() + std::ptrdiff_t(first),
                      print.words.begin() + std::ptrdiff_t(end));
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
    auto best = std::min_element(piece.matches.begin(), piece.matches.end(), Ranks);
    if (best != piece.matches.end() && best->evidence >= kDefaultMinEvidence)
      sure.insert(best->track.id);
  }
  if (sureTracks != nullptr) *sureTracks = int(sure.size());
  std::vector<Match> combined;
  for (std::int64_t track : tracks) combined.push_back(Combined(pieces, track));
  return combined;
}

}  // namespace korvane::mirel::catalog
