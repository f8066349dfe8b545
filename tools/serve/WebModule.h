#pragma once

#include <optional>
#include <string>

namespace mirel_tool {

// mirel.js and mirel.wasm, the library compiled to WebAssembly, which the
// page loads to fingerprint in the browser and send only blocks. Both are
// read once at start and served from memory.
struct WebModule {
  std::string directory;  // where they were found
  std::string script;     // mirel.js
  std::string binary;     // mirel.wasm

  // The module in `directory`; fails as input (exit 3) when either file
  // cannot be read there.
  static WebModule Load(std::string const& directory);

  // The module beside the running program, or in ../share/mirel/web from
  // it (where an install puts it); none when neither holds both files.
  static std::optional<WebModule> Find();
};

}  // namespace mirel_tool
