#pragma once

// Internal to the engine (not a public header): the conversion behind
// AudioBuffer::Read, writing to any run of doubles. It keeps the buffer's
// carry, phase and fillCount exactly as Read does, so that converting a
// chunk in one call or in many calls gives the same samples and leaves the
// same state.

#include <mirel/engine/AudioBuffer.h>

namespace korvane::mirel {

// Converts input from `data` (`length` bytes, described by `type`) into at
// most `limit` samples at `out`; advances `data` and lowers `length` by the
// bytes consumed, adds the samples produced to the buffer's fillCount and
// returns their number.
int ConvertInto(AudioBuffer& buffer, DataType const* type, void const*& data, int& length,
                double* out, int limit);

}  // namespace korvane::mirel
