#pragma once

#include <string>

#include "MirelNames.h"

namespace mirel_tool {

// Extension of the hash files the tool names itself (--out-dir); the library
// recognises it as its audio format.
constexpr char kHashFileExtension[] = ".mra1";

// The tool refuses to make fingerprints longer than the library loads back
// from a hash file, so that every fingerprint it writes can be read again
// (about 36.4 hours of audio).
constexpr int kMaxBlocks = mirel::MaxHashFileBlocks(mirel::kBytesPerBlock);

// True when the file starts like a hash file ("RIFF" ... "HASH"), as the
// library tells.
bool LooksLikeHashFile(std::string const& path);

// Checks and loads a hash file through the library (mirel::LoadHashFile).
// Throws ToolError (input) naming the file and the library's reason, with
// its text for the result code.
BufferHandle LoadHashFile(std::string const& path);

// Saves a buffer through the library's StoreBuffer, so that the target
// appears only once it is complete. Throws ToolError (output) on failure.
void SaveHashFile(mirel::DataBuffer* buffer, std::string const& path);

}  // namespace mirel_tool
