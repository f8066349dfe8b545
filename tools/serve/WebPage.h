#pragma once

namespace mirel_tool {

// The page served at /: pick, drop or record audio, send it to
// /v1/identify and show the matches with a picture of the query's
// fingerprint beside the matched stretch of the track. Plain HTML and
// JavaScript, held in the program.
char const* WebPageHtml();

}  // namespace mirel_tool
