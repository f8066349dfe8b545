/*
 * Loads the browser module's two files into memory, from a named directory or from places derived
 * from the running program's path. Find probes its candidates in order and hands the first
 * complete one to Load. A module that is not there therefore gives an empty result, while Load
 * called directly reports the missing file as an input failure.
 */
#include "WebModule.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "../common/Files.h"
#include "../common/ToolError.h"

namespace mirel_tool {

namespace {

char const kScript[] = "mirel.js";
char const kBinary[] = "mirel.wasm";

std::string ReadWholeFile(std::string const& path) {
  CheckInputFile(path);
  std::ifstream in(path, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) FailInput(path, SystemReason(errno), Reason::kIo);
  return content;
}

bool Readable(std::string const& path) { return ::access(path.c_str(), R_OK) == 0; }

// The directory of the running program, "" when the system does not say.
std::string ProgramDirectory() {
  char path[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t const length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string program(path, static_cast<std::size_t>(length));
  std::size_t const slash = program.rfind('/');
  // "/usr/bin/mirel" gives "/usr/bin"; a program directly under the root gives "", which Find
  // takes as unknown.
  return slash == std::string::npos ? std::string() : program.substr(0, slash);
}

}  // namespace

WebModule WebModule::Load(std::string const& directory) {
  // "web" becomes "web/" and "web/" stays; an empty directory stays empty, so the names resolve
  // against the working directory.
  std::string const base = directory.empty() || directory.back() == '/' ? directory : directory + "/";
  WebModule module;
  module.directory = directory;
  module.script = ReadWholeFile(base + kScript);
  module.binary = ReadWholeFile(base + kBinary);
  return module;
}

std::optional<WebModule> WebModule::Find() {
  std::string const program = ProgramDirectory();
  if (program.empty()) return std::nullopt;
  for (std::string const& directory : {program, program + "/../share/mirel/web"}) {
    // Both files are probed first, so a directory holding just one is passed over instead of
    // making Load fail.
    if (Readable(directory + "/" + kScript) && Readable(directory + "/" + kBinary)) return Load(directory);
  }
  return std::nullopt;
}

}  // namespace mirel_tool
