// The first requests of both hash formats, racing. This file holds a single
// test so that its process has requested no format before the race begins:
// every thread's request may be the first one.

#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <vector>

#include "run_together.h"

using namespace korvane::mirel;

TEST(FormatRace, FirstRequestsFromManyThreadsBuildEachFormatOnce) {
  ASSERT_EQ(GlbAudioHashFormat, nullptr) << "a format was built before the race";
  ASSERT_EQ(GlbVideoHashFormat, nullptr) << "a format was built before the race";

  constexpr int kThreads = 16;
  static unsigned int const kAudioCodes[] = {0, 2, 18, FormatCode("mra\0"), kAudioFormatCode};
  static unsigned int const kVideoCodes[] = {4, 20, FormatCode("mrv\0"), kVideoFormatCode};
  std::vector<HashFormat*> audio(kThreads), video(kThreads);
  std::vector<int> blockSizes(kThreads);
  RunTogether(kThreads, [&](int t) {
    if (t % 2 == 0) {
      // Through a buffer's constructor, as the library's own callers do.
      HashBuffer buffer(kVideoCodes[t % 4], nullptr, 0);
      video[t] = buffer.GetFormat();
      blockSizes[t] = buffer.GetBlockSize();
      audio[t] = HashFormat::GetHashFormat(kAudioCodes[t % 5]);
    } else {
      audio[t] = HashFormat::GetHashFormat(kAudioCodes[t % 5]);
      video[t] = HashFormat::GetHashFormat(kVideoCodes[t % 4]);
      blockSizes[t] = 18;
    }
  });

  ASSERT_NE(GlbAudioHashFormat, nullptr);
  ASSERT_NE(GlbVideoHashFormat, nullptr);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(audio[t], GlbAudioHashFormat) << "thread " << t;
    EXPECT_EQ(video[t], GlbVideoHashFormat) << "thread " << t;
    EXPECT_EQ(blockSizes[t], 18) << "thread " << t;
  }
  HashFormat const& a = *GlbAudioHashFormat;
  EXPECT_EQ(a.blockSize, 8);
  EXPECT_EQ(a.bandEdges[8], 128);
  EXPECT_EQ(a.window[0], 0.0);
  EXPECT_EQ(a.window[511], a.window[512]);
  EXPECT_EQ(GlbVideoHashFormat->fieldEnds[2], 18);
}
