#pragma once

#include <mirel/catalog.h>

#include <string>

#include "../decode/FileFingerprinter.h"
#include "../decode/PcmDecoder.h"

namespace mirel_tool {

namespace catalog = korvane::mirel::catalog;

// The media type of a body of raw blocks: 8 bytes a block, as a hash file
// stores them (the hash word little-endian), one block after the other.
constexpr char kBlocksMediaType[] = "application/x-mirel-blocks";

// What a request body holds, told by its media type and its first bytes.
enum class BodyKind {
  kBlocks,    // Content-Type application/x-mirel-blocks
  kHashFile,  // starts like a hash file
  kAudio,     // anything else: audio in a format the tool decodes
};

BodyKind KindOfBody(std::string const& contentType, std::string const& body);

// The blocks of a raw-block body. Throws HttpError 400 when the body is
// empty or not a whole number of blocks.
catalog::BlockWords ParseBlocks(std::string const& body);

// The blocks of a hash file sent as a body; HttpError 422 naming the
// problem when the library refuses the file.
catalog::BlockWords ReadHashFileBody(std::string const& body);

// Audio sent as a body, decoded as 'mirel identify' decodes a query file;
// HttpError 422 naming the problem when it does not decode.
DecodedPcm DecodeAudioBody(std::string const& body, DecodeOptions const& options, double maxSeconds);

// Audio sent as a body, fingerprinted as 'mirel catalog add' does: the
// blocks and the seconds of audio. HttpError 422 when it does not decode or
// is too short.
struct FingerprintedBody {
  catalog::BlockWords blocks;
  double seconds = 0.0;
};
FingerprintedBody FingerprintAudioBody(std::string const& body, DecodeOptions const& options);

// The blocks of decoded PCM, fingerprinted from its first sample (for the
// picture of a query; the catalog itself tries several start phases).
catalog::BlockWords FingerprintPcm(DecodedPcm const& pcm);

}  // namespace mirel_tool
