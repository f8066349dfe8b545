/*
 * Gathers the streams to watch, from a list file or from single arguments, and checks them as a
 * set. The two readers only split text into name and input; clashes between streams are found by
 * CheckStreams, which needs the complete list.
 */
#include "StreamList.h"

#include <fstream>
#include <set>
#include <sstream>

#include "../common/Files.h"
#include "../common/ToolError.h"

namespace mirel_tool {

std::vector<StreamSource> ReadStreamList(std::string const& path) {
  CheckInputFile(path);  // missing, a directory, unreadable: said as for any input
  std::ifstream in(path);
  if (!in) FailInput(path, "cannot be read", Reason::kIo);
  std::vector<StreamSource> streams;
  std::string line;
  // The count advances on skipped lines too, so an error names the line as an editor shows it.
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    StreamSource stream;
    if (!(words >> stream.name) || stream.name[0] == '#') continue;
    // The input is the rest of the line, so it may contain spaces; the trimming below also removes
    // the '\r' of Windows line ends.
    std::getline(words >> std::ws, stream.input);
    while (!stream.input.empty() && (stream.input.back() == ' ' || stream.input.back() == '\t' ||
                                     stream.input.back() == '\r'))
      stream.input.pop_back();
    if (stream.input.empty())
      FailUsage(path + ":" + std::to_string(number) + ": a stream needs a name and an input");
    streams.push_back(std::move(stream));
  }
  return streams;
}

StreamSource StreamFromArgument(std::string const& argument) {
  std::size_t const equals = argument.find('=');
  if (equals != std::string::npos && equals > 0 &&
      argument.find_first_of("/:") > equals && equals + 1 < argument.size())
    return StreamSource{argument.substr(0, equals), argument.substr(equals + 1)};
  return StreamSource{argument, argument};
}

void CheckStreams(std::vector<StreamSource> const& streams) {
  std::set<std::string> names;
  int standardInputs = 0;
  for (StreamSource const& stream : streams) {
    if (!names.insert(stream.name).second) FailUsage("two streams are named '" + stream.name + "'");
    if (stream.input == "-") ++standardInputs;
  }
  if (standardInputs > 1) FailUsage("only one stream can read standard input");
}

}  // namespace mirel_tool
