// A plain main for a fuzz target: runs LLVMFuzzerTestOneInput once on each
// file named on the command line, and on every file of each directory
// named, in name order. CTest replays the corpora through it with any
// compiler and no libFuzzer, so an input that once found a fault keeps
// being checked in every build, the sanitizer builds included. A broken
// invariant aborts the run (MIREL_FUZZ_CHECK), which CTest reports. The
// files a target writes go to a directory of the run's own (TMPDIR), removed
// at the end.

#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size);

namespace {

std::vector<std::string> InputsOf(std::string const& path) {
  if (!std::filesystem::is_directory(path)) return {path};
  std::vector<std::string> files;
  for (auto const& entry : std::filesystem::directory_iterator(path))
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// A fresh directory for the targets' files, named in TMPDIR.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    char const* parent = std::getenv("TMPDIR");
    std::string pattern = std::string(parent ? parent : "/tmp") + "/mirel-replay-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
      setenv("TMPDIR", path_.c_str(), 1);
    }
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  ScratchDirectory const scratch;
  std::size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    for (std::string const& file : InputsOf(argv[i])) {
      std::ifstream in(file, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "replay: cannot read %s\n", file.c_str());
        return 2;
      }
      std::vector<std::uint8_t> const bytes{std::istreambuf_iterator<char>(in),
                                            std::istreambuf_iterator<char>()};
      std::fprintf(stderr, "replay: %s (%zu bytes)\n", file.c_str(), bytes.size());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  if (replayed == 0) {
    std::fprintf(stderr, "replay: no inputs\n");
    return 2;
  }
  std::printf("replay: %zu inputs, no invariant broken\n", replayed);
  return 0;
}
