/*
 * Brings decoded chunks into the interleaved sample types the library reads. PackedTarget picks
 * the type, CodeOf names it in the library's codes, and Pack either passes the chunk's own memory
 * on or converts it into buffer_ with the converter that Prepare keeps between calls.
 */
#include "Interleaver.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <string>

namespace mirel_tool {

namespace {

AVSampleFormat PackedTarget(AVSampleFormat format) {
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      return AV_SAMPLE_FMT_U8;
    case AV_SAMPLE_FMT_S16:
      return AV_SAMPLE_FMT_S16;
    case AV_SAMPLE_FMT_DBL:
      return AV_SAMPLE_FMT_DBL;
    default:
      return AV_SAMPLE_FMT_FLT;
  }
}

// Must cover the formats PackedTarget can return: one added there but not here would be labelled
// float.
int CodeOf(AVSampleFormat packed) {
  switch (packed) {
    case AV_SAMPLE_FMT_U8:
      return kSamplesU8;
    case AV_SAMPLE_FMT_S16:
      return kSamplesS16Host;
    case AV_SAMPLE_FMT_DBL:
      return kSamplesDouble;
    default:
      return kSamplesFloat;
  }
}

}  // namespace

int LibrarySampleCode(AVSampleFormat format) { return CodeOf(PackedTarget(format)); }

int LibrarySampleBytes(int code) {
  switch (code) {
    case kSamplesU8:
      return 1;
    case kSamplesS16:
    // The negative code marks big-endian 16-bit samples, which are the same size.
    case -kSamplesS16:
      return 2;
    case kSamplesFloat:
      return 4;
    default:
      return 8;
  }
}

Interleaver::~Interleaver() { swr_free(&converter_); }

// The result owns nothing. Its data points into the chunk when the format already fits, else into
// buffer_, which the next conversion overwrites. 1024 frames of planar float stereo become 1024 *
// 2 * 4 = 8192 bytes. Planar mono is converted too, because its format differs from the packed
// one.
LibrarySamples Interleaver::Pack(AudioChunk const& chunk) {
  AVSampleFormat const target = PackedTarget(chunk.format);
  LibrarySamples samples;
  samples.code = CodeOf(target);
  size_t const bytes = static_cast<size_t>(chunk.frames) * chunk.channels *
                       static_cast<size_t>(av_get_bytes_per_sample(target));
  samples.bytes = bytes;
  if (chunk.format == target) {
    samples.data = chunk.planes[0];
    return samples;
  }
  Prepare(chunk, target);
  buffer_.resize(bytes);
  uint8_t* out = buffer_.data();
  int const done = swr_convert(converter_, &out, chunk.frames,
                               const_cast<uint8_t const**>(chunk.planes.data()), chunk.frames);
  // With equal rates nothing should be held back, so a different count would leave samples.bytes
  // wrong.
  if (done != chunk.frames) {
    throw ToolError(kExitInternal, "libswresample converted " + std::to_string(done) + " of " +
                                       std::to_string(chunk.frames) + " frames");
  }
  samples.data = buffer_.data();
  return samples;
}

// A converter from the chunk's layout to interleaved `target`, made again
// only when the layout changes.
void Interleaver::Prepare(AudioChunk const& chunk, AVSampleFormat target) {
  // The target needs no comparison, since it follows from the chunk's format.
  if (converter_ && from_ == chunk.format && channels_ == chunk.channels) return;
  swr_free(&converter_);
  AVChannelLayout layout{};
  av_channel_layout_default(&layout, chunk.channels);
  // The rate is any rate, the same on both sides: nothing is resampled.
  int result = swr_alloc_set_opts2(&converter_, &layout, target, 48000, &layout, chunk.format,
                                   48000, 0, nullptr);
  if (result >= 0) result = swr_init(converter_);
  av_channel_layout_uninit(&layout);
  if (result < 0) {
    // Leaves converter_ null, so a later call builds a new one instead of using one that failed to
    // start. The format and channel count are stored after success for the same reason.
    swr_free(&converter_);
    throw ToolError(kExitInternal, "libswresample cannot interleave " +
                                       std::to_string(chunk.channels) + " channels of " +
                                       av_get_sample_fmt_name(chunk.format));
  }
  from_ = chunk.format;
  channels_ = chunk.channels;
}

}  // namespace mirel_tool
