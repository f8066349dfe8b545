/*
 * Checks the shared HashFormat objects that GetHashFormat hands out, one for audio and one for
 * video. The first test settles which codes reach which object by comparing pointers. The others
 * fetch a format by its named code and compare its fields with fixed values.
 */
#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <cmath>

using namespace korvane::mirel;

TEST(HashFormat, CodesSelectTheSharedFormats) {
  HashFormat* audio = HashFormat::GetHashFormat(kAudioFormatCode);
  ASSERT_NE(audio, nullptr);
  for (unsigned int code : {0u, 2u, 18u, FormatCode("mra\0")})
    EXPECT_EQ(HashFormat::GetHashFormat(code), audio) << code;
  EXPECT_EQ(GlbAudioHashFormat, audio);

  HashFormat* video = HashFormat::GetHashFormat(kVideoFormatCode);
  ASSERT_NE(video, nullptr);
  for (unsigned int code : {4u, 20u, FormatCode("mrv\0")})
    EXPECT_EQ(HashFormat::GetHashFormat(code), video) << code;
  EXPECT_EQ(GlbVideoHashFormat, video);

  // 1 and 3 lie between accepted codes, and "mra2" differs from "mra1" only in its last character,
  // so neither a range test nor a prefix match would pass.
  for (unsigned int code : {1u, 3u, FormatCode("mra2"), 0xFFFFFFFFu})
    EXPECT_EQ(HashFormat::GetHashFormat(code), nullptr) << code;
}

TEST(HashFormat, AudioParameters) {
  HashFormat const& f = *HashFormat::GetHashFormat(kAudioFormatCode);
  EXPECT_EQ(f.Code(), FormatCode("mra1"));
  EXPECT_EQ(f.sampleRate, 8000);
  EXPECT_EQ(f.frameLength, 1024);
  EXPECT_EQ(f.hopLength, 500);
  EXPECT_EQ(f.blockInterval, 0);
  EXPECT_EQ(f.blockSize, 8);
  EXPECT_EQ(f.bandCount, 18);
  EXPECT_EQ(f.fieldCount, 1);
  EXPECT_EQ(f.fieldEnds[0], 8);
  EXPECT_EQ(f.reserved8, 1);
  EXPECT_EQ(f.reserved9, 1);
  EXPECT_EQ(f.energyFloor, 0.1 / 32767);
}

TEST(HashFormat, AudioWindowIsASymmetricHannWindow) {
  HashFormat const& f = *HashFormat::GetHashFormat(kAudioFormatCode);
  EXPECT_EQ(f.window[0], 0.0);
  EXPECT_EQ(f.window[1023], 0.0);
  EXPECT_EQ(f.window[511], f.window[512]);
  // Compared exactly: a cosine evaluated separately for i and 1023 - i could round differently in
  // the two halves.
  for (int i = 0; i < 1024; ++i) EXPECT_EQ(f.window[i], f.window[1023 - i]) << i;
  for (int i = 1024; i < 2048; ++i) ASSERT_EQ(f.window[i], 0.0) << i;
  EXPECT_EQ(f.window[100], 0.5 - std::cos(100 * 6.28318530717958 / 1023.0) * 0.5);
}

TEST(HashFormat, AudioBandEdges) {
  int const expected[20] = {50,  57,  64,  71,  80,  90,  101, 114, 128, 143,
                            161, 181, 203, 228, 256, 287, 322, 362, 406, 456};
  HashFormat const& f = *HashFormat::GetHashFormat(kAudioFormatCode);
  // Each edge is 64 * 2^((k - 2) / 6) cut to an integer: k = 3 gives 71.8, so 71, and k = 8 gives
  // 128.
  for (int k = 0; k < 20; ++k) EXPECT_EQ(f.bandEdges[k], expected[k]) << k;
  for (int k = 20; k < 40; ++k) EXPECT_EQ(f.bandEdges[k], 0) << k;
}

TEST(HashFormat, VideoLayout) {
  HashFormat const& f = *HashFormat::GetHashFormat(kVideoFormatCode);
  EXPECT_EQ(f.sampleRate, 8);
  EXPECT_EQ(f.blockSize, 18);
  EXPECT_EQ(f.fieldCount, 3);
  EXPECT_EQ(f.fieldEnds[0], 4);
  // Ends count from the start of the block, so the fields are 4, 6 and 8 bytes long and the last
  // end equals blockSize.
  EXPECT_EQ(f.fieldEnds[1], 10);
  EXPECT_EQ(f.fieldEnds[2], 18);
  EXPECT_EQ(f.fieldEnds[3], 0);
  EXPECT_EQ(f.bandCount, 1);
  EXPECT_EQ(f.blockInterval, 1);
  EXPECT_EQ(f.frameLength, 1);
  EXPECT_EQ(f.window[0], 0.0);
}
