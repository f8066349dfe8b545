/*
 * Maps sample types to byte widths and numeric codes to sample types, and explains why a format
 * cannot be hashed. Fingerprinter's constructor throws with that explanation.
 */
#include <mirel/fingerprint/PcmView.h>

#include <mirel/engine/AudioBuffer.h>

namespace korvane::mirel {

int SampleBytes(SampleType type) {
  switch (type) {
    case SampleType::kUInt8:
      return 1;
    case SampleType::kInt16:
    case SampleType::kInt16BigEndian:
      return 2;
    case SampleType::kFloat32:
      return 4;
    case SampleType::kFloat64:
      return 8;
  }
  // Refusal takes 0 as the sign of an unknown type.
  return 0;
}

// The sign matters only for 16 bits; for the other sizes both signs mean the same type. An unknown
// code leaves `*type` untouched.
bool SampleTypeOfCode(int code, SampleType* type) {
  switch (code) {
    case 8:
    case -8:
      *type = SampleType::kUInt8;
      return true;
    case 16:
      *type = SampleType::kInt16;
      return true;
    case -16:
      *type = SampleType::kInt16BigEndian;
      return true;
    case 32:
    case -32:
      *type = SampleType::kFloat32;
      return true;
    case 64:
    case -64:
      *type = SampleType::kFloat64;
      return true;
    default:
      return false;
  }
}

std::string PcmFormat::Refusal() const {
  if (sampleRate < 1)
    return "a sample rate of " + std::to_string(sampleRate) + " Hz; it must be at least 1";
  if (channels < 1) return std::to_string(channels) + " channels; there must be at least 1";
  if (SampleBytes(type) == 0) return "an unknown sample type";
  // The engine carries the input of one analysis sample between chunks in a
  // buffer of kCarryCapacity bytes.
  long long const inputBytes = static_cast<long long>(sampleRate) * FrameBytes();
  // Multiplied out, this asks whether one analysis sample's input would fill the carry, without a
  // division's rounding. 44100 Hz with 4-byte frames compares 176400.
  if (inputBytes >= static_cast<long long>(kCarryCapacity) * kAnalysisRate)
    return std::to_string(channels) + " channels at " + std::to_string(sampleRate) +
           " Hz are too wide for the engine's converter";
  return "";
}

}  // namespace korvane::mirel
