#pragma once

#include <cstdint>
#include <vector>

#include <mirel/catalog/Identification.h>

namespace korvane::mirel::catalog {

// The audio mixed to mono and resampled to the analysis rate (8000 Hz) as
// if it had been recorded `speed` times slower than it plays: what was
// played at `speed` comes out at its own speed, frequencies and durations
// alike. Resampled by libsoxr (its high quality, as the tool decodes): the
// engine's own box-car converter gives nothing between its samples when it
// has to raise the rate, and an undone speed above 1 raises an 8 kHz query's.
std::vector<std::int16_t> UndoSpeed(PcmAudio const& audio, double speed);

}  // namespace korvane::mirel::catalog
