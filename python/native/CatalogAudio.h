#pragma once

#include <mirel/catalog.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "Pcm.h"

namespace mirel_python {

namespace catalog = korvane::mirel::catalog;

// Samples for the catalog's searches (identify, find_segments), read as
// mirel.fingerprint reads them: every dtype, shape and rate it takes, float
// samples finite. The catalog fingerprints a query at several start phases
// from 16-bit PCM, as the mirel command decodes every file; float samples
// become 16-bit on the library's scale (s / 32767, the nearest step,
// clipped at full scale). Needs the GIL to build; the audio may then be
// used without it while this object lives.
class CatalogAudio {
 public:
  CatalogAudio(py::object const& samples, long long rate, std::optional<int> channels);

  catalog::PcmAudio const& Audio() const { return audio_; }

 private:
  Pcm pcm_;
  std::vector<std::int16_t> converted_;
  catalog::PcmAudio audio_;
};

}  // namespace mirel_python
