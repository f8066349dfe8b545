/*
 * Splits a listen address into host and port and joins them again, checking the form only, not
 * whether the host exists. The colon before the port is found first, and what precedes it is the
 * host. Each refusal quotes the whole text given.
 */
#include "ListenAddress.h"

#include "../common/ToolError.h"

namespace mirel_tool {

namespace {

[[noreturn]] void FailAddress(std::string const& text, char const* reason) {
  FailUsage("--listen must be HOST:PORT or [IPV6]:PORT (" + std::string(reason) + "), not '" +
            EscapeText(text) + "'");
}

int ParsePort(std::string const& text, std::string const& whole) {
  // The five-digit limit keeps std::stoi from overflowing; a sign or a space is refused as a
  // non-digit.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    FailAddress(whole, "the port is a number from 0 to 65535");
  int const port = std::stoi(text);
  if (port > 65535) FailAddress(whole, "the port is a number from 0 to 65535");
  return port;
}

}  // namespace

std::string ListenAddress::Text() const {
  bool const v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool ListenAddress::IsLoopback() const {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

ListenAddress ParseListenAddress(std::string const& text) {
  ListenAddress address;
  std::string::size_type colon;
  if (!text.empty() && text[0] == '[') {
    std::string::size_type const close = text.find(']');
    // For "[::1]:80" the bracket closes at 4 and the colon stands at 5, so the host is "::1", kept
    // without brackets; Text() puts them back.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':')
      FailAddress(text, "an IPV6 address is written in brackets");
    address.host = text.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = text.rfind(':');
    if (colon == std::string::npos) FailAddress(text, "the port is missing");
    address.host = text.substr(0, colon);
    // "::1:8080" could be an address with or without a port, so it is refused rather than split at
    // its last colon.
    if (address.host.find(':') != std::string::npos)
      FailAddress(text, "an IPV6 address is written in brackets");
  }
  if (address.host.empty()) FailAddress(text, "the host is missing");
  address.port = ParsePort(text.substr(colon + 1), text);
  return address;
}

}  // namespace mirel_tool
