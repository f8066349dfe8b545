// The tool's decoding path on arbitrary files: whatever libsndfile makes of
// the bytes (or the bytes as raw PCM of a chosen layout), through either
// resampler, into the library's audio hash. A file the tool cannot use must
// be answered with an input error that names the file, never a crash.

#include <cstdio>
#include <string>

#include "common/ToolError.h"
#include "decode/Fingerprinter.h"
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
  if (size == 0) return 0;
  mirel_tool::DecodeOptions options = OptionsFor(data[0]);
  std::string path = WriteTemporaryFile(data + 1, size - 1);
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
