#include "Records.h"

#include <cstdio>

namespace mirel_tool {

std::string Seconds(double seconds) { return JsonNumber(seconds, 3); }

std::string HexBlocks(Fingerprint const& print, char const* separator) {
  static char const kDigits[] = "0123456789abcdef";
  int const count = print.BlockCount();
  int const size = print.BlockSize();
  unsigned char const* bytes = BlockBytes(print.buffer.get());
  std::string hex;
  if (!bytes) return hex;
  std::string const joint = separator;
  hex.reserve(static_cast<size_t>(count) * (2 * size + joint.size()));
  for (int block = 0; block < count; ++block) {
    if (block > 0) hex += joint;
    for (int i = 0; i < size; ++i) {
      unsigned char byte = bytes[static_cast<size_t>(block) * size + i];
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
  }
  return hex;
}

std::string TextRecord(Fingerprint const& print) {
  return "FILE=" + print.path + "\nDURATION=" + Seconds(print.seconds) +
         "\nBLOCKS=" + std::to_string(print.BlockCount()) +
         "\nFINGERPRINT=" + HexBlocks(print, "") + "\n";
}

JsonObject FingerprintJson(Fingerprint const& print, std::string const& hashFile,
                           ResamplerKind resampler) {
  JsonObject json;
  json.Add("file", print.path)
      .Add("duration", print.seconds, 3)
      .Add("blocks", print.BlockCount())
      .Add("block_size", print.BlockSize())
      .Add("format", FormatTag(static_cast<unsigned>(print.buffer->GetDataType(nullptr, 0))));
  if (!print.fromHashFile) {
    json.Add("decoder", print.input.formatName)
        .Add("sample_rate", print.input.sampleRate)
        .Add("channels", print.input.channels)
        .Add("resampler", ResamplerName(resampler));
  }
  if (!hashFile.empty()) json.Add("hash_file", hashFile);
  json.Add("fingerprint", HexBlocks(print, ""));
  return json;
}

}  // namespace mirel_tool
