/*
 * Gives a test a directory of its own to build file paths in, and reads, writes and measures whole
 * files there, so that it can inspect or replace what a catalog left on disk.
 */
#pragma once

// A scratch directory per test, removed at the end, and small file helpers.

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace catalog_test {

class ScratchDir {
 public:
  ScratchDir() {
    // A writable array, since mkdtemp puts the chosen name over the X characters.
    char pattern[] = "/tmp/mirel-catalog-test-XXXXXX";
    char* made = mkdtemp(pattern);
    path_ = made ? made : "/tmp";
  }
  ~ScratchDir() {
    if (DIR* dir = opendir(path_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
      }
      closedir(dir);
    }
    // Succeeds only on an empty directory, and unlink above removes no subdirectories, so tests
    // should create plain files only.
    rmdir(path_.c_str());
  }
  std::string File(std::string const& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string ReadFile(std::string const& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteFile(std::string const& path, std::string const& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A missing file gives -1 and an empty one 0, so tests can use this to check existence.
inline long long FileSize(std::string const& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? (long long)info.st_size : -1;
}

}  // namespace catalog_test
