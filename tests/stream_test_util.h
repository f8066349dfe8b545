#pragma once

// Helpers shared by the stream, data source, hash file and factory tests:
// a temporary directory per test, whole-file reads and writes, and a sink
// that records what is rendered into it.

#include <mirel/mirel.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace mirel_test {

using Bytes = std::vector<unsigned char>;

// Each test gets its own empty directory, removed again afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto const* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string leaf = std::string("mirel_") + info->test_suite_name() + "_" + info->name() + "_" +
                       std::to_string(::getpid());
    for (char& c : leaf)
      if (c == '/') c = '_';
    dir_ = std::filesystem::path(::testing::TempDir()) / leaf;
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string PathOf(std::string const& leaf) const { return (dir_ / leaf).string(); }

  std::filesystem::path dir_;
};

inline void WriteFile(std::string const& path, Bytes const& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// n bytes that do not repeat within 251 bytes, so misplaced or repeated
// reads show up.
inline Bytes Pattern(std::size_t n, unsigned seed = 0) {
  Bytes bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((i + seed) % 251);
  return bytes;
}

// Counts its own references (it is never deleted by Release) and records
// every chunk rendered into it; answers `result` to each Render.
class RecordingSink : public korvane::mirel::DataObject {
 public:
  struct Chunk {
    korvane::mirel::DataType type;
    Bytes data;
  };

  int Retain() override { return ++count; }
  int Release() override { return --count; }
  int GetRetainCount() override { return count; }
  int Render(korvane::mirel::DataType const* type, long long, void const* data, int length,
             long long) override {
    Chunk chunk{};
    if (type != nullptr) chunk.type = *type;
    auto const* bytes = static_cast<unsigned char const*>(data);
    if (length > 0) chunk.data.assign(bytes, bytes + length);
    chunks.push_back(chunk);
    return result;
  }

  std::vector<int> Lengths() const {
    std::vector<int> lengths;
    for (auto const& chunk : chunks) lengths.push_back(static_cast<int>(chunk.data.size()));
    return lengths;
  }

  Bytes Joined() const {
    Bytes all;
    for (auto const& chunk : chunks) all.insert(all.end(), chunk.data.begin(), chunk.data.end());
    return all;
  }

  int count = 0;
  int result = 1;
  std::vector<Chunk> chunks;
};

}  // namespace mirel_test
