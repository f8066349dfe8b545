#include "RawInput.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mirel_tool {

namespace {

constexpr int kChunkFrames = 8192;

std::string LayoutName(int bits) {
  switch (bits) {
    case 8:
      return "unsigned 8 bit";
    case 16:
      return "signed 16 bit little-endian";
    case 32:
      return "32 bit float";
    default:
      return "64 bit float";
  }
}

// Raw 16-bit samples are little-endian; the decoded chunks carry host order.
void ToHostOrder(unsigned char* bytes, size_t count) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (size_t i = 0; i + 1 < count; i += 2) std::swap(bytes[i], bytes[i + 1]);
#else
  (void)bytes;
  (void)count;
#endif
}

}  // namespace

AVSampleFormat RawSampleFormat(int bits) {
  switch (bits) {
    case 8:
      return AV_SAMPLE_FMT_U8;
    case 16:
      return AV_SAMPLE_FMT_S16;
    case 32:
      return AV_SAMPLE_FMT_FLT;
    case 64:
      return AV_SAMPLE_FMT_DBL;
    default:
      return AV_SAMPLE_FMT_NONE;
  }
}

RawInput::RawInput(std::string const& path, RawLayout const& raw, DecodeWindow window,
                   bool allowPartial)
    : AudioInput(path, window, allowPartial), file_(path) {
  description_.sampleRate = raw.sampleRate;
  description_.channels = raw.channels;
  description_.sampleFormat = RawSampleFormat(raw.bits);
  frameBytes_ = raw.channels * av_get_bytes_per_sample(description_.sampleFormat);
  if (file_.Size() >= 0) description_.frames = (file_.Size() - file_.Position()) / frameBytes_;
  description_.formatName = "raw PCM, " + LayoutName(raw.bits);
  buffer_.resize(static_cast<size_t>(kChunkFrames) * frameBytes_);
  SetWindow();
}

// Blocks of `frames` frames (up to kChunkFrames), so that a live stream is
// handed on that many at a time.
void RawInput::LimitBlocks(int frames) {
  if (carried_ > 0) std::memmove(buffer_.data(), buffer_.data() + tailAt_, carried_);
  tailAt_ = 0;
  buffer_.resize(static_cast<size_t>(std::min(frames, kChunkFrames)) * frameBytes_);
}

// Reads until the buffer is full or the input ends; returns the bytes held.
size_t RawInput::Fill() {
  size_t have = carried_;
  while (have < buffer_.size() && !ended_) {
    long got = file_.Read(buffer_.data() + have, static_cast<long>(buffer_.size() - have));
    if (got < 0) {
      Fail(next_ + static_cast<long long>(have / frameBytes_), "read error: " + file_.Error(), Reason::kIo);
      return 0;
    }
    if (got == 0) ended_ = true;
    have += static_cast<size_t>(got);
  }
  return have;
}

bool RawInput::Decode(AudioChunk& block, long long& start, long long first) {
  if (!started_) {
    started_ = true;
    if (first > 0) {
      if (!file_.Skip(first * frameBytes_)) return false;
      next_ = first;
    }
  }
  // The partial frame of the last fill moves to the front now that the
  // block that ended before it has been used.
  if (carried_ > 0) std::memmove(buffer_.data(), buffer_.data() + tailAt_, carried_);
  size_t const have = Fill();
  size_t const whole = have / frameBytes_ * frameBytes_;
  if (whole == 0) return false;
  ToHostOrder(buffer_.data(), whole);
  block.format = description_.sampleFormat;
  block.channels = description_.channels;
  block.frames = static_cast<int>(whole / frameBytes_);
  block.planes.assign(1, buffer_.data());
  start = next_;
  next_ += block.frames;
  tailAt_ = whole;
  carried_ = have - whole;
  return true;
}

}  // namespace mirel_tool
