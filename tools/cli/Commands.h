#pragma once

#include <string>
#include <vector>

#include "../decode/Fingerprinter.h"
#include "Options.h"

namespace mirel_tool {

// Each subcommand takes its arguments (after the subcommand's name) and
// returns the exit status; failures are thrown as ToolError.
int RunFingerprint(std::vector<std::string> const& args);
int RunCompare(std::vector<std::string> const& args);
int RunInfo(std::vector<std::string> const& args);
int RunImage(std::vector<std::string> const& args);

// Options shared by every subcommand that decodes audio.
std::vector<OptionDef> DecodeOptionDefs();
DecodeOptions ReadDecodeOptions(Options const& options);
extern char const kDecodeOptionsHelp[];

// Adds the options every subcommand has (--help, --quiet) to `definitions`.
std::vector<OptionDef> WithCommonOptions(std::vector<OptionDef> definitions);

// Prints `text` to standard output when --help was given; returns true then.
bool PrintedHelp(Options const& options, char const* text);

// Loads (hash files) or fingerprints (audio) two inputs at once, with one
// progress bar for both. The first failure, in argument order, is thrown.
struct FingerprintPair {
  Fingerprint a;
  Fingerprint b;
};
FingerprintPair LoadPair(std::string const& pathA, std::string const& pathB,
                         DecodeOptions const& decode, bool quiet, char const* command);

// Prints PartialWarning(print), if any, as a message of `command`.
void WarnIfPartial(Fingerprint const& print, char const* command);

}  // namespace mirel_tool
