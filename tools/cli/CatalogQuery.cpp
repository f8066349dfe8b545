/*
 * Answers a catalog query from either stored hash words or samples decoded from the path, choosing
 * by the path, the raw setting and the file itself.
 */
#include "CatalogQuery.h"

#include "../common/HashFile.h"
#include "../decode/PcmDecoder.h"

namespace mirel_tool {

std::vector<catalog::Match> IdentifyFile(catalog::Catalog const& catalog, std::string const& path,
                                         DecodeOptions const& decode,
                                         catalog::IdentifyOptions const& identify) {
  if (path != "-" && !decode.raw.enabled && LooksLikeHashFile(path)) {
    BufferHandle buffer = LoadHashFile(path);
    return catalog.Identify(ReadHashWords(buffer.get()), identify);
  }
  DecodedPcm const pcm = DecodePcm(path, decode);
  catalog::PcmAudio audio;
  // Only points into pcm.samples, so pcm has to stay alive until Identify returns.
  audio.samples = pcm.samples.data();
  audio.frames = pcm.samples.size();
  audio.sampleRate = pcm.sampleRate;
  return catalog.Identify(audio, identify);
}

}  // namespace mirel_tool
