#pragma once

#include <limits>

#include "../core/DataType.h"
#include "../core/Export.h"

namespace korvane::mirel {

class DataBuffer;

// Plain functions for hosts that count time in seconds and feed one input
// format: 16-bit little-endian mono PCM at 8000 Hz. Seconds are truncated to
// whole seconds before they become microseconds (2.9 s counts as 2 s).
// Seconds that are NaN, infinite or beyond the 64-bit microsecond range
// are refused, and so are negative durations: nothing changes and the
// function returns its null result.
namespace hash {

// What GetBufferLevel answers when there is no level to report: for a null
// buffer, or a buffer that has not been given audio yet. A measured level
// is never below -100 dB, so a caller tells the two apart with a plain
// comparison (in Java: level == Double.NEGATIVE_INFINITY).
constexpr double kNoSignalLevel = -std::numeric_limits<double>::infinity();

// A new audio hash for `code` with storage for `seconds` of blocks and no
// blocks yet; null for an unsupported code or refused seconds.
MIREL_API DataBuffer* CreateBuffer(int code, double seconds);
MIREL_API int ReleaseBuffer(DataBuffer* buffer);

// buffer->Render(type, 0, data, length, whole seconds in microseconds);
// -1 for a null buffer or type, or refused seconds. Time stamps may be
// negative.
MIREL_API int RenderData(DataBuffer* buffer, DataType* type, void const* data, int length,
                         double seconds);
// `length` bytes of 16-bit little-endian mono PCM at 8000 Hz.
MIREL_API int RenderAudio(DataBuffer* buffer, void const* data, int length);

// Signal level in decibels, or kNoSignalLevel.
MIREL_API double GetBufferLevel(DataBuffer* buffer);

MIREL_API void* GetSample(DataBuffer* buffer, int index);
MIREL_API int GetLength(DataBuffer* buffer, int index);
MIREL_API double GetDuration(DataBuffer* buffer);
MIREL_API int GetBlockCount(DataBuffer* buffer);
MIREL_API int GetBlockSize(DataBuffer* buffer);
// 1.0 for a buffer, 0.0 for null.
MIREL_API double GetFormat(DataBuffer* buffer);

// SetBufferDuration with whole seconds; 0 when refused.
MIREL_API int SetDuration(DataBuffer* buffer, double seconds, int mode);
// Storage for `seconds` of blocks.
MIREL_API int ExpandBuffer(DataBuffer* buffer, double seconds);
// Keeps the newest `seconds` of blocks.
MIREL_API int ReduceBuffer(DataBuffer* buffer, double seconds);
// Keeps the first `seconds` of blocks.
MIREL_API int TruncateBuffer(DataBuffer* buffer, double seconds);

// StoreBuffer(buffer, path): the buffer saved as a hash file at `path`.
MIREL_API int SaveBuffer(DataBuffer* buffer, char const* path);

}  // namespace hash
}  // namespace korvane::mirel
