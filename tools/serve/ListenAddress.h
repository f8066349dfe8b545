#pragma once

#include <string>

namespace mirel_tool {

// Where the service listens: a host name or address and a port (0: any free
// port, which the service then reports).
struct ListenAddress {
  std::string host;
  int port = 0;

  // "127.0.0.1:8080", or "[::1]:8080" for an IPv6 address.
  std::string Text() const;
  // True for 127.0.0.0/8, ::1 and "localhost".
  bool IsLoopback() const;
};

// Parses "HOST:PORT" or "[IPV6]:PORT"; throws a usage error otherwise.
ListenAddress ParseListenAddress(std::string const& text);

}  // namespace mirel_tool
