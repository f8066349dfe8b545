/*
 * Turns one input into a fingerprint. The input is opened, its sample rate and announced length
 * are checked, and its chunks then go to one HashWriter, either as decoded or mixed to mono and
 * resampled to 8 kHz first. The writer gathers the hash words as chunks arrive, and its Finish,
 * called after the last chunk, makes the buffer from them. A hash file can take the place of audio
 * in LoadOrFingerprint, which then loads it without decoding.
 */
#include "FileFingerprinter.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <vector>

#include "../common/HashFile.h"
#include "../common/TextEscape.h"
#include "../common/ToolError.h"
#include "FfmpegLog.h"
#include "Interleaver.h"
#include "Resampler.h"

namespace mirel_tool {

namespace {

using mirel::kAnalysisRate;

std::string Hours(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f h", seconds / 3600.0);
  return text;
}

constexpr double kMaxSeconds = kMaxBlocks * kSecondsPerBlock;

mirel::PcmFormat LibraryFormat(int rate, int sampleCode, int channels) {
  mirel::PcmFormat format{rate, channels, mirel::SampleType::kFloat32};
  mirel::SampleTypeOfCode(sampleCode, &format.type);
  return format;
}

// Fingerprints the PCM chunks of one input through the library and watches
// the length.
class HashWriter {
 public:
  explicit HashWriter(std::string const& path) : path_(path) {}

  void Render(int rate, int sampleCode, int channels, void const* data, size_t bytes) {
    // An empty chunk returns before it can fix the format or be compared with it.
    if (bytes == 0) return;
    mirel::PcmFormat const format = LibraryFormat(rate, sampleCode, channels);
    if (!fingerprinter_) {
      try {
        // The fingerprinter is made from the first chunk that holds data, whose format then binds
        // all later ones.
        fingerprinter_.emplace(format);
      } catch (std::invalid_argument const& error) {
        FailInput(path_, std::string("the library refused the audio: ") + error.what(), Reason::kInvalidArgument);
      }
    } else if (fingerprinter_->Format().sampleRate != format.sampleRate ||
               fingerprinter_->Format().channels != format.channels ||
               fingerprinter_->Format().type != format.type) {
      // Feed gets bare bytes and no format, so a chunk in another layout would be read as if it
      // had the first one's.
      FailInput(path_, "the audio changes its layout midway", Reason::kInvalidArgument);
    }
    fingerprinter_->Feed(data, bytes, words_);
    // This also stops inputs that announce no length, which CheckLength has to let through.
    // Exactly kMaxBlocks words still pass.
    if (words_.size() > static_cast<size_t>(kMaxBlocks)) {
      FailInput(path_, "too long: a hash file holds at most " + Hours(kMaxSeconds) + " of audio",
                Reason::kTooLong);
    }
  }

  void RenderMono(float const* samples, size_t count) {
    Render(kAnalysisRate, kSamplesFloat, 1, samples, count * sizeof(float));
  }

  // Call it once, after the last Render. The seconds only fill in the message; whether the audio
  // is too short is decided by the absence of words.
  BufferHandle Finish(double seconds) {
    if (words_.empty()) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "too short to fingerprint: %.3f s of audio, the first block needs 0.0625 s",
                    seconds);
      FailInput(path_, text, Reason::kTooShort);
    }
    BufferHandle buffer = mirel::AudioHashOf(words_);
    if (!buffer) throw ToolError(kExitInternal, "no memory for " + std::to_string(words_.size()) + " blocks");
    return buffer;
  }

 private:
  std::string path_;
  std::optional<mirel::Fingerprinter> fingerprinter_;
  HashWords words_;
};

class ProgressReporter {
 public:
  ProgressReporter(ProgressFn const& progress, long long frames)
      : progress_(progress), frames_(frames) {}
  void Add(long long frames) {
    done_ += frames;
    // An unknown length arrives as -1 and gives no reports. With 441000 frames expected, 110250
    // done reports 0.25; running past the expected count stays at 1.0.
    if (progress_ && frames_ > 0) progress_(done_ >= frames_ ? 1.0 : double(done_) / frames_);
  }

 private:
  ProgressFn const& progress_;
  long long frames_;
  long long done_ = 0;
};

// Refuses an input by its announced length before any of it is decoded. An unknown length (-1)
// passes, and one second over the limit is tolerated.
void CheckLength(AudioInput const& input) {
  long long const frames = input.WindowFrames();
  double const seconds = double(frames) / input.Description().sampleRate;
  if (frames >= 0 && seconds > kMaxSeconds + 1.0) {
    FailInput(input.Path(), "too long: " + Hours(seconds) +
                                " of audio, a hash file holds at most " + Hours(kMaxSeconds),
              Reason::kTooLong);
  }
}

void CheckSampleRate(AudioDescription const& d, std::string const& path) {
  if (d.sampleRate < kLowestSampleRate || d.sampleRate > kHighestSampleRate) {
    FailInput(path, "sample rate of " + std::to_string(d.sampleRate) + " Hz, outside the " +
                        std::to_string(kLowestSampleRate) + " to " +
                        std::to_string(kHighestSampleRate) + " Hz the tool decodes",
              Reason::kInvalidArgument);
  }
}

// The library's own path: chunks as decoded, at their own rate and layout.
void RenderBuiltin(AudioInput& input, HashWriter& writer, ProgressReporter& progress) {
  AudioDescription const& d = input.Description();
  mirel::PcmFormat const format =
      LibraryFormat(d.sampleRate, LibrarySampleCode(d.sampleFormat), d.channels);
  // Asked before the first Read, so that a refusal comes early and can point to the other
  // resampler.
  if (!format.Refusal().empty()) {
    FailInput(input.Path(),
              std::to_string(d.channels) + " channels at " + std::to_string(d.sampleRate) +
                  " Hz are too wide for the library's converter; use --resampler soxr",
              Reason::kInvalidArgument);
  }
  Interleaver interleaver;
  while (AudioChunk const* chunk = input.Read()) {
    LibrarySamples const samples = interleaver.Pack(*chunk);
    writer.Render(d.sampleRate, samples.code, chunk->channels, samples.data, samples.bytes);
    progress.Add(chunk->frames);
  }
}

// Mixed to mono and resampled to 8 kHz by libsoxr before the library sees it.
void RenderSoxr(AudioInput& input, HashWriter& writer, ProgressReporter& progress) {
  AudioDescription const& d = input.Description();
  bool const resample = d.sampleRate != kAnalysisRate;
  MonoResampler resampler(d.sampleRate, kAnalysisRate);
  auto render = [&writer](float const* samples, size_t count) {
    writer.RenderMono(samples, count);
  };
  std::vector<float> mono;
  while (AudioChunk const* chunk = input.Read()) {
    // Clearing keeps the vector's memory, so later chunks of similar size need no new allocation.
    mono.clear();
    MixToMono(*chunk, mono);
    if (resample) {
      resampler.Process(mono.data(), mono.size(), render);
    } else {
      writer.RenderMono(mono.data(), mono.size());
    }
    // Progress counts frames at the input's own rate, the unit of WindowFrames, not the resampled
    // ones.
    progress.Add(chunk->frames);
  }
  // Hands on what the resampler still holds after the last chunk; it must run before the writer's
  // Finish, or the end of the audio would be lost.
  if (resample) resampler.Finish(render);
}

// Audio (or raw PCM) as it comes: decoded, resampled and fingerprinted.
Fingerprint DecodeAndFingerprint(std::string const& path, DecodeOptions const& options,
                                 ProgressFn const& progress) {
  RouteFfmpegLog(options.verbose);
  std::unique_ptr<AudioInput> input =
      OpenAudioInput(path, options.raw, options.window, options.allowPartial);
  CheckSampleRate(input->Description(), path);
  CheckLength(*input);
  HashWriter writer(path);
  ProgressReporter reporter(progress, input->WindowFrames());
  if (options.resampler == ResamplerKind::kBuiltin) {
    RenderBuiltin(*input, writer, reporter);
  } else {
    RenderSoxr(*input, writer, reporter);
  }
  // Checked before the writer's Finish, which would otherwise report 0.000 s of audio as too short
  // and not mention the offset.
  if (input->Delivered() == 0 && options.window.offset > 0) {
    char text[160];
    std::snprintf(text, sizeof text, "nothing to fingerprint: --offset %g s lies past the end", options.window.offset);
    FailInput(path, text, Reason::kTooShort);
  }
  Fingerprint result;
  result.path = path;
  result.input = input->Description();
  // Counts the frames really delivered, not the announced length, so a partial input gets its true
  // duration: 441000 frames at 44100 Hz give 10 s.
  result.seconds = double(input->Delivered()) / result.input.sampleRate;
  result.fault = input->Fault();
  result.notice = input->Notice();
  result.buffer = writer.Finish(result.seconds);
  return result;
}

}  // namespace

ResamplerKind ParseResampler(std::string const& name) {
  if (name == "builtin") return ResamplerKind::kBuiltin;
  if (name == "soxr") return ResamplerKind::kSoxr;
  FailUsage("--resampler must be builtin or soxr, not '" + EscapeText(name) + "'");
}

char const* ResamplerName(ResamplerKind kind) {
  return kind == ResamplerKind::kBuiltin ? "builtin" : "soxr";
}

// Refuses a hash file, unlike LoadOrFingerprint. Raw input and "-" are not looked at first and go
// straight to decoding.
Fingerprint FingerprintAudio(std::string const& path, DecodeOptions const& options,
                             ProgressFn const& progress) {
  if (!options.raw.enabled && path != "-" && LooksLikeHashFile(path))
    FailNotAudio(path, "is a hash file, not audio (mirel info and mirel compare read it)");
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
  // The duration comes from the block count, so it is a whole number of blocks. The window options
  // are not applied to a hash file, and the input description keeps its defaults, with a sample
  // rate of 0.
  result.seconds = result.BlockCount() * kSecondsPerBlock;
  if (progress) progress(1.0);
  return result;
}

// A fault takes precedence over a notice; the text is empty when the input had neither.
std::string PartialWarning(Fingerprint const& print) {
  if (print.fault.empty()) return print.notice;
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.1f s", print.seconds);
  return FileMessage(print.path, print.fault + "; the " + seconds +
                                     " decoded before are fingerprinted (--allow-partial)");
}

}  // namespace mirel_tool
