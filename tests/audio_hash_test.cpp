#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace korvane::mirel;

namespace {

DataType Pcm(int rate, int channels) {
  DataType type{};
  type.kind = kKindAudio;
  type.sampleRate = rate;
  type.channelCount = channels;
  type.bitsPerSample = 16;
  return type;
}

// A hash owned the way callers own one: retained once, released at the end.
struct HashDeleter {
  void operator()(AudioHash1* hash) const { hash->Release(); }
};
using HashPtr = std::unique_ptr<AudioHash1, HashDeleter>;

HashPtr NewHash() {
  auto* hash = new AudioHash1(kAudioFormatCode, nullptr, 0);
  hash->Retain();
  return HashPtr(hash);
}

std::vector<unsigned char> ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Fingerprint {
  std::vector<std::string> blocks;  // 16 hex digits each, byte 0 first
  double merits[3] = {};            // GetMerit kinds 1, 2, 3
  int blockCount = 0;
  int renderResult = 0;
};

std::string Hex(unsigned char const* bytes, int size) {
  std::string text;
  char digits[3];
  for (int i = 0; i < size; ++i) {
    std::snprintf(digits, sizeof digits, "%02x", bytes[i]);
    text += digits;
  }
  return text;
}

Fingerprint ExpectedFingerprint(std::string const& path) {
  Fingerprint expected;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line[0] != '#') {
      expected.blocks.push_back(line);
      continue;
    }
    auto value = [&](char const* key) {
      std::size_t const at = line.find(key);
      return at == std::string::npos ? std::string() : line.substr(at + std::strlen(key));
    };
    expected.merits[0] = std::strtod(value("level_db=").c_str(), nullptr);
    expected.merits[1] = std::strtod(value("roughness=").c_str(), nullptr);
    expected.merits[2] = std::strtod(value("level_change=").c_str(), nullptr);
    expected.blockCount = std::atoi(value("blocks=").c_str());
    expected.renderResult = std::atoi(value("render_result=").c_str());
  }
  return expected;
}

Fingerprint TakeFingerprint(AudioHash1& hash, int renderResult) {
  Fingerprint print;
  print.renderResult = renderResult;
  print.blockCount = hash.GetBlockCount();
  for (int i = 0; i < print.blockCount; ++i) print.blocks.push_back(Hex(hash[i], hash.GetBlockSize()));
  for (int kind = 1; kind <= 3; ++kind) hash.GetMerit(kind, &print.merits[kind - 1], 1);
  return print;
}

void ExpectSameFingerprint(Fingerprint const& actual, Fingerprint const& expected) {
  EXPECT_EQ(actual.blockCount, expected.blockCount);
  EXPECT_EQ(actual.renderResult, expected.renderResult);
  ASSERT_EQ(actual.blocks.size(), expected.blocks.size());
  for (std::size_t i = 0; i < expected.blocks.size(); ++i)
    EXPECT_EQ(actual.blocks[i], expected.blocks[i]) << "block " << i;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(actual.merits[k], expected.merits[k]) << "merit " << k + 1;
}

struct Vector {
  char const* name;
  int rate;
  int channels;
};
Vector const kVectors[] = {
    {"chirps-8k-mono", 8000, 1},
    {"silence-burst-tone-8k-mono", 8000, 1},
    {"chirps-44k1-stereo", 44100, 2},
};

std::string VectorPath(Vector const& vector, char const* extension) {
  return std::string(MIREL_TEST_DATA_DIR) + "/vectors/" + vector.name + extension;
}

}  // namespace

// Each recording rendered in one call into a new hash gives exactly the
// blocks, merits and result of the independent implementation.
TEST(AudioHashVectors, WholeFileInOneRenderCall) {
  for (Vector const& vector : kVectors) {
    SCOPED_TRACE(vector.name);
    std::vector<unsigned char> const pcm = ReadFile(VectorPath(vector, ".pcm"));
    ASSERT_FALSE(pcm.empty());
    Fingerprint const expected = ExpectedFingerprint(VectorPath(vector, ".txt"));
    ASSERT_GT(expected.blockCount, 0);
    ASSERT_EQ(expected.blocks.size(), static_cast<std::size_t>(expected.blockCount));
    HashPtr hash = NewHash();
    DataType const type = Pcm(vector.rate, vector.channels);
    int const result = hash->Render(&type, 0, pcm.data(), static_cast<int>(pcm.size()), 0);
    ExpectSameFingerprint(TakeFingerprint(*hash, result), expected);
  }
}
