#pragma once

#include "../common/MirelNames.h"
#include "Png.h"

namespace mirel_tool {

// One column per block, one row per bit (row 8 x byte + bit, bit 0 of byte 0
// at the top): set bits light, clear bits dark. Each bit is `scale` pixels.
RgbImage DrawFingerprint(HashWords const& words, int scale);

// A and B at offset `offset` (block j of B over block j + offset of A), over
// the span that either covers. Top, 64 rows: where both have a block, bits
// that agree in grey (light for 1, dark for 0) and bits that differ in red;
// where only A has a block its bits in blue, only B in green. Below, after a
// gap of 4 rows, the bit errors of each overlapping block as a bar 0 to 64
// rows high (green below 16, yellow below 26, red above), with a grey line at
// 32, the errors of unrelated audio.
RgbImage DrawDifference(HashWords const& a, HashWords const& b, int offset, int scale);

// Rows of the two pictures, before scaling.
constexpr int kFingerprintRows = 64;
constexpr int kDifferenceRows = 64 + 4 + 64;

}  // namespace mirel_tool
