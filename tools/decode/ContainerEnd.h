#pragma once

#include <string>

#include "FileReader.h"

namespace mirel_tool {

// Checks of a container's ending that FFmpeg leaves out, made once the
// decoder has reached the end of the input: FFmpeg quietly takes the end of
// the file for the end of a WAV (also WAVE_FORMAT_EXTENSIBLE), Sony Wave64
// or CAF data chunk that its header says runs further, an MP3 file's Xing
// byte count when it reads from a pipe, and the last complete Ogg page for
// the end of the stream. Returns why the file is cut
// short, or an empty text when it is whole or nothing can be told.
// `container` is FFmpeg's short name of the demuxer ("wav", "ogg", ...).
std::string MissingEnd(FileReader& file, std::string const& container);

}  // namespace mirel_tool
