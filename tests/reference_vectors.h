#pragma once

// The shared reference recordings (MIREL_TEST_DATA_DIR/vectors): 16-bit PCM
// with the blocks an independent implementation computes for it.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A file's bytes; empty when it cannot be read.
inline std::vector<unsigned char> ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Vector {
  char const* name;
  int rate;
  int channels;
};

inline Vector const kVectors[] = {
    {"chirps-8k-mono", 8000, 1},
    {"silence-burst-tone-8k-mono", 8000, 1},
    {"chirps-44k1-stereo", 44100, 2},
};

// The recording's file of that extension (".pcm", ".txt", ...).
inline std::string VectorPath(Vector const& vector, char const* extension) {
  return std::string(MIREL_TEST_DATA_DIR) + "/vectors/" + vector.name + extension;
}
