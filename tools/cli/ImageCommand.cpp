/*
 * Draws one fingerprint, or the difference of two, and writes it as a PNG. Run checks the command
 * line and the output path before any input is loaded, then chooses DrawOne or DrawTwo by the
 * number of inputs. Both load, check the picture's size, draw and write, in that order, so a size
 * that is refused costs no drawing and leaves the output untouched.
 */
#include <algorithm>
#include <cstdio>
#include <optional>

#include "../common/Files.h"
#include "../common/ToolError.h"
#include "../common/MirelNames.h"
#include "../image/FingerprintImage.h"
#include "Command.h"
#include "DecodeOptions.h"
#include "LoadPair.h"
#include "Progress.h"

namespace mirel_tool {

namespace {

char const kAbout[] =
    "Draws a fingerprint (an audio file or a hash file): one column per block, one row\n"
    "per bit (bit 0 of byte 0 at the top), set bits light, clear bits dark.\n"
    "\n"
    "With two inputs, draws their difference at the best alignment (as found by\n"
    "'mirel compare'), over the span either covers: bits that agree in grey, bits that\n"
    "differ in red, blocks only A has in blue, only B has in green; below it the bit\n"
    "errors of each overlapping block, 0 to 64 (green < 16, yellow < 26, red above),\n"
    "with a grey mark at 32, the level of unrelated audio.\n";

char const kExitStatus[] =
    "Exit status: 0 written, 2 bad command line, 3 an input could not be read,\n"
    "4 the picture could not be written (no partial file is left).\n";

class ImageCommand : public Command {
 public:
  ImageCommand()
      : Command({"image",
                 "FILE [B] -o P",
                 "draw a fingerprint, or the difference of two, as PNG",
                 {"[options] FILE -o OUT.png", "[options] A B -o OUT.png"},
                 kAbout,
                 kExitStatus}) {}

  void Declare(CLI::App& app) override {
    AddPathOption(app, "-o,--output", output_, "the picture to write (required)")
        ->type_name("OUT.png");
    AddWholeNumber(app, "--scale", scale_, 1, 16,
                   "pixels per block and per bit (default 1, at most 16)")
        ->type_name("N");
    AddQuietOption(app, quiet_);
    AddHelpOption(app);
    AddDecodeOptions(app, decode_);
    TakeArguments(app);
  }

  int Run() override {
    std::vector<std::string> const& inputs = Arguments();
    if (inputs.empty() || inputs.size() > 2)
      FailUsage("image draws one fingerprint or the difference of two; see 'mirel image --help'");
    // The option is tested here and not marked as required with CLI11, so a missing -o is reported
    // through FailUsage like the other usage errors.
    if (!output_) FailUsage("image needs -o OUT.png");
    // Has to come before the inputs are loaded and the picture is written, as an output path that
    // names an input would overwrite it.
    RefuseOutputOverInput(*output_, inputs);
    DecodeOptions decode = ReadDecodeOptions(decode_);
    if (inputs.size() == 1) return DrawOne(inputs[0], decode);
    return DrawTwo(inputs[0], inputs[1], decode);
  }

 private:
  int DrawOne(std::string const& input, DecodeOptions const& decode) {
    Progress progress({1.0}, !quiet_);
    Fingerprint print =
        LoadOrFingerprint(input, decode, [&](double done) { progress.Update(0, done); });
    // The progress display is ended first, so that the warning does not land in the middle of it.
    progress.Finish();
    WarnIfPartial(print, "image");
    HashWords words = mirel::HashWordsOfBuffer(print.buffer.get());
    // Both sides are widened before multiplying, so a long input at scale 16 cannot overflow an
    // int: 200,000,000 blocks would be 3,200,000,000 pixels wide.
    CheckImageSize(static_cast<long long>(words.size()) * Scale(), static_cast<long long>(kFingerprintRows) * Scale(), *output_);
    WritePng(DrawFingerprint(words, Scale()), *output_);
    return kExitOk;
  }

  int DrawTwo(std::string const& inputA, std::string const& inputB, DecodeOptions const& decode) {
    FingerprintPair pair = LoadPair(inputA, inputB, decode, quiet_, "image");
    HashWords a = mirel::HashWordsOfBuffer(pair.a.buffer.get());
    HashWords b = mirel::HashWordsOfBuffer(pair.b.buffer.get());
    // The offset 'mirel compare' reports as the best.
    std::vector<mirel::FingerprintMatch> const best = mirel::MatchFingerprints(a, b);
    // Without any match a default Alignment is used, so two unrelated inputs still give a picture.
    Alignment const alignment = best.empty() ? Alignment() : best.front().alignment;
    // The blocks from the earlier start to the later end. With 100 blocks in a and 50 in b, offset
    // 80 gives 130 - 0 = 130, and offset -10 gives 100 - (-10) = 110. The cast keeps the sum
    // signed; with an unsigned size a negative offset could wrap around.
    long long span =
        std::max<long long>(a.size(), alignment.offset + static_cast<long long>(b.size())) -
        std::min(0, alignment.offset);
    CheckImageSize(span * Scale(), static_cast<long long>(kDifferenceRows) * Scale(), *output_);
    WritePng(DrawDifference(a, b, alignment.offset, Scale()), *output_);
    return kExitOk;
  }

  // Declare limits a given scale to 1 to 16, so the result is never zero and the sizes above stay
  // positive for non-empty input.
  int Scale() const { return scale_.value_or(1); }

  std::optional<std::string> output_;
  std::optional<int> scale_;
  bool quiet_ = false;
  DecodeSettings decode_;
};

CommandRegistration<ImageCommand> const kRegistration(40);

}  // namespace

}  // namespace mirel_tool
