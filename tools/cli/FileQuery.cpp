/*
 * Identifies one query file in a catalog, either from the blocks of a hash file or from decoded
 * audio. Standard input and raw PCM go to the decoder without being tested for a hash file.
 * Decoding warnings are printed before the search starts.
 */
#include "FileQuery.h"

#include <cstdio>

#include "../common/HashFile.h"
#include "../decode/PcmDecoder.h"

namespace mirel_tool {

std::vector<catalog::Match> IdentifyFile(catalog::Catalog const& catalog, std::string const& path,
                                         DecodeOptions const& decode, catalog::IdentifyOptions const& options,
                                         char const* command) {
  if (path != "-" && !decode.raw.enabled && LooksLikeHashFile(path)) {
    BufferHandle buffer = LoadHashFile(path);
    return catalog.Identify(mirel::HashWordsOfBuffer(buffer.get()), options);
  }
  DecodedPcm const pcm = DecodePcm(path, decode);
  if (!pcm.notice.empty()) std::fprintf(stderr, "mirel %s: %s\n", command, pcm.notice.c_str());
  if (!pcm.fault.empty())
    std::fprintf(stderr, "mirel %s: %s\n", command,
                 FileMessage(path, pcm.fault + "; the part decoded before is identified (--allow-partial)").c_str());
  catalog::PcmAudio audio;
  // Only a pointer into pcm.samples, so `pcm` must outlive the Identify call below.
  audio.samples = pcm.samples.data();
  audio.frames = pcm.samples.size();
  audio.sampleRate = pcm.sampleRate;
  return catalog.Identify(audio, options);
}

}  // namespace mirel_tool
