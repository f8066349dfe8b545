#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mirel_tool {

// Layout of header-less PCM given on the command line (--raw).
struct RawLayout {
  bool enabled = false;
  int sampleRate = 0;
  int channels = 1;
  int bits = 16;  // 8 (unsigned), 16 (signed little-endian), 32 (float), 64 (double)
};

// Sample codes of the chunks an input delivers; they are the library's own
// bitsPerSample codes, so a chunk can be rendered as it is.
constexpr int kSamplesU8 = 8;
constexpr int kSamplesS16 = 16;
constexpr int kSamplesFloat = 32;
constexpr int kSamplesDouble = 64;
// 16-bit samples in the host's byte order (libsndfile's shorts); the
// library's negative code names big-endian data.
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr int kSamplesS16Host = -kSamplesS16;
#else
constexpr int kSamplesS16Host = kSamplesS16;
#endif

int BytesPerSample(int sampleCode);

// Sample rates the tool decodes. The fingerprint's bands reach 3.6 kHz, so a
// recording below 1000 Hz holds almost none of them, and bringing it up to
// the 8 kHz analysis would be more than eightfold work per input sample.
constexpr int kLowestSampleRate = 1000;
constexpr int kHighestSampleRate = 1000000;

struct AudioDescription {
  int sampleRate = 0;
  int channels = 0;
  int sampleCode = kSamplesS16;  // layout of the delivered chunks
  long long frames = -1;         // announced length in frames; -1 when unknown
  bool exactLength = false;      // the container states its length exactly
  std::string formatName;        // e.g. "FLAC (Free Lossless Audio Codec), signed 16 bit PCM"

  int FrameBytes() const { return channels * BytesPerSample(sampleCode); }
  double Seconds() const { return frames < 0 ? -1.0 : double(frames) / sampleRate; }
};

// A decoded audio stream, read in chunks of whole interleaved frames.
class AudioInput {
 public:
  virtual ~AudioInput() = default;
  AudioDescription const& Description() const { return description_; }
  std::string const& Path() const { return path_; }

  // Replaces `chunk` with up to `maxFrames` frames; returns how many, 0 at the
  // end. Decoding failures and truncation throw ToolError naming the file.
  virtual long long ReadFrames(std::vector<unsigned char>& chunk, int maxFrames) = 0;

 protected:
  AudioInput(std::string path) : path_(std::move(path)) {}
  std::string path_;
  AudioDescription description_;
};

// Opens `path` ("-" for standard input) as raw PCM when `raw.enabled`, else
// through libsndfile (WAV, FLAC, Ogg Vorbis, Opus, MP3 and the other formats
// it knows). Throws ToolError with a message naming the file on failure.
std::unique_ptr<AudioInput> OpenAudioInput(std::string const& path, RawLayout const& raw);

// Checks the raw layout options; throws a usage error when they make no sense.
void ValidateRawLayout(RawLayout const& raw);

}  // namespace mirel_tool
