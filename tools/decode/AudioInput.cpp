#include "AudioInput.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "../common/Files.h"
#include "../common/ToolError.h"

namespace mirel_tool {

int BytesPerSample(int sampleCode) {
  switch (sampleCode) {
    case kSamplesU8:
      return 1;
    case kSamplesS16:
    case -kSamplesS16:
      return 2;
    case kSamplesFloat:
      return 4;
    case kSamplesDouble:
      return 8;
    default:
      return 0;
  }
}

void ValidateRawLayout(RawLayout const& raw) {
  if (!raw.enabled) return;
  if (raw.sampleRate < kLowestSampleRate || raw.sampleRate > kHighestSampleRate) {
    FailUsage("--raw needs --rate between " + std::to_string(kLowestSampleRate) + " and " +
              std::to_string(kHighestSampleRate) + " Hz");
  }
  if (raw.channels < 1 || raw.channels > 256) FailUsage("--channels must be between 1 and 256");
  if (BytesPerSample(raw.bits) == 0) FailUsage("--bits must be 8, 16, 32 or 64");
}

namespace {

// ---------------------------------------------------------------- libsndfile

// libsndfile's name of a container (SF_FORMAT_TYPEMASK part) or encoding
// (SF_FORMAT_SUBMASK part).
std::string FormatName(int formatPart) {
  SF_FORMAT_INFO info{};
  info.format = formatPart;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name) return "";
  return info.name;
}

// Integer formats of at most 16 bits are read as 16-bit samples, so a WAV file
// and its raw PCM give the library the very same numbers; everything else is
// read as float.
int ChunkSampleCode(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return kSamplesS16Host;
    default:
      return kSamplesFloat;
  }
}

// Containers whose header states the number of frames exactly. For the
// others (Ogg, MPEG) libsndfile's count is an estimate or may be absent.
bool StatesExactLength(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_AU:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_CAF:
    case SF_FORMAT_FLAC:
      return true;
    default:
      return false;
  }
}

// libsndfile quietly shortens a WAV file whose data chunk runs past the end
// of the file; this reads the RIFF chunk list itself to notice it. Returns
// the bytes missing, 0 when the file is whole or is not a plain RIFF file.
long long MissingWavBytes(std::string const& path, long long fileSize) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return 0;
  unsigned char head[12];
  long long missing = 0;
  if (std::fread(head, 1, 12, file) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
      std::memcmp(head + 8, "WAVE", 4) == 0) {
    long long position = 12;
    unsigned char chunk[8];
    while (std::fread(chunk, 1, 8, file) == 8) {
      long long size = ReadLittle32(chunk + 4);
      position += 8;
      if (std::memcmp(chunk, "data", 4) == 0) {
        // 0 and 0xFFFFFFFF are what streaming writers leave: length unknown.
        if (size != 0 && size != 0xFFFFFFFFLL && position + size > fileSize)
          missing = position + size - fileSize;
        break;
      }
      position += size + (size & 1);
      if (std::fseek(file, static_cast<long>(position), SEEK_SET) != 0) break;
    }
  }
  std::fclose(file);
  return missing;
}

// libsndfile keeps the reason of a failed open in one process-wide text;
// files decoded in parallel open under this lock so each reads its own.
std::mutex sndfileOpenLock;

class SndfileInput : public AudioInput {
 public:
  SndfileInput(std::string const& path, long long fileSize) : AudioInput(path) {
    SF_INFO info{};
    std::string openError;
    {
      std::lock_guard<std::mutex> const lock(sndfileOpenLock);
      file_ = path == "-" ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, 0)
                          : sf_open(path.c_str(), SFM_READ, &info);
      if (!file_) openError = sf_strerror(nullptr);
    }
    if (!file_) {
      FailInput(path, "not a recognised audio file (libsndfile: " + openError + ")");
    }
    if (info.channels < 1 || info.samplerate < 1) {
      sf_close(file_);
      FailInput(path, "audio file without channels or sample rate");
    }
    description_.sampleRate = info.samplerate;
    description_.channels = info.channels;
    description_.sampleCode = ChunkSampleCode(info.format);
    description_.frames = info.frames >= 0 && info.frames < SF_COUNT_MAX ? info.frames : -1;
    description_.exactLength = StatesExactLength(info.format) && description_.frames >= 0;
    std::string subtype = FormatName(info.format & SF_FORMAT_SUBMASK);
    description_.formatName =
        FormatName(info.format & SF_FORMAT_TYPEMASK) + (subtype.empty() ? "" : ", " + subtype);
    if (fileSize > 0 && (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV) {
      long long missing = MissingWavBytes(path, fileSize);
      if (missing > 0) {
        sf_close(file_);
        FailInput(path, "truncated: the WAV data chunk is " + std::to_string(missing) +
                            " bytes longer than the file");
      }
    }
  }
  ~SndfileInput() override { sf_close(file_); }

  long long ReadFrames(std::vector<unsigned char>& chunk, int maxFrames) override {
    int const channels = description_.channels;
    chunk.resize(static_cast<size_t>(maxFrames) * description_.FrameBytes());
    sf_count_t got = description_.sampleCode == kSamplesS16Host
                         ? sf_readf_short(file_, reinterpret_cast<short*>(chunk.data()), maxFrames)
                         : sf_readf_float(file_, reinterpret_cast<float*>(chunk.data()), maxFrames);
    if (got < 0) got = 0;
    chunk.resize(static_cast<size_t>(got) * channels * BytesPerSample(description_.sampleCode));
    framesRead_ += got;
    if (got == 0) CheckComplete();
    return got;
  }

 private:
  void CheckComplete() {
    if (sf_error(file_) != SF_ERR_NO_ERROR) {
      FailInput(path_, "decoding failed after " + std::to_string(framesRead_) +
                           " frames (libsndfile: " + sf_strerror(file_) + ")");
    }
    if (description_.exactLength && framesRead_ < description_.frames) {
      FailInput(path_, "truncated: the header announces " + std::to_string(description_.frames) +
                           " frames, only " + std::to_string(framesRead_) + " could be decoded");
    }
  }

  SNDFILE* file_ = nullptr;
  long long framesRead_ = 0;
};

// ------------------------------------------------------------------ raw PCM

class RawInput : public AudioInput {
 public:
  RawInput(std::string const& path, RawLayout const& raw, long long fileSize) : AudioInput(path) {
    description_.sampleRate = raw.sampleRate;
    description_.channels = raw.channels;
    description_.sampleCode = raw.bits;
    description_.frames = fileSize >= 0 ? fileSize / description_.FrameBytes() : -1;
    description_.exactLength = fileSize >= 0;
    description_.formatName = "raw PCM, " + LayoutName(raw.bits);
    if (path == "-") {
      file_ = stdin;
    } else {
      file_ = std::fopen(path.c_str(), "rb");
      if (!file_) FailInput(path, "cannot be read: " + SystemReason(errno));
    }
  }
  ~RawInput() override {
    if (file_ && file_ != stdin) std::fclose(file_);
  }

  // Bytes at the end that do not fill a whole frame are dropped.
  long long ReadFrames(std::vector<unsigned char>& chunk, int maxFrames) override {
    int const frameBytes = description_.FrameBytes();
    chunk.resize(static_cast<size_t>(maxFrames) * frameBytes);
    size_t have = carried_.size();
    if (have > 0) std::memcpy(chunk.data(), carried_.data(), have);
    have += std::fread(chunk.data() + have, 1, chunk.size() - have, file_);
    if (std::ferror(file_)) FailInput(path_, "read error: " + SystemReason(errno));
    size_t whole = have / frameBytes * frameBytes;
    carried_.assign(chunk.begin() + whole, chunk.begin() + have);
    chunk.resize(whole);
    return static_cast<long long>(whole / frameBytes);
  }

 private:
  static std::string LayoutName(int bits) {
    switch (bits) {
      case kSamplesU8:
        return "unsigned 8 bit";
      case kSamplesS16:
        return "signed 16 bit little-endian";
      case kSamplesFloat:
        return "32 bit float";
      default:
        return "64 bit float";
    }
  }

  std::FILE* file_ = nullptr;
  std::vector<unsigned char> carried_;  // a partial frame left by a short read
};

}  // namespace

std::unique_ptr<AudioInput> OpenAudioInput(std::string const& path, RawLayout const& raw) {
  long long fileSize = path == "-" ? -1 : CheckInputFile(path);
  if (raw.enabled) return std::make_unique<RawInput>(path, raw, fileSize);
  return std::make_unique<SndfileInput>(path, fileSize);
}

}  // namespace mirel_tool
