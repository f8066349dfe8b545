/*
 * Turns audio into a fingerprint, or loads one from a hash file. DecodeAndFingerprint opens the
 * input, checks its rate and announced length, then pulls chunks through ChunkReader into one of
 * two render paths, both of which end in HashWriter::Render. ProgressReporter counts the frames
 * read, and that count gives the duration in the result. HashWriter::Finish comes last, once the
 * render path has delivered all its samples, and hands over the hash.
 */
#include "Fingerprinter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "../common/HashFile.h"
#include "../common/TextEscape.h"
#include "../common/ToolError.h"
#include "Resampler.h"

namespace mirel_tool {

namespace {

constexpr int kAnalysisRate = 8000;
constexpr int kChunkFrames = 8192;
// The library's converter carries at most this many bytes of one output
// sample's input between chunks.
constexpr long long kLibraryCarryBytes = 8192;

std::string Hours(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f h", seconds / 3600.0);
  return text;
}

constexpr double kMaxSeconds = kMaxBlocks * kSecondsPerBlock;

// Feeds PCM chunks into one audio hash and watches its length.
class HashWriter {
 public:
  explicit HashWriter(std::string const& path) : path_(path), buffer_(CreateAudioHash()) {}

  // The library call takes the length as an int, so callers pass one chunk at a time: 8192 frames
  // of 16-bit stereo are 32768 bytes. An empty block returns before the library is called.
  void Render(int rate, int sampleCode, int channels, void const* data, size_t bytes) {
    if (bytes == 0) return;
    mirel::DataType type{};
    type.kind = mirel::kKindAudio;
    type.sampleRate = rate;
    type.bitsPerSample = sampleCode;
    type.channelCount = channels;
    int result = mirel::RenderData(&type, buffer_.get(), data, static_cast<int>(bytes), 0);
    if (result < 0) FailInput(path_, "the library refused the audio: " + ResultText(result));
    // Tested after each block, so input whose length was not announced is stopped while it is
    // being read. The limit applies to result - 1, not to result itself.
    if (result - 1 > kMaxBlocks) {
      FailInput(path_, "too long: a hash file holds at most " + Hours(kMaxSeconds) + " of audio");
    }
  }

  // Call this once, after the last Render: the hash is moved out of the writer. The 0.0625 s in
  // the message are 500 samples at 8 kHz, and `seconds` serves the message alone.
  BufferHandle Finish(double seconds) {
    if (mirel::GetBufferBlockCount(buffer_.get()) == 0) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "too short to fingerprint: %.3f s of audio, the first block needs 0.0625 s",
                    seconds);
      FailInput(path_, text);
    }
    return std::move(buffer_);
  }

 private:
  std::string path_;
  BufferHandle buffer_;
};

// Holds the callback by reference, so the callback must outlive the reporter. Frames are counted
// even without a callback or a known length, since Done() gives the duration of the fingerprint.
// The share is capped at 1 because an input may deliver more frames than it announced.
class ProgressReporter {
 public:
  ProgressReporter(ProgressFn const& progress, long long frames)
      : progress_(progress), frames_(frames) {}
  void Add(long long frames) {
    done_ += frames;
    if (progress_ && frames_ > 0) progress_(done_ >= frames_ ? 1.0 : double(done_) / frames_);
  }
  long long Done() const { return done_; }

 private:
  ProgressFn const& progress_;
  long long frames_;
  long long done_ = 0;
};

// Reads the input in chunks up to an optional number of frames from its start.
class ChunkReader {
 public:
  // The limit is turned into frames of the input's own rate: 1.5 s at 44100 Hz are 66150 frames,
  // read as eight chunks of 8192 and one of 614. Zero or a negative limit means none.
  ChunkReader(AudioInput& input, double maxSeconds)
      : input_(input),
        left_(maxSeconds > 0 ? std::llround(maxSeconds * input.Description().sampleRate) : -1) {}

  // The next chunk into `chunk`; 0 at the end of the input or of the limit.
  long long Read(std::vector<unsigned char>& chunk) {
    long long const wanted = left_ < 0 ? kChunkFrames : std::min<long long>(kChunkFrames, left_);
    if (wanted <= 0) return 0;
    long long const frames = input_.ReadFrames(chunk, static_cast<int>(wanted));
    // Subtracts what was really read, which may be less than was wanted. ReadFrames must not give
    // more than asked for, as a left_ below 0 means no limit.
    if (left_ >= 0) left_ -= frames;
    return frames;
  }

 private:
  AudioInput& input_;
  long long left_;  // frames still to read; -1 without a limit
};

// Refuses an announced length before any decoding, after cutting it to the limit the caller set.
// The extra second leaves room for a slightly overstated length; HashWriter::Render applies the
// exact block limit. An unknown length passes here.
void CheckLength(AudioDescription const& d, std::string const& path, double maxSeconds) {
  double seconds = d.Seconds();
  if (maxSeconds > 0 && seconds > maxSeconds) seconds = maxSeconds;
  if (d.frames >= 0 && seconds > kMaxSeconds + 1.0) {
    FailInput(path, "too long: " + Hours(seconds) + " of audio, a hash file holds at most " +
                        Hours(kMaxSeconds));
  }
}

void CheckSampleRate(AudioDescription const& d, std::string const& path) {
  if (d.sampleRate < kLowestSampleRate || d.sampleRate > kHighestSampleRate) {
    FailInput(path, "sample rate of " + std::to_string(d.sampleRate) + " Hz, outside the " +
                        std::to_string(kLowestSampleRate) + " to " +
                        std::to_string(kHighestSampleRate) + " Hz the tool decodes");
  }
}

// The library's own path: chunks as decoded, at their own rate and layout.
void RenderBuiltin(AudioInput& input, ChunkReader& reader, HashWriter& writer,
                   ProgressReporter& progress) {
  AudioDescription const& d = input.Description();
  // Computes the input bytes that make up one 8 kHz sample, in 64 bits so that the product cannot
  // overflow. At 44100 Hz, 16-bit stereo needs 44100 * 4 / 8000 = 22 bytes; 64 channels of doubles
  // at 192000 Hz need 12288 and are refused.
  if (static_cast<long long>(d.sampleRate) * d.FrameBytes() / kAnalysisRate >= kLibraryCarryBytes) {
    FailInput(input.Path(),
              std::to_string(d.channels) + " channels at " + std::to_string(d.sampleRate) +
                  " Hz are too wide for the library's converter; use --resampler soxr");
  }
  std::vector<unsigned char> chunk;
  while (long long frames = reader.Read(chunk)) {
    writer.Render(d.sampleRate, d.sampleCode, d.channels, chunk.data(), chunk.size());
    progress.Add(frames);
  }
}

void RenderMono(HashWriter& writer, double const* samples, size_t count) {
  writer.Render(kAnalysisRate, kSamplesDouble, 1, samples, count * sizeof(double));
}

// Mixed to mono and resampled to 8 kHz by libsoxr before the library sees it.
void RenderSoxr(AudioInput& input, ChunkReader& reader, HashWriter& writer,
                ProgressReporter& progress) {
  AudioDescription const& d = input.Description();
  // Audio already at 8 kHz goes from the mixer straight to the writer, and the resampler is left
  // unused.
  bool const resample = d.sampleRate != kAnalysisRate;
  MonoResampler resampler(d.sampleRate, kAnalysisRate);
  auto render = [&writer](double const* samples, size_t count) {
    RenderMono(writer, samples, count);
  };
  std::vector<unsigned char> chunk;
  std::vector<double> mono;
  while (long long frames = reader.Read(chunk)) {
    mono.clear();
    MixToMono(chunk.data(), static_cast<size_t>(frames), d.channels, d.sampleCode, mono);
    if (resample) {
      resampler.Process(mono.data(), mono.size(), render);
    } else {
      RenderMono(writer, mono.data(), mono.size());
    }
    progress.Add(frames);
  }
  // The resampler holds back samples while it waits for more input. Without this flush, before
  // HashWriter::Finish, the end of the audio would be missing from the hash.
  if (resample) resampler.Finish(render);
}

// Audio (or raw PCM) as it comes: decoded, resampled and fingerprinted.
Fingerprint DecodeAndFingerprint(std::string const& path, DecodeOptions const& options,
                                 ProgressFn const& progress) {
  std::unique_ptr<AudioInput> input = OpenAudioInput(path, options.raw);
  AudioDescription const& d = input->Description();
  CheckSampleRate(d, path);
  CheckLength(d, path, options.maxSeconds);
  HashWriter writer(path);
  ChunkReader reader(*input, options.maxSeconds);
  ProgressReporter reporter(progress, d.frames);
  if (options.resampler == ResamplerKind::kBuiltin) {
    RenderBuiltin(*input, reader, writer, reporter);
  } else {
    RenderSoxr(*input, reader, writer, reporter);
  }
  Fingerprint result;
  result.path = path;
  result.input = d;
  // Uses the frames read at the input's rate, not the announced length, so a limit or an early end
  // shows in the duration: 66150 frames at 44100 Hz give 1.5 s.
  result.seconds = double(reporter.Done()) / d.sampleRate;
  result.buffer = writer.Finish(result.seconds);
  return result;
}

}  // namespace

ResamplerKind ParseResampler(std::string const& name) {
  if (name == "builtin") return ResamplerKind::kBuiltin;
  if (name == "soxr") return ResamplerKind::kSoxr;
  // FailUsage throws, so no return follows. The match is exact, including case.
  FailUsage("--resampler must be builtin or soxr, not '" + EscapeText(name) + "'");
}

char const* ResamplerName(ResamplerKind kind) {
  return kind == ResamplerKind::kBuiltin ? "builtin" : "soxr";
}

Fingerprint FingerprintAudio(std::string const& path, DecodeOptions const& options,
                             ProgressFn const& progress) {
  // Raw PCM is exempt because its bytes are samples whatever they look like, and "-" because it
  // names standard input, not a file to look into.
  if (!options.raw.enabled && path != "-" && LooksLikeHashFile(path))
    FailInput(path, "is a hash file, not audio (mirel info and mirel compare read it)");
  return DecodeAndFingerprint(path, options, progress);
}

Fingerprint LoadOrFingerprint(std::string const& path, DecodeOptions const& options,
                              ProgressFn const& progress) {
  if (path == "-" || options.raw.enabled || !LooksLikeHashFile(path))
    return DecodeAndFingerprint(path, options, progress);
  Fingerprint result;
  result.path = path;
  result.buffer = LoadHashFile(path);
  result.fromHashFile = true;
  // The duration follows from the block count, since nothing is decoded. The decode options, a
  // time limit among them, have no effect on a hash file.
  result.seconds = result.BlockCount() * kSecondsPerBlock;
  if (progress) progress(1.0);
  return result;
}

}  // namespace mirel_tool
