#pragma once

#include <memory>

#include "AudioInput.h"
#include "FfmpegLog.h"
#include "FileReader.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;

namespace mirel_tool {

// An audio or video file (or standard input) decoded with FFmpeg's
// libavformat and libavcodec: the first audio stream, every other stream
// left unread. Bytes come only through a FileReader, and the demuxer may
// open nothing else (a playlist or a reference to another file is refused).
// PCM in a sample format the library takes (16-bit little-endian, 8-bit,
// float, double) skips libavcodec, whose PCM decoder would only copy it: the
// packets' bytes are the samples.
// Errors FFmpeg reports while decoding, read errors and a file that ends
// before the length its container announces are faults (see AudioInput).
class MediaInput : public AudioInput {
 public:
  MediaInput(std::string const& path, DecodeWindow window, bool allowPartial,
             LiveInput const& live = {});
  ~MediaInput() override;

 protected:
  bool Decode(AudioChunk& block, long long& start, long long first) override;
  void LimitBlocks(int frames) override;
  std::string MissingEnding() override;

 private:
  struct Release {
    void operator()(AVIOContext* io) const;
    void operator()(AVFormatContext* format) const;
    void operator()(AVCodecContext* codec) const;
    void operator()(AVPacket* packet) const;
    void operator()(AVFrame* frame) const;
  };

  void OpenContainer();
  void SetPacketBytes(int bytes);
  void ChooseStream();
  void OpenDecoder();
  void Describe();
  void SeekNear(long long first);
  bool PassPacket(AudioChunk& block, long long& start);
  bool Place(int64_t stamp);
  bool NextFrame();
  bool FeedPacket();
  bool ReadPacket();
  bool EndChecked();
  bool CheckLog();
  bool Faulted(int result);

  FileReader file_;
  FfmpegLogScope log_;
  std::unique_ptr<AVIOContext, Release> io_;
  std::unique_ptr<AVFormatContext, Release> format_;
  std::unique_ptr<AVCodecContext, Release> codec_;
  std::unique_ptr<AVPacket, Release> packet_;
  std::unique_ptr<AVFrame, Release> frame_;
  AVStream* stream_ = nullptr;
  bool live_ = false;     // invalid data is skipped, not a fault; no index for seeking
  bool refused_ = false;  // the demuxer asked to open another file
  bool started_ = false;
  bool seeked_ = false;   // positions come from the first frame's time stamp
  bool placed_ = true;    // the position of the next frame is known
  bool draining_ = false; // the end of the input was sent to the decoder
  bool ended_ = false;    // the demuxer has no more packets
  int packedFrameBytes_ = 0; // PCM packets handed on as they are; 0: decoded by libavcodec
  long long next_ = 0;    // frame of the file the next decoded frame starts at
};

}  // namespace mirel_tool
