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
    "  fingerprint FILE...   fingerprint audio files (text, JSON, hex or hash files)\n"
    "  compare A B           align and compare two audio or hash files\n"
    "  info FILE             show the header of a hash file\n"
    "  image FILE [B] -o P   draw a fingerprint, or the difference of two, as PNG\n"
    "  version               library version and hash format\n"
    "\n"
    "'mirel COMMAND --help' tells more. Exit status: 0 success, 1 no match (compare),\n"
    "2 bad command line, 3 unreadable input, 4 output not written, 5 library fault.\n";

int PrintVersion() {
  namespace mirel = korvane::mirel;
  mirel::HashFormat const* format = mirel::HashFormat::GetHashFormat(mirel::kAudioFormatCode);
  std::printf("mirel %s (build %s, %s)\n", mirel::GetVersion(), mirel::GetBuildNumber(),
              mirel::GetBuildInfo());
  if (format) {
    std::printf("audio hash format mra1: %d Hz, %d-sample frames every %d samples, "
                "%d-byte blocks\n",
                format->sampleRate, format->frameLength, format->hopLength, format->blockSize);
  }
  return 0;
}

int Dispatch(std::string const& command, std::vector<std::string> const& args) {
  using namespace mirel_tool;
  if (command == "fingerprint") return RunFingerprint(args);
  if (command == "compare") return RunCompare(args);
  if (command == "info") return RunInfo(args);
  if (command == "image") return RunImage(args);
  if (command == "version" || command == "--version") return PrintVersion();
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
