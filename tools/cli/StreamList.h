#pragma once

#include <string>
#include <vector>

namespace mirel_tool {

// One stream a broadcast monitor watches: the operator's name for it (in
// every event and in the plays log) and where it is read from.
struct StreamSource {
  std::string name;
  std::string input;  // an http://, https:// or icecast:// address, a file, a FIFO, or "-"
};

// Reads a list of streams: one a line, its name, white space, its input;
// blank lines and lines starting with '#' are skipped. Throws a usage error
// naming the line for a line without an input or a name given twice.
std::vector<StreamSource> ReadStreamList(std::string const& path);

// Streams named on the command line: NAME=INPUT, or INPUT alone (named by
// itself). A NAME has no '/' or ':', so an address with '=' in it stays an
// input.
StreamSource StreamFromArgument(std::string const& argument);

// Throws a usage error when two streams share a name or more than one
// reads standard input.
void CheckStreams(std::vector<StreamSource> const& streams);

}  // namespace mirel_tool
