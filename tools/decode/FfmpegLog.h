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

// What FFmpeg reports while one input is decoded: the scope marks the
// messages with the input's name, and collects the first error. An input
// may be opened on one thread and decoded on another, so the scope is made
// the current one of a thread only while that thread works on the input
// (Active).
class FfmpegLogScope {
 public:
  explicit FfmpegLogScope(std::string const& path);
  FfmpegLogScope(FfmpegLogScope const&) = delete;
  FfmpegLogScope& operator=(FfmpegLogScope const&) = delete;

  // While it lives, FFmpeg's messages on this thread belong to `scope`.
  class Active {
   public:
    explicit Active(FfmpegLogScope& scope);
    ~Active();
    Active(Active const&) = delete;
    Active& operator=(Active const&) = delete;

   private:
    FfmpegLogScope* outer_;
  };

  // The first error FFmpeg reported since the last call ("mp3float: Header
  // missing"), or an empty text.
  std::string TakeError();

  // Called by the handler with one message of this thread's input.
  void Note(int level, std::string const& line);

 private:
  std::string path_;
  std::string error_;
};

}  // namespace mirel_tool
