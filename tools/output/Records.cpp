/*
 * Formats a fingerprint as a text record or a JSON object. Both forms share HexBlocks for the hash
 * and give the duration three decimals. Fields about the audio input appear in the JSON only when
 * the print was not read from a hash file.
 */
#include "Records.h"

#include <cstdio>

#include "../common/TextEscape.h"

namespace mirel_tool {

std::string FixedDecimal(double value, int decimals) {
  // The largest double has 309 digits before the point, so the buffer leaves room for sign, point
  // and up to 88 decimals.
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string result = text;
  // A result of only zeros loses its sign: -0.0004 with three decimals gives 0.000.
  if (result[0] == '-' && result.find_first_not_of("-0.") == std::string::npos) result.erase(0, 1);
  return result;
}

std::string Seconds(double seconds) { return FixedDecimal(seconds, 3); }

std::string HexBlocks(Fingerprint const& print, char const* separator) {
  static char const kDigits[] = "0123456789abcdef";
  int const count = print.BlockCount();
  int const size = print.BlockSize();
  auto const* bytes = static_cast<unsigned char const*>(mirel::GetBufferSample(print.buffer.get(), 0));
  std::string hex;
  // Without sample memory the result is an empty string.
  if (!bytes) return hex;
  std::string const joint = separator;
  hex.reserve(static_cast<size_t>(count) * (2 * size + joint.size()));
  for (int block = 0; block < count; ++block) {
    // The separator goes between blocks, not after the last.
    if (block > 0) hex += joint;
    for (int i = 0; i < size; ++i) {
      unsigned char byte = bytes[static_cast<size_t>(block) * size + i];
      // High half first, so byte 0xA7 becomes a7.
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 15];
    }
  }
  return hex;
}

std::string TextRecord(Fingerprint const& print) {
  return "FILE=" + EscapeText(print.path) + "\nDURATION=" + Seconds(print.seconds) +
         "\nBLOCKS=" + std::to_string(print.BlockCount()) +
         "\nFINGERPRINT=" + HexBlocks(print, "") + "\n";
}

Json FingerprintJson(Fingerprint const& print, std::string const& hashFile,
                     ResamplerKind resampler) {
  Json json;
  AddFileName(json, "file", print.path);
  json["duration"] = JsonDecimal(print.seconds, 3);
  json["blocks"] = print.BlockCount();
  json["block_size"] = print.BlockSize();
  json["format"] = FormatTag(static_cast<unsigned>(print.buffer->GetDataType(nullptr, 0)));
  // These values describe the decoded input and the resampling, so a print loaded from a hash file
  // leaves them out.
  if (!print.fromHashFile) {
    json["decoder"] = print.input.formatName;
    json["sample_rate"] = print.input.sampleRate;
    json["channels"] = print.input.channels;
    json["resampler"] = ResamplerName(resampler);
  }
  if (!hashFile.empty()) AddFileName(json, "hash_file", hashFile);
  json["fingerprint"] = HexBlocks(print, "");
  return json;
}

}  // namespace mirel_tool
