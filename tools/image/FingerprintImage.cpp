/*
 * Draws fingerprints as pixel grids, with blocks running across and bits running down. Both
 * functions size an RgbImage in logical cells times the scale and paint each cell through Fill.
 * The difference picture also counts the differing bits of a column while painting it, then draws
 * that count as a bar below.
 */
#include "FingerprintImage.h"

#include <algorithm>

namespace mirel_tool {

namespace {

constexpr int kBits = 64;

constexpr Rgb kBackground{12, 12, 16};
constexpr Rgb kSet{235, 235, 235};
constexpr Rgb kClear{40, 40, 48};
constexpr Rgb kAgreeSet{190, 190, 190};
constexpr Rgb kAgreeClear{55, 55, 60};
constexpr Rgb kDiffer{225, 45, 45};
constexpr Rgb kOnlyASet{110, 140, 230};
constexpr Rgb kOnlyAClear{30, 40, 80};
constexpr Rgb kOnlyBSet{110, 210, 120};
constexpr Rgb kOnlyBClear{25, 70, 35};
constexpr Rgb kChanceLine{120, 120, 120};

bool Bit(std::uint64_t word, int row) { return (word >> row) & 1; }

Rgb ErrorColor(int errors) {
  if (errors < 16) return Rgb{70, 200, 90};
  if (errors < 26) return Rgb{230, 200, 60};
  return Rgb{225, 60, 50};
}

}  // namespace

RgbImage DrawFingerprint(HashWords const& words, int scale) {
  RgbImage image(int(words.size()) * scale, kBits * scale, kBackground);
  for (int x = 0; x < int(words.size()); ++x)
    for (int row = 0; row < kBits; ++row)
      image.Fill(x, row, scale, Bit(words[size_t(x)], row) ? kSet : kClear);
  return image;
}

RgbImage DrawDifference(HashWords const& a, HashWords const& b, int offset, int scale) {
  // The span starts at the earlier of the two beginnings: with 10 blocks in A, 5 in B and offset
  // -3 it runs from -3 to 10, 13 columns.
  int const first = std::min(0, offset);
  int const end = std::max(int(a.size()), offset + int(b.size()));
  RgbImage image((end - first) * scale, kDifferenceRows * scale, kBackground);
  for (int block = first; block < end; ++block) {
    int const x = block - first;
    int const j = block - offset;
    bool const inA = block >= 0 && block < int(a.size());
    bool const inB = j >= 0 && j < int(b.size());
    int errors = 0;
    for (int row = 0; row < kBits; ++row) {
      // Stays in place for columns between A and B when the two do not meet.
      Rgb color = kBackground;
      if (inA && inB) {
        bool bitA = Bit(a[size_t(block)], row);
        bool bitB = Bit(b[size_t(j)], row);
        errors += bitA != bitB;
        color = bitA != bitB ? kDiffer : (bitA ? kAgreeSet : kAgreeClear);
      } else if (inA) {
        color = Bit(a[size_t(block)], row) ? kOnlyASet : kOnlyAClear;
      } else if (inB) {
        color = Bit(b[size_t(j)], row) ? kOnlyBSet : kOnlyBClear;
      }
      image.Fill(x, row, scale, color);
    }
    if (!(inA && inB)) continue;
    // Grows upwards from the bottom row, 131: 64 errors reach row 68, just under the gap.
    for (int level = 0; level < errors; ++level)
      image.Fill(x, kDifferenceRows - 1 - level, scale, ErrorColor(errors));
    // Row 99 lies directly above a bar of 32; a higher bar covers it, so the line is left out
    // there.
    if (errors <= 32) image.Fill(x, kDifferenceRows - 1 - 32, scale, kChanceLine);
  }
  return image;
}

}  // namespace mirel_tool
