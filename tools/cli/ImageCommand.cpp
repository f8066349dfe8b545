#include <algorithm>
#include <cstdio>

#include "../common/ToolError.h"
#include "../common/Library.h"
#include "../image/FingerprintImage.h"
#include "Commands.h"
#include "Progress.h"

namespace mirel_tool {

namespace {

std::string const kHelpText =
    std::string(
        "Usage: mirel image [options] FILE -o OUT.png\n"
        "       mirel image [options] A B -o OUT.png\n"
        "\n"
        "Draws a fingerprint (an audio file or a hash file): one column per block, one row\n"
        "per bit (bit 0 of byte 0 at the top), set bits light, clear bits dark.\n"
        "\n"
        "With two inputs, draws their difference at the best alignment (as found by\n"
        "'mirel compare'), over the span either covers: bits that agree in grey, bits that\n"
        "differ in red, blocks only A has in blue, only B has in green; below it the bit\n"
        "errors of each overlapping block, 0 to 64 (green < 16, yellow < 26, red above),\n"
        "with a grey mark at 32, the level of unrelated audio.\n"
        "\n"
        "Options:\n"
        "  -o, --output OUT.png the picture to write (required)\n"
        "  --scale N            pixels per block and per bit (default 1, at most 16)\n"
        "  -q, --quiet          no progress bar\n"
        "  -h, --help           this text\n"
        "\n") +
    kDecodeOptionsHelp +
    "\n"
    "Exit status: 0 written, 2 bad command line, 3 an input could not be read,\n"
    "4 the picture could not be written (no partial file is left).\n";

void CheckSize(long long columns, int scale, std::string const& path) {
  if (columns * scale > kMaxImageSide) {
    FailOutput(path, "the picture would be " + std::to_string(columns * scale) +
                         " pixels wide; at most " + std::to_string(kMaxImageSide) + " are drawn");
  }
}

}  // namespace

int RunImage(std::vector<std::string> const& args) {
  std::vector<OptionDef> definitions = DecodeOptionDefs();
  definitions.push_back({"output", 'o', true});
  definitions.push_back({"scale", 0, true});
  Options options(args, WithCommonOptions(definitions), "image");
  if (PrintedHelp(options, kHelpText.c_str())) return kExitOk;
  std::vector<std::string> const& inputs = options.Arguments();
  if (inputs.empty() || inputs.size() > 2)
    FailUsage("image draws one fingerprint or the difference of two; see 'mirel image --help'");
  if (!options.Has("output")) FailUsage("image needs -o OUT.png");
  std::string const output = options.Value("output");
  int const scale = options.IntValue("scale", 1, 1, 16);
  DecodeOptions decode = ReadDecodeOptions(options);
  bool quiet = options.Has("quiet");

  if (inputs.size() == 1) {
    Progress progress({1.0}, !quiet);
    Fingerprint print =
        LoadOrFingerprint(inputs[0], decode, [&](double done) { progress.Update(0, done); });
    progress.Finish();
    WarnIfPartial(print, "image");
    HashWords words = ReadHashWords(print.buffer.get());
    CheckSize(static_cast<long long>(words.size()), scale, output);
    WritePng(DrawFingerprint(words, scale), output);
    return kExitOk;
  }
  FingerprintPair pair = LoadPair(inputs[0], inputs[1], decode, quiet, "image");
  HashWords a = ReadHashWords(pair.a.buffer.get());
  HashWords b = ReadHashWords(pair.b.buffer.get());
  Alignment alignment = FindBestAlignment(a, b);
  long long span =
      std::max<long long>(a.size(), alignment.offset + static_cast<long long>(b.size())) -
      std::min(0, alignment.offset);
  CheckSize(span, scale, output);
  WritePng(DrawDifference(a, b, alignment.offset, scale), output);
  return kExitOk;
}

}  // namespace mirel_tool
