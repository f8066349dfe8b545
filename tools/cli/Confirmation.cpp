/*
 * Asks on the terminal before tracks are removed, taking everything but a clear yes as a no.
 */
#include "Confirmation.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

namespace mirel_tool {

bool CanAsk() { return isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1; }

bool ConfirmRemoval(std::size_t count) {
  std::fflush(stdout);
  std::fprintf(stderr, "remove %zu %s? [y/N] ", count, count == 1 ? "track" : "tracks");
  std::string answer;
  // At end of input the answer stays empty, which counts as no.
  std::getline(std::cin, answer);
  return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace mirel_tool
