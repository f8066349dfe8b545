/*
 * Takes over FFmpeg's log callback and passes each message to the scope that is current on the
 * calling thread or, without one, to standard error once messages are switched on. The current
 * scope is a thread-local pointer that Active objects set and put back, so a thread working
 * without an Active has none. The display flag and the print lock are shared by all threads.
 */
#include "FfmpegLog.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "../common/ToolError.h"

namespace mirel_tool {

namespace {

std::atomic<bool> showMessages{false};
thread_local FfmpegLogScope* currentScope = nullptr;
std::mutex printLock;

// One message as one line: "[decoder] text" without its newline.
std::string FormatLine(void* context, int level, char const* format, va_list arguments) {
  // A message longer than the buffer is cut at 1023 characters.
  char line[1024];
  int printPrefix = 1;
  av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix);
  std::string text = line;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

void Handle(void* context, int level, char const* format, va_list arguments) {
  // FFmpeg's level numbers grow as severity falls, and its level setting binds only its default
  // callback, so the filtering has to happen here.
  if (level > AV_LOG_WARNING) return;
  FfmpegLogScope* scope = currentScope;
  if (!scope && !showMessages.load(std::memory_order_relaxed)) return;
  std::string const line = FormatLine(context, level, format, arguments);
  if (line.empty()) return;
  if (scope) {
    scope->Note(level, line);
  } else {
    std::lock_guard<std::mutex> const lock(printLock);
    std::fprintf(stderr, "mirel: ffmpeg: %s\n", line.c_str());
  }
}

// "[mp3float @ 0x55d0c8a4e5c0] Header missing" -> "mp3float: Header missing".
std::string ReasonText(std::string const& line) {
  if (line.empty() || line[0] != '[') return line;
  size_t close = line.find("] ");
  if (close == std::string::npos) return line;
  std::string name = line.substr(1, close - 1);
  size_t at = name.find(" @ ");
  if (at != std::string::npos) name.resize(at);
  return name + ": " + line.substr(close + 2);
}

}  // namespace

void RouteFfmpegLog(bool verbose) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    av_log_set_level(AV_LOG_WARNING);
    av_log_set_callback(Handle);
  });
  // Showing messages is switched on here and not off again: a later call with false leaves it on.
  if (verbose) showMessages.store(true);
}

FfmpegLogScope::FfmpegLogScope(std::string const& path) : path_(path) {}

FfmpegLogScope::Active::Active(FfmpegLogScope& scope) : outer_(currentScope) {
  currentScope = &scope;
}

// Putting the outer scope back lets Actives nest; they must end on the thread that made them, in
// reverse order.
FfmpegLogScope::Active::~Active() { currentScope = outer_; }

std::string FfmpegLogScope::TakeError() {
  std::string error;
  error.swap(error_);
  return error;
}

void FfmpegLogScope::Note(int level, std::string const& line) {
  // Later errors are dropped until TakeError empties the slot; warnings are not kept.
  if (level <= AV_LOG_ERROR && error_.empty()) error_ = ReasonText(line);
  if (!showMessages.load(std::memory_order_relaxed)) return;
  std::lock_guard<std::mutex> const lock(printLock);
  std::fprintf(stderr, "mirel: %s\n", FileMessage(path_, "ffmpeg: " + ReasonText(line)).c_str());
}

}  // namespace mirel_tool
