#pragma once

#include <memory>

#include "Router.h"
#include "WebModule.h"

namespace mirel_tool {

// The page served at /: pick, drop, record or listen, and see the tracks
// found, with a picture of the query's fingerprint beside the matched
// stretch of the track. Plain HTML and JavaScript, held in the program.
// With the module it fingerprints in the browser and sends only blocks;
// without it, it sends the audio.
char const* WebPageHtml();

// Serves the page at /, its script at /page.js and, when there is a
// module, /mirel.js and /mirel.wasm (404 without one, which the page takes
// as "send audio").
void RegisterWebPage(Router& router, std::shared_ptr<WebModule const> module);

}  // namespace mirel_tool
