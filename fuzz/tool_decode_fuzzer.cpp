// The tool's decoding path on arbitrary files: whatever FFmpeg makes of the
// bytes (or the bytes as raw PCM of a chosen layout), through either
// resampler and a decoding window, partial input accepted or not, into the
// library's audio hash. A file the tool cannot use must be answered with an
// input error that names the file, never a crash or a hang.

#include <cstdio>
#include <string>

#include "common/ToolError.h"
#include "decode/FileFingerprinter.h"
#include "FuzzSupport.h"

namespace {

// Control byte: bit 0 the resampler (soxr or the library's own), bit 1 raw
// PCM, bits 2-3 its sample code, bits 4-6 its rate, bit 7 two channels.
mirel_tool::DecodeOptions OptionsFor(std::uint8_t control) {
  static int const kCodes[] = {8, 16, 32, 64};
  static int const kRates[] = {8000, 11025, 16000, 22050, 44100, 48000, 4000, 96000};
  mirel_tool::DecodeOptions options;
  options.resampler = (control & 0x1) ? mirel_tool::ResamplerKind::kBuiltin
                                      : mirel_tool::ResamplerKind::kSoxr;
  options.raw.enabled = (control & 0x2) != 0;
  options.raw.bits = kCodes[(control >> 2) & 0x3];
  options.raw.sampleRate = kRates[(control >> 4) & 0x7];
  options.raw.channels = (control & 0x80) ? 2 : 1;
  return options;
}

// Second control byte: bit 0 accepts partial input, bits 1-3 choose the
// offset, bits 4-6 the length.
void ChooseWindow(std::uint8_t control, mirel_tool::DecodeOptions& options) {
  static double const kOffsets[] = {0.0, 0.0, 0.0, 0.01, 0.3, 0.6, 1.0, 5.0};
  static double const kLengths[] = {-1.0, -1.0, -1.0, 0.05, 0.1, 0.25, 1.0, 3.0};
  options.allowPartial = (control & 0x1) != 0;
  options.window.offset = kOffsets[(control >> 1) & 0x7];
  options.window.length = kLengths[(control >> 4) & 0x7];
}

std::string WriteTemporaryFile(std::uint8_t const* data, std::size_t size) {
  std::string path = mirel_fuzz::TemporaryPath("decode", ".audio");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  MIREL_FUZZ_CHECK(file != nullptr);
  if (size > 0) std::fwrite(data, 1, size, file);
  std::fclose(file);
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size < 2) return 0;
  mirel_tool::DecodeOptions options = OptionsFor(data[0]);
  ChooseWindow(data[1], options);
  std::string path = WriteTemporaryFile(data + 2, size - 2);
  try {
    mirel_tool::Fingerprint print = mirel_tool::LoadOrFingerprint(path, options, nullptr);
    MIREL_FUZZ_CHECK(print.BlockCount() >= 0);
    if (print.buffer) mirel_fuzz::TouchStoredBlocks(*static_cast<korvane::mirel::HashBuffer*>(print.buffer.get()));
  } catch (mirel_tool::ToolError const& error) {
    MIREL_FUZZ_CHECK(error.Status() == mirel_tool::kExitInput);
    MIREL_FUZZ_CHECK(std::string(error.what()).rfind(path + ": ", 0) == 0);
  }
  return 0;
}
