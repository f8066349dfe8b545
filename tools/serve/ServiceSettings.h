#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "ListenAddress.h"

namespace mirel_tool {

// How 'mirel serve' runs: what the command line gives.
struct ServiceSettings {
  std::string catalogPath;
  ListenAddress listen{"127.0.0.1", 8080};
  int threads = 1;                        // workers identifying at once
  int queue = 32;                         // requests waiting for a worker before 503
  std::size_t maxBody = 8u << 20;         // bytes of a request body
  int timeoutSeconds = 10;                // a head not whole, or a body or write stalled, this long ends the request
  double maxQuerySeconds = 120.0;         // of an identify query
  int keepAlive = 100;                    // requests a connection may carry (1: one, then it closes)
  int idleSeconds = 30;                   // a kept-alive connection without a request this long is closed
  int maxConnections = 10000;             // open at once; more are answered 503 and closed
  std::optional<std::string> tokenFile;   // writes allowed with the token in it
  std::optional<std::string> webModule;   // directory of mirel.js and mirel.wasm for the page
};

}  // namespace mirel_tool
