#include <mirel/engine/HashFormat.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "FormatTables.h"

namespace korvane::mirel {

HashFormat* GlbAudioHashFormat = nullptr;
HashFormat* GlbVideoHashFormat = nullptr;

namespace {

constexpr unsigned int kAudioTag3 = FormatCode("mra\0");
constexpr unsigned int kVideoTag3 = FormatCode("mrv\0");

// Symmetric Hann window whose first and last entries are 0, 0.5 - 0.5 cos(x_i)
// with x_i = (i * 6.28318530717958) / (n - 1): that constant is 2*pi rounded
// to 15 significant digits, the constant of the mra1 format, and the window,
// and so the blocks, depend on it bit for bit. The cosines are tabled, each
// correctly rounded, because C libraries round some of them differently.
void FillHannWindow(HashFormat& format) {
  static_assert(sizeof(format.window) / sizeof(format.window[0]) >= tables::kHannLength);
  int const n = tables::kHannLength;
  for (int i = 0; i < n / 2; ++i) {
    double const a = 0.5 - tables::kHannCosines[i] * 0.5;
    format.window[i] = a;
    format.window[n - 1 - i] = a;
  }
}

// Band edges 1/6 octave apart around 1 kHz, as spectrum bin indices of the
// format's 8000 Hz and 1024-sample frames.
void FillBandEdges(HashFormat& format) {
  constexpr int kEdges = sizeof(tables::kAudioBandEdges) / sizeof(tables::kAudioBandEdges[0]);
  static_assert(sizeof(format.bandEdges) / sizeof(format.bandEdges[0]) >= kEdges);
  for (int k = 0; k < kEdges && k < format.bandCount + 2; ++k)
    format.bandEdges[k] = tables::kAudioBandEdges[k];
}

HashFormat* BuildVideoFormat() {
  auto* format = new HashFormat();
  format->sampleRate = 8;
  format->subframeCount = 1;
  format->bandCount = 1;
  format->fieldCount = 3;
  format->fieldEnds[0] = 4;
  format->fieldEnds[1] = 10;
  format->fieldEnds[2] = 18;
  format->kind = static_cast<std::int32_t>(kVideoFormatCode);
  format->blockSize = 18;
  return format;
}

std::once_flag audioOnce;
std::once_flag videoOnce;

}  // namespace

HashFormat::HashFormat() {
  std::memset(static_cast<DataType*>(this), 0, sizeof(DataType));
  sampleRate = 1;
  fieldCount = 1;
  reserved8 = 1;
  reserved9 = 1;
  subframeCount = 1;
  blockInterval = 1;
  blockSize = 1;
  std::memset(fieldEnds, 0, sizeof fieldEnds);
  bandCount = 0;
  std::memset(bandEdges, 0, sizeof bandEdges);
  std::memset(window, 0, sizeof window);
  frameLength = 1;
  hopLength = 1;
  energyFloor = 3.0518509475997192e-06;  // 0.1 / 32767: a tenth of one 16-bit step
}

AudioHashFormat::AudioHashFormat() {
  kind = static_cast<std::int32_t>(kAudioFormatCode);
  sampleRate = 8000;
  frameLength = 1024;
  hopLength = 500;
  blockInterval = 0;
  bandCount = 18;
  subframeCount = 1;
  fieldCount = 1;
  blockSize = 8;
  fieldEnds[0] = 8;
  fieldEnds[1] = 0;
  fieldEnds[2] = 0;
  std::memset(window, 0, sizeof window);
  FillHannWindow(*this);
  FillBandEdges(*this);
}

std::string FormatTag(unsigned int code) {
  std::string tag;
  for (int i = 0; i < 4; ++i) {
    char const c = static_cast<char>((code >> (8 * i)) & 0xFF);
    if (c < 0x21 || c > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", code);
      return hex;
    }
    tag += c;
  }
  return tag;
}

HashFormat* HashFormat::GetHashFormat(unsigned int code) {
  switch (code) {
    case 0:
    case 2:
    case 18:
    case kAudioTag3:
    case kAudioFormatCode:
      std::call_once(audioOnce, [] { GlbAudioHashFormat = new AudioHashFormat(); });
      return GlbAudioHashFormat;
    case 4:
    case 20:
    case kVideoTag3:
    case kVideoFormatCode:
      std::call_once(videoOnce, [] { GlbVideoHashFormat = BuildVideoFormat(); });
      return GlbVideoHashFormat;
    default:
      return nullptr;
  }
}

}  // namespace korvane::mirel
