#pragma once

#include "AudioInput.h"
#include "FileReader.h"

namespace mirel_tool {

// The sample format of raw PCM of `bits` (8, 16, 32 or 64; see RawLayout),
// AV_SAMPLE_FMT_NONE for any other number.
AVSampleFormat RawSampleFormat(int bits);

// Header-less PCM of the layout given on the command line, from a file or
// from standard input. Its length is the file's size; bytes at the end that
// do not fill a whole frame are dropped.
class RawInput : public AudioInput {
 public:
  RawInput(std::string const& path, RawLayout const& raw, DecodeWindow window, bool allowPartial);

 protected:
  bool Decode(AudioChunk& block, long long& start, long long first) override;
  void LimitBlocks(int frames) override;

 private:
  size_t Fill();

  FileReader file_;
  int frameBytes_;
  bool started_ = false;
  bool ended_ = false;
  long long next_ = 0;             // frame of the file the buffer starts at
  std::vector<unsigned char> buffer_;
  size_t carried_ = 0;             // bytes of a partial frame left by the last fill
  size_t tailAt_ = 0;              // where they lie in the buffer
};

}  // namespace mirel_tool
