#pragma once

#include <cstddef>

namespace mirel_tool {

// True when someone can answer a question: standard input and standard
// error are both a terminal.
bool CanAsk();

// Asks on standard error whether `count` tracks are to be removed; true for
// "y" or "yes". Standard output is flushed first, so what was shown stands
// above the question.
bool ConfirmRemoval(std::size_t count);

}  // namespace mirel_tool
