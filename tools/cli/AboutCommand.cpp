/*
 * Implements the about command, which prints the version line and then the parameters of the audio
 * format looked up by its code. If the lookup returns null, the version alone is printed and the
 * command still succeeds. Standard output is finished before the success status is returned.
 */
#include <cstdio>

#include "../common/Files.h"
#include "VersionLine.h"
#include "../common/ToolError.h"
#include "Command.h"

namespace mirel_tool {

namespace {

void PrintAudioFormat(mirel::HashFormat const& format) {
  std::printf("audio format \"mra1\" (code 0x%08X)\n", format.Code());
  std::printf("  sample rate   %d Hz\n", format.sampleRate);
  std::printf("  frame         %d samples\n", format.frameLength);
  std::printf("  hop           %d samples\n", format.hopLength);
  std::printf("  block size    %d bytes\n", format.blockSize);
  std::printf("  bands         %d triangular: band k rises from edge k to its peak at\n"
              "                edge k+1 and falls to edge k+2\n",
              format.bandCount);
  // Band k uses edges k, k + 1 and k + 2, so neighbours overlap and the last band needs two edges
  // beyond its own index: 3 bands have 5 edges.
  std::printf("  band edges    %d: ", format.bandCount + 2);
  for (int k = 0; k < format.bandCount + 2; ++k)
    std::printf("%s%d", k ? " " : "", format.bandEdges[k]);
  // The cast keeps the fraction: 8000 Hz over 1024 samples gives 7.8125, where integer division
  // would give 7.
  std::printf(" (spectrum bins of %g Hz)\n",
              static_cast<double>(format.sampleRate) / format.frameLength);
}

class AboutCommand : public Command {
 public:
  AboutCommand()
      : Command({"about",
                 "",
                 "the version and the parameters of the audio format",
                 {""},
                 "Prints the version of libmirelbase and the parameters of its audio format:\n"
                 "sample rate, frame and hop, block size and the bands the bits compare.\n",
                 "Exit status: 0 printed, 2 bad command line, 4 standard output could not be\n"
                 "written.\n"}) {}

  void Declare(CLI::App&) override {}

  int Run() override {
    std::printf("%s\n", VersionLine().c_str());
    mirel::HashFormat const* format = mirel::HashFormat::GetHashFormat(mirel::kAudioFormatCode);
    if (format) PrintAudioFormat(*format);
    FinishStandardOutput();
    return kExitOk;
  }
};

CommandRegistration<AboutCommand> const kRegistration(60);

}  // namespace

}  // namespace mirel_tool
