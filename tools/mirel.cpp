// mirel: fingerprint audio files, compare them, inspect hash files and draw
// fingerprints, all through libmirelbase's public interface.

#include <mirel/mirel.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli/Commands.h"
#include "common/ToolError.h"
#include "output/PendingFile.h"

namespace {

char const kUsage[] =
    "Usage: mirel COMMAND [options] ...\n"
    "\n"
    "Audio fingerprints with libmirelbase: 16 blocks of 64 bits per second of audio.\n"
    "\n"
    "Commands:\n"
    "  catalog add|remove|list|stats CATALOG ...\n"
    "                        keep a catalog of tracks (audio or hash files)\n"
    "  identify CATALOG QUERY...\n"
    "                        which track of the catalog each clip is, and where in it\n"
    "  fingerprint FILE...   fingerprint audio files (text, JSON, hex or hash files)\n"
    "  compare A B           align and compare two audio or hash files\n"
    "  info FILE             show the header of a hash file\n"
    "  image FILE [B] -o P   draw a fingerprint, or the difference of two, as PNG\n"
    "  version               library version and build\n"
    "  about                 the version and the parameters of the audio format\n"
    "\n"
    "'mirel COMMAND --help' tells more. Exit status: 0 success, 1 no match (compare,\n"
    "identify), 2 bad command line, 3 unreadable input, 4 output not written,\n"
    "5 library fault.\n";

namespace mirel = korvane::mirel;

int PrintVersion() {
  std::printf("mirel %s (build %s, %s)\n", mirel::GetVersion(), mirel::GetBuildNumber(),
              mirel::GetBuildInfo());
  return 0;
}

int PrintAbout() {
  PrintVersion();
  mirel::HashFormat const* format = mirel::HashFormat::GetHashFormat(mirel::kAudioFormatCode);
  if (format == nullptr) return 0;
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
  return 0;
}

int Dispatch(std::string const& command, std::vector<std::string> const& args) {
  using namespace mirel_tool;
  if (command == "fingerprint") return RunFingerprint(args);
  if (command == "compare") return RunCompare(args);
  if (command == "info") return RunInfo(args);
  if (command == "image") return RunImage(args);
  if (command == "catalog") return RunCatalog(args);
  if (command == "identify") return RunIdentify(args);
  if (command == "version" || command == "--version") return PrintVersion();
  if (command == "about") return PrintAbout();
  if (command == "help" || command == "--help" || command == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  FailUsage("unknown command '" + command + "'; see 'mirel --help'");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mirel_tool;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  InstallInterruptCleanup();
  std::string const command = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  try {
    return Dispatch(command, args);
  } catch (ToolError const& error) {
    std::fprintf(stderr, "mirel %s: %s\n", command.c_str(), error.what());
    return error.Status();
  } catch (std::bad_alloc const&) {
    std::fprintf(stderr, "mirel %s: out of memory\n", command.c_str());
    return kExitInternal;
  } catch (std::exception const& error) {
    std::fprintf(stderr, "mirel %s: %s\n", command.c_str(), error.what());
    return kExitInternal;
  }
}
