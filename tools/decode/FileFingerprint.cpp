/*
 * Fingerprints one file through the tool's own path and copies the outcome into the library's
 * result type, with the decoder and resampler that were used. A ToolError leaves as a DecodeError
 * with its reason and text; exceptions of other types pass through unchanged.
 */
#include <mirel/decode/FileFingerprint.h>

#include "../common/ToolError.h"
#include "FileFingerprinter.h"

namespace korvane::mirel::decode {

DecodeError::DecodeError(std::string const& message) : std::runtime_error(message) {}
DecodeError::DecodeError(Reason reason, std::string const& message)
    : std::runtime_error(message), reason_(reason) {}
DecodeError::~DecodeError() = default;

FileFingerprint FingerprintFile(std::string const& path, double maxSeconds,
                                double offsetSeconds) {
  mirel_tool::DecodeOptions options;
  options.window.offset = offsetSeconds;
  // Zero or a negative limit keeps the window's default length of -1, which means all of the rest
  // after the offset.
  if (maxSeconds > 0) options.window.length = maxSeconds;
  // The tool reads standard input for "-"; here it is a file's name.
  std::string const name = path == "-" ? "./-" : path;
  try {
    mirel_tool::Fingerprint print = mirel_tool::FingerprintAudio(name, options, nullptr);
    FileFingerprint result;
    result.blocks = korvane::mirel::HashWordsOfBuffer(print.buffer.get());
    result.seconds = print.seconds;
    result.sampleRate = print.input.sampleRate;
    result.channels = print.input.channels;
    result.decoder = print.input.formatName;
    result.resampler = mirel_tool::ResamplerName(options.resampler);
    return result;
  } catch (mirel_tool::ToolError const& error) {
    throw DecodeError(error.FailureReason(), error.what());
  }
}

}  // namespace korvane::mirel::decode
