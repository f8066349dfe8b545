#pragma once

#include <vector>

#include "Catalog.h"
#include "Export.h"
#include "Identification.h"
#include "Track.h"

namespace korvane::mirel::catalog {

// Where the shared audio lies in one of the two tracks, in seconds.
struct SharedSpan {
  TrackInfo track;
  double start = 0.0;
  double end = 0.0;
};

enum class DuplicateKind {
  kSame,       // the same recording: the span covers (nearly) all of both tracks
  kContained,  // all of the shorter track lies in the longer one
  kPartial,    // a part of each (an edit, a medley, a shared intro)
};

// Two tracks of the catalog that share audio: one verdict per pair, over
// every stretch they share (a passage may repeat in either track).
struct Duplicate {
  SharedSpan first;   // the track with the lower id, from the first shared second to the last
  SharedSpan second;
  double duration = 0.0;  // seconds of shared audio: of the track that shares less of itself
  int score = 0;          // as for a match, over the shared stretches
  DuplicateKind kind = DuplicateKind::kPartial;
  int stretches = 1;      // stretches of shared audio found between the two
  // The track to keep when the other may go: of the same recording the
  // longer (the earlier added when equal), of one contained in the other
  // the one that contains it; 0 for a shared passage, where both stay.
  std::int64_t keep = 0;
};

struct DuplicateOptions {
  double minDuration = 10.0;        // seconds of shared audio a pair needs
  int minScore = kDefaultMinScore;
};

// Every pair of tracks that share at least options.minDuration seconds of
// audio, once each, by the first track's id: each track is cut into windows that are
// looked up in the index; the candidates are verified as a query is, and a
// verified one is followed both ways, second by second, as far as the two
// tracks agree. One consistent snapshot of the catalog is read.
MIREL_CATALOG_API std::vector<Duplicate> FindDuplicates(Catalog const& catalog,
                                                        DuplicateOptions const& options = {});

// "same", "contained" or "partial".
MIREL_CATALOG_API char const* DuplicateKindName(DuplicateKind kind);

}  // namespace korvane::mirel::catalog
