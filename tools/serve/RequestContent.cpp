/*
 * Turns a request body into blocks or PCM. KindOfBody tells which reader fits: raw blocks are
 * parsed straight from the string, while hash files and audio pass through a MemoryFile because
 * their readers take a path. A ToolError from those readers becomes an HttpError 422, with the
 * memory file's path cut from the message. Each reader of a body refuses an empty one with 400
 * before it starts.
 */
#include "RequestContent.h"

#include <algorithm>
#include <cctype>

#include "../common/HashFile.h"
#include "../common/ToolError.h"
#include "HttpError.h"
#include "MemoryFile.h"

namespace mirel_tool {

namespace {

// "Application/X-Mirel-Blocks; charset=x" is "application/x-mirel-blocks".
std::string MediaType(std::string const& contentType) {
  std::string type = contentType.substr(0, contentType.find(';'));
  // The lambdas take unsigned char because std::isspace and std::tolower are undefined for the
  // negative values a plain char can hold.
  type.erase(std::remove_if(type.begin(), type.end(), [](unsigned char c) { return std::isspace(c); }),
             type.end());
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return type;
}

void RefuseEmpty(std::string const& body) {
  if (body.empty()) throw HttpError(400, "the request has no body");
}

}  // namespace

BodyKind KindOfBody(std::string const& contentType, std::string const& body) {
  // The media type wins over the content: a body declared as blocks is not searched for a
  // signature. Otherwise at most 64 bytes are shown to the check, which also keeps the size within
  // an int.
  if (MediaType(contentType) == kBlocksMediaType) return BodyKind::kBlocks;
  if (mirel::HasHashFileSignature(reinterpret_cast<unsigned char const*>(body.data()),
                                  static_cast<int>(std::min<std::size_t>(body.size(), 64))))
    return BodyKind::kHashFile;
  return BodyKind::kAudio;
}

catalog::BlockWords ParseBlocks(std::string const& body) {
  RefuseEmpty(body);
  if (body.size() % 8 != 0) {
    throw HttpError(400, "the body is " + std::to_string(body.size()) +
                             " bytes, not a whole number of 8-byte blocks");
  }
  catalog::BlockWords words(body.size() / 8);
  auto const* bytes = reinterpret_cast<unsigned char const*>(body.data());
  for (std::size_t b = 0; b < words.size(); ++b) {
    std::uint64_t word = 0;
    // Assembled by shifts, so the result does not depend on the machine's byte order: 02 01 and
    // six zero bytes give 0x0102, that is 258.
    for (int i = 7; i >= 0; --i) word = word << 8 | bytes[b * 8 + static_cast<std::size_t>(i)];
    words[b] = word;
  }
  return words;
}

catalog::BlockWords ReadHashFileBody(std::string const& body) {
  RefuseEmpty(body);
  // Declared outside the try, so the handler can still ask it to shorten the message.
  MemoryFile file(body);
  try {
    BufferHandle buffer = LoadHashFile(file.Path());
    return mirel::HashWordsOfBuffer(buffer.get());
  } catch (ToolError const& error) {
    throw HttpError(422, "the hash file cannot be read: " + file.Reason(error.what()), error.FailureReason());
  }
}

DecodedPcm DecodeAudioBody(std::string const& body, DecodeOptions const& options, double maxSeconds) {
  RefuseEmpty(body);
  MemoryFile file(body);
  try {
    // Decoded piece by piece, so that a long query is refused as soon as it
    // runs past the limit rather than after it has filled the memory.
    PcmStream stream(file.Path(), options);
    DecodedPcm pcm;
    pcm.sampleRate = stream.SampleRate();
    std::vector<std::int16_t> piece;
    while (stream.Read(piece)) {
      // Checked before the piece is added, so samples past the limit are not gathered. With a
      // limit of 60, exactly 60 seconds pass and 60.5 are refused.
      if (stream.Seconds() > maxSeconds) {
        throw HttpError(422, "the query is longer than the " + std::to_string(static_cast<int>(maxSeconds)) +
                                 " s the service takes", Reason::kTooLong);
      }
      pcm.samples.insert(pcm.samples.end(), piece.begin(), piece.end());
    }
    // Taken after the last read, when the stream has counted all of its audio.
    pcm.seconds = stream.Seconds();
    return pcm;
  } catch (ToolError const& error) {
    throw HttpError(422, "the audio cannot be decoded: " + file.Reason(error.what()), error.FailureReason());
  }
}

// Unlike DecodeAudioBody it takes no limit in seconds; the audio goes straight to blocks and no
// PCM is returned.
FingerprintedBody FingerprintAudioBody(std::string const& body, DecodeOptions const& options) {
  RefuseEmpty(body);
  MemoryFile file(body);
  try {
    Fingerprint const print = FingerprintAudio(file.Path(), options, nullptr);
    return {mirel::HashWordsOfBuffer(print.buffer.get()), print.seconds};
  } catch (ToolError const& error) {
    throw HttpError(422, "the audio cannot be fingerprinted: " + file.Reason(error.what()),
                    error.FailureReason());
  }
}

catalog::BlockWords FingerprintPcm(DecodedPcm const& pcm) {
  // Works on samples already in memory, so a query that DecodeAudioBody has decoded needs no
  // second decoding.
  return mirel::Fingerprint(mirel::PcmView(pcm.samples.data(), pcm.samples.size(), pcm.sampleRate));
}

}  // namespace mirel_tool
