#pragma once

#include "../core/DataType.h"
#include "../core/Export.h"

namespace korvane::mirel {

class DataBuffer;
class HashBuffer;

// Free functions over buffers. Durations and time stamps are microseconds.
// Every function accepts a null buffer and then returns a fixed value
// without calling anything.

// Creates an audio hash for `code` (0 and 0xFFFFFFFF read as 18; 2, 18,
// "mra" and "mra1" are supported), stores it retained once in `*out` and
// returns 170. With `out` null a supported code returns 170 and creates
// nothing. An unsupported code (or a failed allocation) returns 0 and leaves
// `*out` alone.
MIREL_API int CreateHash(HashBuffer** out, unsigned int code);

// CreateHash into a fresh pointer; with `blocks` > 0 the new buffer gets
// storage for that many blocks. Returns the buffer (one reference) or null.
MIREL_API DataBuffer* CreateObject(unsigned int code, int blocks);

// Drops one reference; returns the references left (0 for a null buffer).
MIREL_API int ReleaseObject(DataBuffer* buffer);

// buffer->Render(type, 0, data, length, timeStamp); -1 for a null buffer.
MIREL_API int RenderData(DataType* type, DataBuffer* buffer, void const* data, int length,
                         long long timeStamp);

// buffer->GetMerit(kind, values, count); -1 for a null buffer.
MIREL_API int GetBufferMerit(DataBuffer* buffer, int kind, double* values, int count);

// Bytes of block `index`, or null.
MIREL_API void* GetBufferSample(DataBuffer* buffer, int index);

// Bytes of all stored blocks: block count times block size. The second
// argument is not used.
MIREL_API int GetBufferLength(DataBuffer* buffer, int unused);

// Sizes the buffer for `duration` microseconds of blocks (16 blocks per
// second for the audio format). With bit 1 (value 2) of `mode` set the
// storage is allocated for them (Allocate(n, mode)); otherwise the block
// count is set (SetBlockCount(n, mode)). Returns that call's result.
// A negative duration, a duration whose block count does not fit an int,
// or a buffer without a usable stride is refused: nothing changes and the
// result is 0.
MIREL_API int SetBufferDuration(DataBuffer* buffer, long long duration, int mode);

MIREL_API int GetBufferBlockCount(DataBuffer* buffer);
MIREL_API int GetBufferBlockSize(DataBuffer* buffer);

// 1.0 for every buffer, null included.
MIREL_API double GetBufferFormat(DataBuffer* buffer);

// Whole seconds of the stored blocks, truncated; 0 for a null buffer or a
// buffer without a sample rate.
MIREL_API long long GetBufferDuration(DataBuffer* buffer);

// Saves the buffer as a hash file at `path`, written through a BinaryFile
// opened with "wb"; the buffer's title becomes the path. Returns the
// payload bytes written or a negative result code (Save's); 0 for a null
// buffer, as for a buffer with nothing to save.
MIREL_API int StoreBuffer(DataBuffer* buffer, char const* path);

}  // namespace korvane::mirel
