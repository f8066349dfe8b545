// mirel: command-line front end of libmirelbase.

#include <mirel/mirel.h>

#include <cstdio>
#include <cstring>

namespace mirel = korvane::mirel;

namespace {

void PrintVersion() {
  std::printf("mirel %s (build %s, %s)\n", mirel::GetVersion(), mirel::GetBuildNumber(),
              mirel::GetBuildInfo());
}

void PrintAudioFormat() {
  mirel::HashFormat const* format = mirel::HashFormat::GetHashFormat(mirel::kAudioFormatCode);
  if (format == nullptr) return;
  std::printf("audio format \"mra1\" (code 0x%08X)\n", format->Code());
  std::printf("  sample rate   %d Hz\n", format->sampleRate);
  std::printf("  frame         %d samples\n", format->frameLength);
  std::printf("  hop           %d samples\n", format->hopLength);
  std::printf("  block size    %d bytes\n", format->blockSize);
  std::printf("  bands         %d\n", format->bandCount);
  std::printf("  band edges    ");
  for (int k = 0; k < format->bandCount + 2; ++k)
    std::printf("%s%d", k ? " " : "", format->bandEdges[k]);
  std::printf(" (spectrum bins of %g Hz)\n",
              static_cast<double>(format->sampleRate) / format->frameLength);
}

int Usage() {
  std::fprintf(stderr,
               "usage: mirel COMMAND\n"
               "  version   print the library version and build\n"
               "  about     the version and the parameters of the audio format\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return Usage();
  if (std::strcmp(argv[1], "version") == 0) {
    PrintVersion();
    return 0;
  }
  if (std::strcmp(argv[1], "about") == 0) {
    PrintVersion();
    PrintAudioFormat();
    return 0;
  }
  return Usage();
}
