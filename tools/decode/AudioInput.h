#pragma once

extern "C" {
#include <libavutil/samplefmt.h>
}

#include <memory>
#include <string>
#include <vector>

#include "../common/ToolError.h"

namespace mirel_tool {

// Layout of header-less PCM given on the command line (--raw).
struct RawLayout {
  bool enabled = false;
  int sampleRate = 0;
  int channels = 1;
  int bits = 16;  // 8 (unsigned), 16 (signed little-endian), 32 (float), 64 (double)
};

// A live input: one that a monitor reads for days. A network address
// (http://, https://, or icecast://, read as http://) is then taken and read
// through FFmpeg, and invalid data (a damaged frame, bytes that are no audio)
// is skipped and noted instead of ending the input, so that one bad stretch
// of a broadcast costs that stretch only.
struct LiveInput {
  bool enabled = false;
  double timeoutSeconds = 10.0;  // a network read waiting longer than this fails
};

// Whether `path` names a network address that a live input reads.
bool IsNetworkAddress(std::string const& path);

// The part of an input that is decoded: from `offset` seconds on, at most
// `length` seconds of it (all of the rest when `length` is negative).
struct DecodeWindow {
  double offset = 0.0;
  double length = -1.0;
};

// Sample rates the tool decodes. The fingerprint's bands reach 3.6 kHz, so a
// recording below 1000 Hz holds almost none of them, and bringing it up to
// the 8 kHz analysis would be more than eightfold work per input sample.
constexpr int kLowestSampleRate = 1000;
constexpr int kHighestSampleRate = 1000000;

struct AudioDescription {
  int sampleRate = 0;
  int channels = 0;
  AVSampleFormat sampleFormat = AV_SAMPLE_FMT_NONE;  // of the decoded samples
  long long frames = -1;    // length the container announces, in frames; -1 unknown
  bool exactLength = false; // the announced length can be trusted to detect truncation
  long long lengthSlack = 0; // frames a complete decode may fall short of it by
  std::string formatName;   // e.g. "FLAC (raw FLAC), FLAC (Free Lossless Audio Codec)"
  std::string title;        // the file's tags (the container's, else the stream's); empty when none
  std::string artist;
  std::string album;

  double Seconds() const { return frames < 0 ? -1.0 : double(frames) / sampleRate; }
};

// Decoded samples as the decoder delivers them: `frames` frames of
// `channels` channels in `format`, one plane per channel when the format is
// planar, else one interleaved plane. Valid until the next Read.
struct AudioChunk {
  AVSampleFormat format = AV_SAMPLE_FMT_NONE;
  int channels = 0;
  int frames = 0;
  std::vector<unsigned char const*> planes;
};

// Thrown when an input is not audio at all (no container or codec FFmpeg
// knows, no audio stream, a hash file): a directory walk skips such files.
class NotAudioError : public ToolError {
 public:
  explicit NotAudioError(std::string const& message) : ToolError(kExitInput, message, Reason::kNotAudio) {}
};
[[noreturn]] inline void FailNotAudio(std::string const& file, std::string const& reason) {
  throw NotAudioError(FileMessage(file, reason));
}

// A decoded audio stream, read in chunks. The window (offset and length)
// is applied here: Read delivers only its frames and stops decoding at its
// end. A fault (a read or decoder error, or a file that ends before the
// length it announces) ends the input: it throws ToolError naming the file,
// where decoding stopped and why, unless partial input is accepted; then
// the input just ends there and Fault() tells what happened.
class AudioInput {
 public:
  virtual ~AudioInput() = default;
  AudioInput(AudioInput const&) = delete;
  AudioInput& operator=(AudioInput const&) = delete;

  AudioDescription const& Description() const { return description_; }
  std::string const& Path() const { return path_; }

  // The next chunk of the window, or nullptr at its end.
  AudioChunk const* Read();
  // Frames of the window delivered so far.
  long long Delivered() const { return delivered_; }
  // Frames the window spans by the announced length; -1 when unknown.
  long long WindowFrames() const;
  // Why the input ended early when partial input is accepted; else empty.
  std::string const& Fault() const { return fault_; }
  // What went wrong where nothing was lost: an error in the last packet of
  // a file decoded to within half a second of its announced length, which
  // is read whole as other players read it; else empty.
  std::string const& Notice() const { return notice_; }
  // Read delivers at most `frames` frames from now on, and inputs that read
  // in blocks of their choosing (raw PCM, PCM containers) read that many at
  // a time, so that a live stream is handed on as it comes.
  void SetChunkFrames(int frames);
  // What was skipped since the last call (live inputs): "N damaged stretches
  // skipped (REASON)", or empty.
  std::string TakeSkipped();

 protected:
  AudioInput(std::string path, DecodeWindow window, bool allowPartial);
  // Notes a stretch of invalid data that a live input skips.
  void NoteSkipped(std::string const& reason);

  // Called once the description is known: turns the window into frames.
  void SetWindow();
  // Decodes the next block into `block`, which starts at frame `start` of
  // the file; false at the end of the input. `first` is the frame the
  // window starts at, so an input may seek close to it. Faults call Fail.
  virtual bool Decode(AudioChunk& block, long long& start, long long first) = 0;
  // Reads at most `frames` frames per block where the input chooses.
  virtual void LimitBlocks(int frames) { (void)frames; }
  // Why the container's own ending shows it cut short, or "" when it is
  // whole or cannot tell (see MissingEnd).
  virtual std::string MissingEnding() { return std::string(); }
  // Ends the input at `position` (a frame of the file) with `reason`.
  void Fail(long long position, std::string const& reason, Reason why = Reason::kCorrupt);

  std::string path_;
  AudioDescription description_;

 private:
  AudioChunk const* Deliver(long long from, long long to);
  AudioChunk const* View(long long from, long long to);
  void CheckComplete(long long position);
  bool EndsAtItsLength(long long position) const;

  DecodeWindow window_;
  bool allowPartial_;
  long long first_ = 0;    // first frame of the window
  long long end_ = -1;     // frame after the window; -1 for the end of the input
  long long delivered_ = 0;
  long long position_ = 0; // frame of the file after the last decoded block
  long long blockStart_ = 0; // frame of the file the last decoded block starts at
  long long rest_ = 0;      // frames [rest_, restEnd_) of that block are still to deliver
  long long restEnd_ = 0;
  int chunkFrames_ = 0;     // most frames per Read; 0 for whole blocks
  bool finished_ = false;
  std::string fault_;
  std::string notice_;
  long long skipped_ = 0;
  std::string skipReason_;
  AudioChunk block_;
  AudioChunk chunk_;
};

// Opens `path` ("-" for standard input) as raw PCM when `raw.enabled`, else
// through FFmpeg (every container and codec it knows; the first audio stream
// of a video file). Throws ToolError with a message naming the file on
// failure (NotAudioError when it is not audio).
std::unique_ptr<AudioInput> OpenAudioInput(std::string const& path, RawLayout const& raw,
                                           DecodeWindow const& window, bool allowPartial,
                                           LiveInput const& live = {});

// Checks the raw layout options; throws a usage error when they make no sense.
void ValidateRawLayout(RawLayout const& raw);

}  // namespace mirel_tool
