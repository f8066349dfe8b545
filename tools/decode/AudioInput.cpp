#include "AudioInput.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "../common/Files.h"
#include "MediaInput.h"
#include "RawInput.h"

namespace mirel_tool {

namespace {

std::string TenthsOfSeconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

// Windows are cut at ±2^50 frames (over 35 years at the highest sample rate,
// far beyond any input), so that seconds of any size neither overflow
// llround nor the byte offsets of raw input (frames × up to 2048 bytes).
constexpr double kMostFrames = 1125899906842624.0;  // 2^50

long long FramesOf(double seconds, int rate) {
  double const frames = seconds * rate;
  if (!(frames < kMostFrames)) return static_cast<long long>(kMostFrames);  // NaN too
  return std::llround(std::max(frames, -kMostFrames));
}

}  // namespace

void ValidateRawLayout(RawLayout const& raw) {
  if (!raw.enabled) return;
  if (raw.sampleRate < kLowestSampleRate || raw.sampleRate > kHighestSampleRate) {
    FailUsage("--raw needs --rate between " + std::to_string(kLowestSampleRate) + " and " +
              std::to_string(kHighestSampleRate) + " Hz");
  }
  if (raw.channels < 1 || raw.channels > 256) FailUsage("--channels must be between 1 and 256");
  if (RawSampleFormat(raw.bits) == AV_SAMPLE_FMT_NONE)
    FailUsage("--bits must be 8, 16, 32 or 64");
}

AudioInput::AudioInput(std::string path, DecodeWindow window, bool allowPartial)
    : path_(std::move(path)), window_(window), allowPartial_(allowPartial) {}

void AudioInput::SetWindow() {
  first_ = FramesOf(window_.offset, description_.sampleRate);
  end_ = window_.length < 0 ? -1 : first_ + FramesOf(window_.length, description_.sampleRate);
}

long long AudioInput::WindowFrames() const {
  long long const stop = description_.frames < 0   ? end_
                         : end_ < 0                ? description_.frames
                                                   : std::min(end_, description_.frames);
  return stop < 0 ? -1 : std::max(0LL, stop - first_);
}

void AudioInput::SetChunkFrames(int frames) {
  chunkFrames_ = std::max(1, frames);
  LimitBlocks(chunkFrames_);
}

AudioChunk const* AudioInput::Read() {
  if (rest_ < restEnd_) return Deliver(rest_, restEnd_);
  while (!finished_) {
    if (end_ >= 0 && position_ >= end_) break;
    long long start = position_;
    if (!Decode(block_, start, first_)) {
      if (fault_.empty()) CheckComplete(position_);
      break;
    }
    blockStart_ = start;
    position_ = start + block_.frames;
    // The part of the block inside the window.
    long long const from = std::max(start, first_);
    long long const to = end_ < 0 ? position_ : std::min(position_, end_);
    if (to > from) return Deliver(from, to);
  }
  finished_ = true;
  return nullptr;
}

// Frames [from, to) of the last block, at most chunkFrames_ of them; the
// rest waits for the next Read.
AudioChunk const* AudioInput::Deliver(long long from, long long to) {
  long long const stop = chunkFrames_ > 0 ? std::min(to, from + chunkFrames_) : to;
  rest_ = stop;
  restEnd_ = to;
  delivered_ += stop - from;
  return View(from, stop);
}

// Frames [from, to) of the last block, which starts at frame blockStart_.
AudioChunk const* AudioInput::View(long long from, long long to) {
  if (from == blockStart_ && to == blockStart_ + block_.frames) return &block_;
  size_t const skip = static_cast<size_t>(from - blockStart_);
  size_t const sampleBytes = static_cast<size_t>(av_get_bytes_per_sample(block_.format));
  bool const planar = av_sample_fmt_is_planar(block_.format) != 0;
  size_t const step = planar ? sampleBytes : sampleBytes * static_cast<size_t>(block_.channels);
  chunk_.format = block_.format;
  chunk_.channels = block_.channels;
  chunk_.frames = static_cast<int>(to - from);
  chunk_.planes.resize(block_.planes.size());
  for (size_t i = 0; i < block_.planes.size(); ++i) chunk_.planes[i] = block_.planes[i] + skip * step;
  return &chunk_;
}

void AudioInput::CheckComplete(long long position) {
  if (!description_.exactLength || description_.frames < 0) return;
  if (first_ >= description_.frames) return;  // the window starts past the end
  long long const expected = end_ < 0 ? description_.frames : std::min(end_, description_.frames);
  if (position < expected - description_.lengthSlack) Fail(position, "the file ends early (truncated)", Reason::kTruncated);
}

// A fault within half a second of the announced end (or of the window's)
// of a file whose container ends whole loses nothing a listener would miss:
// players and other fingerprinters read such a file to its end. A file cut
// short (its ending missing) fails as ever.
bool AudioInput::EndsAtItsLength(long long position) const {
  if (description_.frames <= 0 || description_.sampleRate <= 0) return false;
  long long const expected = end_ < 0 ? description_.frames : std::min(end_, description_.frames);
  long long const halfSecond = static_cast<long long>(description_.sampleRate / 2);
  return position >= expected - std::max(halfSecond, description_.lengthSlack);
}

void AudioInput::Fail(long long position, std::string const& reason, Reason why) {
  double const rate = description_.sampleRate > 0 ? description_.sampleRate : 1.0;
  if (EndsAtItsLength(position) && MissingEnding().empty()) {
    if (notice_.empty())
      notice_ = FileMessage(path_, "an error in the last packet (" + reason + ") at " +
                                       TenthsOfSeconds(position / rate) + " of " +
                                       TenthsOfSeconds(description_.Seconds()) + "; read as complete");
    finished_ = true;
    return;
  }
  std::string where = "decoding stopped at " + TenthsOfSeconds(position / rate);
  // The length the container announces, when it says more than decoded (a
  // length read from the last time stamp of a cut file says nothing more).
  if (description_.exactLength && description_.frames > position + description_.lengthSlack)
    where += " of " + TenthsOfSeconds(description_.Seconds());
  std::string const message = where + ": " + reason;
  if (!allowPartial_) FailInput(path_, message, why);
  if (fault_.empty()) fault_ = message;
  finished_ = true;
}

std::string AudioInput::TakeSkipped() {
  if (skipped_ == 0) return "";
  std::string const note = std::to_string(skipped_) +
                           (skipped_ == 1 ? " damaged stretch skipped (" : " damaged stretches skipped (") +
                           skipReason_ + ")";
  skipped_ = 0;
  skipReason_.clear();
  return note;
}

void AudioInput::NoteSkipped(std::string const& reason) {
  if (skipped_++ == 0) skipReason_ = reason;
}

bool IsNetworkAddress(std::string const& path) {
  for (char const* scheme : {"http://", "https://", "icecast://"})
    if (path.rfind(scheme, 0) == 0) return true;
  return false;
}

std::unique_ptr<AudioInput> OpenAudioInput(std::string const& path, RawLayout const& raw,
                                           DecodeWindow const& window, bool allowPartial,
                                           LiveInput const& live) {
  bool const network = live.enabled && IsNetworkAddress(path);
  if (path != "-" && !network) CheckInputFile(path);
  if (raw.enabled && !network) return std::make_unique<RawInput>(path, raw, window, allowPartial);
  return std::make_unique<MediaInput>(path, window, allowPartial, live);
}

}  // namespace mirel_tool
