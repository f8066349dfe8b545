// A program outside the library's tree that decodes through the installed
// libmireldecode: an audio file fingerprinted, a missing one refused.

#include <mirel/decode/FileFingerprint.h>

#include <cstdio>

namespace decode = korvane::mirel::decode;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  decode::FileFingerprint const print = decode::FingerprintFile(argv[1], 0.0);
  if (print.blocks.size() < 16 || print.seconds <= 0.0) {
    std::fprintf(stderr, "%s: %zu blocks\n", argv[1], print.blocks.size());
    return 1;
  }
  try {
    decode::FingerprintFile("no such file.wav", 0.0);
    std::fprintf(stderr, "a missing file was fingerprinted\n");
    return 1;
  } catch (decode::DecodeError const&) {
  }
  std::printf("%zu blocks\n", print.blocks.size());
  return 0;
}
