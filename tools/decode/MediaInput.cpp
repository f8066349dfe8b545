#include "MediaInput.h"

#include "ContainerEnd.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/opt.h>
#include <libavutil/parseutils.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

namespace mirel_tool {

namespace {

// Packets of PCM are cut at kPcmPacketBytes; avio reads a packet larger than
// its buffer straight into the packet instead of through the buffer.
constexpr int kIoBufferBytes = 1 << 15;
constexpr unsigned kLiveIndexBytes = 1 << 12;
constexpr int kPcmPacketBytes = 1 << 16;
// Once a PCM stream's header is read, this much of it is enough for the
// codec probe (see LimitPcmProbe).
constexpr int kPcmProbeBytes = 4096;
// Seeking for --offset lands this far before the window, so that the
// decoder has settled (bit reservoir, overlapping transforms) by then.
constexpr double kPrerollSeconds = 0.5;
// Frames of the longest block of the common lossy codecs (Vorbis).
constexpr int kLongestCodecFrame = 2048;

std::string ErrorText(int code) {
  if (code == AVERROR_INVALIDDATA) return "invalid data";
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  if (text[0] >= 'A' && text[0] <= 'Z' && !(text[1] >= 'A' && text[1] <= 'Z')) text[0] += 'a' - 'A';
  return text;
}

int ReadBytes(void* opaque, uint8_t* buffer, int size) {
  long got = static_cast<FileReader*>(opaque)->Read(buffer, size);
  if (got < 0) return AVERROR(EIO);
  return got == 0 ? AVERROR_EOF : static_cast<int>(got);
}

int64_t SeekBytes(void* opaque, int64_t offset, int whence) {
  auto* file = static_cast<FileReader*>(opaque);
  if (whence & AVSEEK_SIZE) return file->Size();
  switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
      break;
    case SEEK_CUR:
      offset += file->Position();
      break;
    case SEEK_END:
      offset += file->Size();
      break;
    default:
      return AVERROR(EINVAL);
  }
  return file->SeekTo(offset) ? offset : AVERROR(EIO);
}

// Demuxers that would open another file or address (playlists, references
// to other media) get nothing: the input's own bytes are all there is.
int RefuseNestedOpen(AVFormatContext* format, AVIOContext**, char const*, int, AVDictionary**) {
  *static_cast<bool*>(format->opaque) = true;
  return AVERROR(EPERM);
}

char const kRefersElsewhere[] = "refers to other files or addresses, which are not opened";

std::string LongName(char const* longName, char const* name) {
  return longName && *longName ? longName : name ? name : "unknown";
}

// The length of the stream in microseconds, or 0 when unknown: its own, or
// the one its tags state (Matroska keeps it there), or the container's when
// the stream is all it holds (another stream may run longer).
int64_t StreamMicroseconds(AVFormatContext const* format, AVStream const* stream) {
  if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
    return av_rescale_q(stream->duration, stream->time_base, AV_TIME_BASE_Q);
  AVDictionaryEntry const* tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0);
  int64_t tagged = 0;
  if (tag && av_parse_time(&tagged, tag->value, 1) >= 0 && tagged > 0) return tagged;
  if (format->nb_streams == 1 && format->duration != AV_NOPTS_VALUE && format->duration > 0)
    return format->duration;
  return 0;
}

// True when the first bytes alone, without the file's name, look like a
// container FFmpeg knows.
bool RecognisedByContent(FileReader& file) {
  constexpr int kProbeBytes = 4096;
  std::vector<unsigned char> bytes(kProbeBytes + AVPROBE_PADDING_SIZE, 0);
  long const got = file.ReadAt(0, bytes.data(), kProbeBytes);
  if (got <= 0) return false;
  AVProbeData probe{};
  probe.filename = "";
  probe.buf = bytes.data();
  probe.buf_size = static_cast<int>(got);
  int score = 0;
  return av_probe_input_format3(&probe, 1, &score) != nullptr && score > AVPROBE_SCORE_RETRY;
}

// The sample format of PCM packets of `codec` when they can be handed to
// the library as they are, else AV_SAMPLE_FMT_NONE.
AVSampleFormat PassedFormat(AVCodecID codec) {
  switch (codec) {
    case AV_CODEC_ID_PCM_U8:
      return AV_SAMPLE_FMT_U8;
#if !(defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    case AV_CODEC_ID_PCM_S16LE:
      return AV_SAMPLE_FMT_S16;
    case AV_CODEC_ID_PCM_F32LE:
      return AV_SAMPLE_FMT_FLT;
    case AV_CODEC_ID_PCM_F64LE:
      return AV_SAMPLE_FMT_DBL;
#endif
    default:
      return AV_SAMPLE_FMT_NONE;
  }
}

bool IsPcm(AVCodecID codec) {
  AVCodecDescriptor const* descriptor = avcodec_descriptor_get(codec);
  return descriptor && std::strncmp(descriptor->name, "pcm_", 4) == 0;
}

// FFmpeg probes PCM read from WAV files for compressed audio in disguise,
// buffering and scanning with every format's probe up to `probesize` (5 MB)
// of it, which costs more than the rest of opening the file. When the
// header names PCM and the file holds nothing else, its first 4 KiB are
// probed.
void LimitPcmProbe(AVFormatContext* format) {
  if (format->nb_streams == 1 && IsPcm(format->streams[0]->codecpar->codec_id))
    format->probesize = kPcmProbeBytes;
}

// MP4 files that keep their index at the end need seeking, which a pipe
// does not allow.
std::string PipeHint(std::string const& logged) {
  if (logged.rfind("mov,", 0) != 0) return "";
  return "; an MP4 file whose index comes last cannot be read from a pipe: give its name or"
         " redirect it (< FILE)";
}

// Bytes that are no text and no container may well be headerless PCM: a
// hint of how to read them, for a file that is not a pipe. Text (a list,
// notes, a cover's description) gets none.
std::string RawHint(FileReader& file) {
  if (!file.Seekable()) return std::string();
  unsigned char head[4096];
  long const got = file.ReadAt(0, head, sizeof head);
  if (got < 1024) return std::string();
  long text = 0;
  for (long i = 0; i < got; ++i) {
    unsigned char const c = head[i];
    text += (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\r' || c == '\t' || c >= 0x80;
  }
  if (text * 10 >= got * 9) return std::string();
  return "; if it is raw PCM, read it with --raw --rate R";
}

}  // namespace

void MediaInput::Release::operator()(AVIOContext* io) const {
  av_freep(&io->buffer);
  avio_context_free(&io);
}
void MediaInput::Release::operator()(AVFormatContext* format) const {
  avformat_close_input(&format);
}
void MediaInput::Release::operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
void MediaInput::Release::operator()(AVPacket* packet) const { av_packet_free(&packet); }
void MediaInput::Release::operator()(AVFrame* frame) const { av_frame_free(&frame); }

MediaInput::MediaInput(std::string const& path, DecodeWindow window, bool allowPartial,
                       LiveInput const& live)
    : AudioInput(path, window, allowPartial),
      file_(path, live.enabled && IsNetworkAddress(path) ? live.timeoutSeconds : 0.0),
      log_(path),
      live_(live.enabled) {
  FfmpegLogScope::Active const active(log_);
  RouteFfmpegLog(false);
  OpenContainer();
  ChooseStream();
  OpenDecoder();
  Describe();
  packet_.reset(av_packet_alloc());
  frame_.reset(av_frame_alloc());
  if (!packet_ || !frame_) throw std::bad_alloc();
  SetWindow();
}

MediaInput::~MediaInput() = default;

void MediaInput::OpenContainer() {
  auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (!buffer) throw std::bad_alloc();
  io_.reset(avio_alloc_context(buffer, kIoBufferBytes, 0, &file_, ReadBytes, nullptr,
                               file_.Seekable() ? SeekBytes : nullptr));
  if (!io_) {
    av_free(buffer);
    throw std::bad_alloc();
  }
  AVFormatContext* format = avformat_alloc_context();
  if (!format) throw std::bad_alloc();
  format->pb = io_.get();
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->io_open = RefuseNestedOpen;
  // A demuxer keeps an index of the packets it has read, for seeking, up
  // to 1 MiB a stream; a live input is never sought, and in a monitor of
  // hundreds of streams that would be hundreds of MiB grown over the first
  // twenty minutes.
  if (live_) format->max_index_size = kLiveIndexBytes;
  format->opaque = &refused_;
  // The name only hints at the container; the bytes decide.
  int const result = avformat_open_input(&format, path_ == "-" ? "" : path_.c_str(), nullptr, nullptr);
  if (result < 0) {  // the context is freed by the failed open
    if (!file_.Error().empty()) FailInput(path_, "cannot be read: " + file_.Error(), Reason::kIo);
    if (refused_) FailNotAudio(path_, kRefersElsewhere);
    // A demuxer that knew the bytes and then reported an error: the file is
    // damaged, not something else. (One chosen by the name alone says
    // nothing about the bytes.)
    std::string const logged = log_.TakeError();
    if (!logged.empty() && RecognisedByContent(file_))
      FailInput(path_, "damaged: " + ErrorText(result) + (file_.Seekable() ? "" : PipeHint(logged)));
    FailNotAudio(path_, "not a recognised audio or video file" + RawHint(file_));
  }
  format_.reset(format);
  LimitPcmProbe(format);
  int const found = avformat_find_stream_info(format, nullptr);
  log_.TakeError();  // what probing stumbled over is met again while decoding
  // PCM demuxers cut packets of 4 KiB by default; once the streams are
  // known (probing them takes longer with large packets), 64 KiB ones halve
  // the cost of reading a WAV file.
  SetPacketBytes(kPcmPacketBytes);
  if (refused_) FailNotAudio(path_, kRefersElsewhere);
  if (found < 0 && format->nb_streams == 0)
    FailNotAudio(path_, "not a recognised audio or video file (" + ErrorText(found) + ")");
}

// The size of the packets PCM demuxers cut (other demuxers have no such
// option). Only a demuxer with options has an AVClass at the start of its
// data.
void MediaInput::SetPacketBytes(int bytes) {
  AVFormatContext* format = format_.get();
  if (format->iformat->priv_class && format->priv_data)
    av_opt_set_int(format->priv_data, "max_size", bytes, 0);
}

// PCM packets of `frames` frames at most, for a live stream.
void MediaInput::LimitBlocks(int frames) {
  AVCodecParameters const* parameters = stream_->codecpar;
  int const frameBytes = parameters->block_align > 0 ? parameters->block_align : 1;
  long long const bytes = static_cast<long long>(frames) * frameBytes;
  SetPacketBytes(static_cast<int>(std::clamp<long long>(bytes, frameBytes, kPcmPacketBytes)));
}

void MediaInput::ChooseStream() {
  AVFormatContext* format = format_.get();
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    bool const audio = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
    if (audio && !stream_) {
      stream_ = stream;
    } else {
      stream->discard = AVDISCARD_ALL;
    }
  }
  if (!stream_) {
    FailNotAudio(path_, std::string("holds no audio (") +
                            LongName(format->iformat->long_name, format->iformat->name) + ")");
  }
}

void MediaInput::OpenDecoder() {
  AVCodecParameters const* parameters = stream_->codecpar;
  AVSampleFormat const passed = PassedFormat(parameters->codec_id);
  int const channels = parameters->ch_layout.nb_channels;
  if (passed != AV_SAMPLE_FMT_NONE && parameters->sample_rate > 0 && channels > 0) {
    packedFrameBytes_ = channels * av_get_bytes_per_sample(passed);
    if (parameters->block_align == packedFrameBytes_) {
      description_.sampleFormat = passed;
      return;
    }
    packedFrameBytes_ = 0;
  }
  AVCodec const* decoder = avcodec_find_decoder(parameters->codec_id);
  if (!decoder) {
    FailNotAudio(path_, std::string("no decoder for its audio (") +
                            avcodec_get_name(parameters->codec_id) + ")");
  }
  codec_.reset(avcodec_alloc_context3(decoder));
  if (!codec_) throw std::bad_alloc();
  int result = avcodec_parameters_to_context(codec_.get(), parameters);
  if (result >= 0) {
    codec_->pkt_timebase = stream_->time_base;
    codec_->thread_count = 1;  // parallel work is whole files (-j), not slices of one
    result = avcodec_open2(codec_.get(), decoder, nullptr);
  }
  log_.TakeError();  // its words reach the terminal with -v
  if (result < 0) {
    FailInput(path_, std::string("the ") + decoder->name + " decoder cannot start: " +
                         ErrorText(result));
  }
  if (codec_->sample_rate < 1 || codec_->ch_layout.nb_channels < 1)
    FailNotAudio(path_, "not a recognised audio file (no sample rate or channels)");
}

namespace {

// A tag of the container, else of the stream (Ogg keeps its comments on
// the stream), as FFmpeg spells its keys in any case.
std::string Tag(AVFormatContext const* format, AVStream const* stream, char const* key) {
  for (AVDictionary const* tags : {static_cast<AVDictionary const*>(format->metadata),
                                   static_cast<AVDictionary const*>(stream->metadata)}) {
    AVDictionaryEntry const* entry = av_dict_get(tags, key, nullptr, 0);
    if (entry && entry->value && *entry->value) return entry->value;
  }
  return std::string();
}

}  // namespace

void MediaInput::Describe() {
  AVFormatContext const* format = format_.get();
  description_.title = Tag(format, stream_, "title");
  description_.artist = Tag(format, stream_, "artist");
  description_.album = Tag(format, stream_, "album");
  AVCodecParameters const* parameters = stream_->codecpar;
  if (packedFrameBytes_ > 0) {
    description_.sampleRate = parameters->sample_rate;
    description_.channels = parameters->ch_layout.nb_channels;
  } else {
    description_.sampleRate = codec_->sample_rate;
    description_.channels = codec_->ch_layout.nb_channels;
    description_.sampleFormat = codec_->sample_fmt;
  }
  int64_t const microseconds = StreamMicroseconds(format, stream_);
  if (microseconds > 0) {
    description_.frames =
        av_rescale_q(microseconds, AV_TIME_BASE_Q, AVRational{1, description_.sampleRate});
  }
  // A length guessed from the bit rate and the file size is no evidence of
  // truncation; one read from the header or the last time stamp is.
  description_.exactLength = description_.frames >= 0 &&
                             format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE;
  // Lossy codecs count their encoder delay and padding into the length, and
  // decoders may hold back a partial last frame: a complete decode comes
  // within two frames of it. Lossless ones deliver every frame announced.
  AVCodecDescriptor const* codec = avcodec_descriptor_get(parameters->codec_id);
  if (!codec || !(codec->props & AV_CODEC_PROP_LOSSLESS)) {
    description_.lengthSlack = parameters->initial_padding + parameters->trailing_padding +
                               2 * std::max(parameters->frame_size, kLongestCodecFrame);
  }
  std::string const decoder =
      codec_ ? LongName(codec_->codec->long_name, codec_->codec->name)
             : LongName(codec ? codec->long_name : nullptr, avcodec_get_name(parameters->codec_id));
  description_.formatName = LongName(format->iformat->long_name, format->iformat->name) + ", " + decoder;
}

// Seeks to a little before frame `first` when the input allows it; the
// frames before the window are then decoded and dropped as usual.
void MediaInput::SeekNear(long long first) {
  int const rate = description_.sampleRate;
  long long const target = first - static_cast<long long>(kPrerollSeconds * rate);
  if (target <= 0 || !file_.Seekable() || (format_->iformat->flags & AVFMT_NOTIMESTAMPS)) return;
  int64_t const origin = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
  int64_t const stamp = origin + av_rescale_q(target, AVRational{1, rate}, stream_->time_base);
  if (av_seek_frame(format_.get(), stream_->index, stamp, AVSEEK_FLAG_BACKWARD) >= 0) {
    if (codec_) avcodec_flush_buffers(codec_.get());
    seeked_ = true;
    placed_ = false;
  }
  log_.TakeError();
}

bool MediaInput::Decode(AudioChunk& block, long long& start, long long first) {
  FfmpegLogScope::Active const active(log_);
  if (!started_) {
    started_ = true;
    SeekNear(first);
  }
  if (packedFrameBytes_ > 0) return PassPacket(block, start);
  if (!NextFrame()) return false;
  AVFrame const* frame = frame_.get();
  if (frame->sample_rate != description_.sampleRate) {
    Fail(next_, "the sample rate changes from " + std::to_string(description_.sampleRate) +
                    " Hz to " + std::to_string(frame->sample_rate) + " Hz");
    return false;
  }
  if (frame->ch_layout.nb_channels != description_.channels) {
    Fail(next_, "the channel count changes from " + std::to_string(description_.channels) +
                    " to " + std::to_string(frame->ch_layout.nb_channels));
    return false;
  }
  if (!Place(frame->best_effort_timestamp)) return false;
  block.format = static_cast<AVSampleFormat>(frame->format);
  block.channels = frame->ch_layout.nb_channels;
  block.frames = frame->nb_samples;
  int const planes = av_sample_fmt_is_planar(block.format) ? block.channels : 1;
  block.planes.assign(frame->extended_data, frame->extended_data + planes);
  start = next_;
  next_ += frame->nb_samples;
  return true;
}

// After a seek, the position of the first block comes from its time stamp.
bool MediaInput::Place(int64_t stamp) {
  if (placed_) return true;
  if (stamp == AV_NOPTS_VALUE) {
    Fail(next_, "no time stamps to find --offset by; decode from the start (--offset 0)");
    return false;
  }
  int64_t const origin = stream_->start_time == AV_NOPTS_VALUE ? 0 : stream_->start_time;
  next_ = av_rescale_q(stamp - origin, stream_->time_base, AVRational{1, description_.sampleRate});
  placed_ = true;
  return true;
}

// The next PCM packet as a block of whole frames; it stays valid until the
// next call.
bool MediaInput::PassPacket(AudioChunk& block, long long& start) {
  av_packet_unref(packet_.get());
  for (;;) {
    if (!ReadPacket()) return ended_ && EndChecked();
    if (!CheckLog()) return false;
    int const frames = packet_->size / packedFrameBytes_;
    if (frames == 0) {
      av_packet_unref(packet_.get());
      continue;
    }
    if (!Place(packet_->pts)) return false;
    block.format = description_.sampleFormat;
    block.channels = description_.channels;
    block.frames = frames;
    block.planes.assign(1, packet_->data);
    start = next_;
    next_ += frames;
    return true;
  }
}

// Receives the next decoded frame, feeding packets as the decoder asks.
bool MediaInput::NextFrame() {
  for (;;) {
    int const result = avcodec_receive_frame(codec_.get(), frame_.get());
    if (result >= 0) {
      if (frame_->nb_samples > 0) return true;
      continue;
    }
    if (result == AVERROR_EOF) return EndChecked();
    if (result != AVERROR(EAGAIN)) return Faulted(result);
    if (!FeedPacket()) return false;
  }
}

std::string MediaInput::MissingEnding() { return MissingEnd(file_, format_->iformat->name); }

// At the end of the input: a container that announces more than it holds
// is a fault. Always false (no more blocks).
bool MediaInput::EndChecked() {
  if (CheckLog()) {
    std::string const missing = MissingEnd(file_, format_->iformat->name);
    if (!missing.empty()) Fail(next_, missing);
  }
  return false;
}

// Sends the next packet of the chosen stream, or the end of the input.
bool MediaInput::FeedPacket() {
  if (draining_) return false;
  if (!ReadPacket()) {
    if (!ended_) return false;
    draining_ = true;
    if (!CheckLog()) return false;
    avcodec_send_packet(codec_.get(), nullptr);
    return true;
  }
  int const result = avcodec_send_packet(codec_.get(), packet_.get());
  av_packet_unref(packet_.get());
  if (result == AVERROR_INVALIDDATA && live_) {
    log_.TakeError();
    NoteSkipped("invalid data");
    return true;
  }
  if (result < 0 && result != AVERROR(EAGAIN)) return Faulted(result);
  return CheckLog();
}

// The next packet of the chosen stream into packet_; false at the end of
// the input (then ended_) or on a fault.
bool MediaInput::ReadPacket() {
  for (;;) {
    int const result = av_read_frame(format_.get(), packet_.get());
    if (result == AVERROR_EOF) {
      ended_ = true;
      return false;
    }
    if (result < 0) return Faulted(result);
    if (packet_->stream_index == stream_->index) return true;
    av_packet_unref(packet_.get());
  }
}

// An error FFmpeg reported (a corrupt packet, a partial file) ends the input
// where it happened, even when the decoder would conceal it and go on. Its
// own words reach the terminal only with -v (FfmpegLog).
bool MediaInput::CheckLog() {
  std::string const logged = log_.TakeError();
  if (logged.empty()) return true;
  if (live_) {
    // A connection's own complaints (a stream cut short) are no damaged
    // audio: the read that fails next reports them.
    bool const connection = logged.rfind("http", 0) == 0 || logged.rfind("tcp", 0) == 0 ||
                            logged.rfind("tls", 0) == 0;
    if (!connection) NoteSkipped(logged);
    return true;
  }
  Fail(next_, "invalid data" + (file_.Seekable() ? "" : PipeHint(logged)));
  return false;
}

bool MediaInput::Faulted(int result) {
  std::string const logged = log_.TakeError();
  std::string reason = !file_.Error().empty() ? "read error: " + file_.Error() : ErrorText(result);
  if (!file_.Seekable()) reason += PipeHint(logged);
  Fail(next_, reason);
  return false;
}

}  // namespace mirel_tool
