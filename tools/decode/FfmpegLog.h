#pragma once

#include <string>

namespace mirel_tool {

// FFmpeg's own messages go through the tool: nothing of them reaches the
// terminal unless the user asks (-v), and the errors it reports while a file
// is decoded are collected for that file, so that decoding stops there and
// the one message that names the file says where.
//
// Installs the handler (once per process; every decoding path calls it
// before its first FFmpeg call) and sets whether FFmpeg's warnings and
// errors are shown on standard error.
void RouteFfmpegLog(bool verbose);

// What FFmpeg reports on this thread while one input is decoded: the scope
// marks the messages with the input's name, and collects the first error.
class FfmpegLogScope {
 public:
  explicit FfmpegLogScope(std::string const& path);
  ~FfmpegLogScope();
  FfmpegLogScope(FfmpegLogScope const&) = delete;
  FfmpegLogScope& operator=(FfmpegLogScope const&) = delete;

  // The first error FFmpeg reported since the last call ("mp3float: Header
  // missing"), or an empty text.
  std::string TakeError();

  // Called by the handler with one message of this thread's input.
  void Note(int level, std::string const& line);

 private:
  std::string path_;
  std::string error_;
  FfmpegLogScope* outer_;
};

}  // namespace mirel_tool
