#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "../common/ToolError.h"
#include "LoadPair.h"
#include "Progress.h"

namespace mirel_tool {

namespace {

// Matching compares 64-bit words of audio blocks; other formats are refused.
// (The library's check has already refused a block size that is not the
// format's own.)
void RequireAudioFormat(Fingerprint const& print) {
  unsigned code = static_cast<unsigned>(print.buffer->GetDataType(nullptr, 0));
  if (code != mirel::kAudioFormatCode) {
    FailInput(print.path, "holds fingerprints of format " + FormatTag(code) +
                              ", not audio fingerprints (mra1)",
              Reason::kInvalidArgument);
  }
}

}  // namespace

void WarnIfPartial(Fingerprint const& print, char const* command) {
  std::string const warning = PartialWarning(print);
  if (!warning.empty()) std::fprintf(stderr, "mirel %s: %s\n", command, warning.c_str());
}

FingerprintPair LoadPair(std::string const& pathA, std::string const& pathB,
                         DecodeOptions const& decode, bool quiet, char const* command) {
  if (pathA == "-" && pathB == "-") FailUsage("standard input (-) can be read only once");
  Progress progress({Progress::FileWeight(pathA), Progress::FileWeight(pathB)}, !quiet);
  FingerprintPair pair;
  std::exception_ptr failureB;
  auto loadB = [&] {
    try {
      pair.b = LoadOrFingerprint(pathB, decode, [&](double done) { progress.Update(1, done); });
    } catch (...) {
      failureB = std::current_exception();
    }
  };
  // B on a thread of its own; after A on this one when the system refuses
  // another thread (a process limit).
  std::thread second;
  try {
    second = std::thread(loadB);
  } catch (std::system_error const&) {
  }
  std::exception_ptr failureA;
  try {
    pair.a = LoadOrFingerprint(pathA, decode, [&](double done) { progress.Update(0, done); });
  } catch (...) {
    failureA = std::current_exception();
  }
  if (second.joinable()) {
    second.join();
  } else {
    loadB();
  }
  progress.Finish();
  if (failureA) std::rethrow_exception(failureA);
  if (failureB) std::rethrow_exception(failureB);
  RequireAudioFormat(pair.a);
  RequireAudioFormat(pair.b);
  WarnIfPartial(pair.a, command);
  WarnIfPartial(pair.b, command);
  return pair;
}

}  // namespace mirel_tool
