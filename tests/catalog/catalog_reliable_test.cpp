// The reliabilities of a query's bits and the probes of its keys.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ReliableBits.h"
#include "SubwordKeys.h"
#include "catalog_fixtures.h"

namespace {

using namespace catalog_test;

int BitCount(std::uint32_t x) { return __builtin_popcount(x); }

// Each key of a probe differs from its block's key in the bits of the
// key's 16 that rank as asked by measure, ties to the lower bit.
TEST(CatalogReliableBits, ProbesFlipTheRankedBitsOfEveryKey) {
  cat::ReliableBits reliable;
  for (int b = 0; b < 64; ++b) reliable.measure[b] = float(1 + (b * 37) % 64);
  reliable.measure[9] = 0.5f;   // byte 1: the weakest of key kind 1
  reliable.measure[44] = 0.5f;  // byte 5: as weak, but a higher bit
  reliable.measure[2] = 0.0f;   // byte 0: the weakest of key kind 0
  struct Case {
    std::vector<int> ranks;
    int kind;
    std::uint32_t flipped;  // bits of the word's key of that kind
  };
  // Key bits 0-7 are its first byte's, 8-15 its second's.
  Case const cases[] = {{{0}, 0, 1u << 2}, {{0}, 1, 1u << 1}, {{1}, 1, 1u << 12},
                        {{0, 1}, 1, 1u << 1 | 1u << 12}};
  for (Case const& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + ", " + std::to_string(c.ranks.size()) + " ranks");
    std::uint64_t const word = 0x0123456789ABCDEFull;
    std::vector<std::uint64_t> const probe = cat::WeakestKeyBitsFlipped({word}, {reliable}, c.ranks);
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(cat::SubwordKey(probe[0], c.kind) ^ cat::SubwordKey(word, c.kind), c.flipped);
    for (int kind = 0; kind < cat::kKeyKinds; ++kind)
      EXPECT_EQ(BitCount(cat::SubwordKey(probe[0], kind) ^ cat::SubwordKey(word, kind)),
                int(c.ranks.size()))
          << kind;
  }
  // Without the reliabilities of every block the words stay as they are.
  std::vector<std::uint64_t> const words{1, 2};
  EXPECT_EQ(cat::WeakestKeyBitsFlipped(words, {reliable}, {0}), words);
}

// Under noise the bits whose values the measure ranks low flip far more
// often than those it ranks high: what makes their probes worth a lookup.
TEST(CatalogReliableBits, BitsMeasuredWeakFlipMoreOftenUnderNoise) {
  std::vector<std::int16_t> const music = MakeMusic(31, 12.0);
  std::vector<std::int16_t> const noisy = Clip(music, 0.0, 12.0, 0.0);
  korvane::mirel::PcmView const view(noisy.data(), noisy.size(), kRate);
  korvane::mirel::ValuedPrint const valued = korvane::mirel::FingerprintWithBitValues(view);
  std::vector<cat::ReliableBits> const reliable = cat::ReliableBitsOf(valued.bitValues);
  cat::BlockWords const clean = Fingerprint(music);
  ASSERT_EQ(reliable.size(), valued.blocks.size());
  ASSERT_EQ(clean.size(), valued.blocks.size());
  long weak[2] = {}, strong[2] = {};  // flips, bits
  for (std::size_t i = 15; i < clean.size(); ++i) {
    std::uint64_t const flips = clean[i] ^ valued.blocks[i];
    for (int b = 0; b < 64; ++b) {
      float const m = reliable[i].measure[b];
      long* tally = m < 0.5f ? weak : m > 1.5f ? strong : nullptr;
      if (tally == nullptr) continue;
      tally[0] += long(flips >> b & 1u);
      ++tally[1];
    }
  }
  ASSERT_GT(weak[1], 1000);
  ASSERT_GT(strong[1], 1000);
  double const weakRate = double(weak[0]) / double(weak[1]);
  double const strongRate = double(strong[0]) / double(strong[1]);
  EXPECT_GT(weakRate, 1.5 * strongRate) << weakRate << " against " << strongRate;
}

}  // namespace
