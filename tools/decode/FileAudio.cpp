/*
 * Decodes a file, or its first maxSeconds, to PCM samples through the tool's decoder, and turns a
 * ToolError into a DecodeError with the same reason and text.
 */
#include <mirel/decode/FileAudio.h>

#include "../common/ToolError.h"
#include "PcmDecoder.h"

namespace korvane::mirel::decode {

FileAudio DecodeFile(std::string const& path, double maxSeconds) {
  mirel_tool::DecodeOptions options;
  if (maxSeconds > 0) options.window.length = maxSeconds;
  // The tool takes a bare "-" as standard input.
  std::string const name = path == "-" ? "./-" : path;
  try {
    mirel_tool::DecodedPcm pcm = mirel_tool::DecodePcm(name, options);
    FileAudio audio;
    audio.samples = std::move(pcm.samples);
    audio.sampleRate = pcm.sampleRate;
    audio.seconds = pcm.seconds;
    return audio;
  } catch (mirel_tool::ToolError const& error) {
    throw DecodeError(error.FailureReason(), error.what());
  }
}

}  // namespace korvane::mirel::decode
