#include <gtest/gtest.h>
#include <mirel/mirel.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include "hash_words.h"

using namespace korvane::mirel;

// Words made into an audio hash are its blocks, saved as a hash file they
// load back as the same words, and a loaded buffer reads as those words.
TEST(BufferHandle, WordsRoundTripThroughAnAudioHashAndAHashFile) {
  for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(1000)}) {
    SCOPED_TRACE(count);
    HashWords const words = korvane::mirel::testing::RandomWords(count, unsigned(count) + 3);
    BufferHandle const hash = AudioHashOf(words);
    ASSERT_TRUE(hash);
    EXPECT_EQ(static_cast<unsigned>(hash->GetDataType(nullptr, 0)), kAudioFormatCode);
    EXPECT_EQ(GetBufferBlockCount(hash.get()), static_cast<int>(count));
    EXPECT_EQ(HashWordsOfBuffer(hash.get()), words);
    if (count == 0) continue;
    auto const* first = static_cast<unsigned char const*>(GetBufferSample(hash.get(), 0));
    for (int b = 0; b < kBytesPerBlock; ++b)
      EXPECT_EQ(first[b], static_cast<unsigned char>(words[0] >> (8 * b))) << "byte " << b;

    std::string const path = "/tmp/mirel-buffer-handle-" + std::to_string(getpid()) + ".mra1";
    ASSERT_EQ(StoreBuffer(hash.get(), path.c_str()), GetBufferLength(hash.get(), 0));
    BufferHandle const loaded(CreateObject(kAudioFormatCode, 0));
    EXPECT_TRUE(LoadHashFile(path.c_str(), loaded.get()).Sound());
    EXPECT_EQ(HashWordsOfBuffer(loaded.get()), words);
    std::remove(path.c_str());
  }
}

TEST(BufferHandle, NoBufferHasNoWords) { EXPECT_TRUE(HashWordsOfBuffer(nullptr).empty()); }
